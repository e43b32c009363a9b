/*
 * Reads picture files into upright 32-bit words and writes JPEG thumbnails. Qt's image reader gets
 * the first try; where it reports an unsupported format, the general reader, the orientation query
 * and the thumbnail writer turn to the still decoder, while the JPEG reader accepts nothing but
 * JPEG. Everything Qt decodes passes through one helper that applies the size limit, the
 * orientation and the scaling, so the callers agree on a picture's shape.
 */
#include "platform/gfx/PictureFiles.h"
#include "platform/gfx/StillDecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace {

// Pictures past this many pixels are refused rather than decoded.
constexpr qint64 kMaxPicturePixels = qint64(16384) * 16384;

// The one way every picture is read: upright by its orientation tag, and
// scaled down to fit maxSide x maxSide when maxSide > 0.
QImage ReadUpright(QImageReader& reader, std::int32_t maxSide, QString* error)
{
    // The reader's own memory limit stops well short of the largest picture
    // taken; the pixel bound above is the one that counts.
    static const bool limitSet = [] {
        // The limit is in megabytes: 16384 * 16384 pixels of 4 bytes make 1024. It is global to
        // the process, so the static initialiser sets it just once.
        QImageReader::setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)));
        return true;
    }();
    (void)limitSet;
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Checked from the reported size, before any pixels are decoded. The product is taken in 64
    // bits because two int sides could overflow.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels) {
        *error = QStringLiteral("picture too large");
        return {};
    }
    // Decoding at the smaller size lets the JPEG reader skip most of the
    // work; the size is the stored one, before turning, which a square
    // bound does not mind.
    if (maxSide > 0 && size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    // A 4000 x 3000 picture with maxSide 1000 has by now been asked for at 1000 x 750.
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return {};
    }
    // Catches pictures whose size was not known before decoding, so that the bound holds for them
    // as well.
    if (maxSide > 0 && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void CopyWords(const QImage& read, GfxPicture* picture)
{
    // ARGB32 is the 0xAARRGGBB word with straight alpha that GfxPicture promises; after this the
    // source format no longer matters.
    const QImage image = read.convertToFormat(QImage::Format_ARGB32);
    picture->width = image.width();
    picture->height = image.height();
    picture->words.resize(std::size_t(picture->width) * picture->height);
    // Copied line by line because QImage has its own line stride, while the words are packed with
    // exactly width to a line.
    for (int y = 0; y < picture->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + picture->width, picture->words.begin() + std::ptrdiff_t(y) * picture->width);
    }
}

} // namespace

GfxJPEGRead GfxReadJPEGFile(const std::string& path, GfxPicture* picture, std::int32_t maxSide)
{
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    // Tested before opening, so that a missing file or a directory is told apart from a file that
    // exists but cannot be opened.
    if (path.empty() || !info.exists() || info.isDir())
        return GfxJPEGRead::NoURL;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return GfxJPEGRead::NoDataProvider;
    QImageReader reader(&file, "jpeg");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead() || reader.format() != "jpeg")
        return GfxJPEGRead::NotJPEG;
    QString error;
    const QImage image = ReadUpright(reader, maxSide, &error);
    // The reason text is dropped here: a damaged JPEG or one past the pixel limit also answers
    // NotJPEG.
    if (image.isNull())
        return GfxJPEGRead::NotJPEG;
    CopyWords(image, picture);
    return GfxJPEGRead::Read;
}

bool GfxReadPicture(const std::string& path, GfxPicture* picture, std::int32_t maxSide, std::string* error)
{
    QImageReader reader(QString::fromStdString(path));
    // A format without an image plug-in goes to the still decoder.
    if (!reader.canRead() && reader.error() == QImageReader::UnsupportedFormatError)
        return gfxstill::Decode(path, maxSide, kMaxPicturePixels, picture, error);
    QString reason;
    const QImage image = ReadUpright(reader, maxSide, &reason);
    if (image.isNull()) {
        if (error)
            *error = reason.toStdString();
        return false;
    }
    // Reached only after a successful read, so a failure in Qt's reader leaves the caller's
    // picture untouched.
    CopyWords(image, picture);
    return true;
}

bool GfxCanReadPictureExtension(const std::string& extension)
{
    // Refuses an empty string, a lone dot and a name without its dot.
    if (extension.size() < 2 || extension[0] != '.')
        return false;
    // Qt lists its formats in lower case without a dot, so ".TIFF" is looked up as "tiff"; the
    // still decoder gets the extension as it came.
    const QByteArray suffix = QByteArray::fromStdString(extension.substr(1)).toLower();
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(suffix) || gfxstill::DecodesExtension(extension);
}

int GfxPictureOrientation(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    if (!reader.canRead())
        return reader.error() == QImageReader::UnsupportedFormatError ? gfxstill::Orientation(path) : 1;
    // The reader reports the turn it would apply, and this maps it back to the tag's number: a
    // photo to be turned a quarter clockwise answers 6.
    switch (reader.transformation()) {
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    default: return 1;
    }
}

bool GfxWriteJPEGThumbnail(const std::string& source, const std::string& destination, std::int32_t maxSide,
                           std::string* error)
{
    const auto failed = [error](const QString& reason) {
        if (error)
            *error = reason.toStdString();
        return false;
    };
    QImage image;
    QImageReader reader(QString::fromStdString(source));
    if (!reader.canRead() && reader.error() == QImageReader::UnsupportedFormatError) {
        GfxPicture picture;
        std::string reason;
        // Elsewhere a maxSide of 0 means full size; here 0 or less is raised to 1, so a thumbnail
        // is always bounded.
        if (!gfxstill::Decode(source, std::max<std::int32_t>(1, maxSide), kMaxPicturePixels, &picture, &reason))
            return failed(QString::fromStdString(reason));
        // This QImage only views picture.words, which goes away at the end of the block.
        // Converting to RGB888 makes a copy that owns its pixels, and drops the alpha that JPEG
        // cannot store.
        image = QImage(reinterpret_cast<const uchar*>(picture.words.data()), picture.width, picture.height,
                       picture.width * 4, QImage::Format_ARGB32)
                    .convertToFormat(QImage::Format_RGB888);
    } else {
        // Stricter than GfxReadPicture: a source whose size the reader cannot tell is refused
        // without trying to decode it.
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return failed(reader.errorString());
        QString reason;
        image = ReadUpright(reader, std::max<std::int32_t>(1, maxSide), &reason);
        if (image.isNull())
            return failed(reason);
        image = image.convertToFormat(QImage::Format_RGB888);
    }
    // QSaveFile writes to a temporary file and replaces the destination only on commit, so a
    // failure leaves an existing thumbnail as it was.
    QSaveFile file(QString::fromStdString(destination));
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image)) {
        const QString reason = writer.errorString();
        // After cancelWriting, commit discards the temporary file instead of renaming it.
        file.cancelWriting();
        file.commit();
        return failed(reason);
    }
    // Write errors held back until now, such as a full disk, show up here, so success is reported
    // only after the commit.
    if (!file.commit())
        return failed(file.errorString());
    return true;
}
