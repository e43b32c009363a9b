#include "platform/gfx/PictureFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace {

// Pictures past this many pixels are refused rather than decoded.
constexpr qint64 kMaxPicturePixels = qint64(16384) * 16384;

} // namespace

GfxJPEGRead GfxReadJPEGFile(const std::string& path, GfxPicture* picture)
{
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    if (path.empty() || !info.exists() || info.isDir())
        return GfxJPEGRead::NoURL;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return GfxJPEGRead::NoDataProvider;
    QImageReader reader(&file, "jpeg");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead() || reader.format() != "jpeg")
        return GfxJPEGRead::NotJPEG;
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPicturePixels)
        return GfxJPEGRead::NotJPEG;
    QImage image = reader.read();
    if (image.isNull())
        return GfxJPEGRead::NotJPEG;
    image = image.convertToFormat(QImage::Format_ARGB32);
    picture->width = image.width();
    picture->height = image.height();
    picture->words.resize(std::size_t(picture->width) * picture->height);
    for (int y = 0; y < picture->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + picture->width, picture->words.begin() + std::ptrdiff_t(y) * picture->width);
    }
    return GfxJPEGRead::Read;
}

bool GfxWriteJPEGThumbnail(const std::string& source, const std::string& destination, std::int32_t maxSide,
                           std::string* error)
{
    const auto failed = [error](const QString& reason) {
        if (error)
            *error = reason.toStdString();
        return false;
    };
    QImageReader reader(QString::fromStdString(source));
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return failed(reader.errorString());
    if (qint64(size.width()) * size.height() > kMaxPicturePixels)
        return failed(QStringLiteral("picture too large"));
    // Decoding at the smaller size lets the JPEG reader skip most of the work.
    if (size.width() > maxSide || size.height() > maxSide)
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return failed(reader.errorString());
    if (image.width() > maxSide || image.height() > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB888);
    QSaveFile file(QString::fromStdString(destination));
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image)) {
        const QString reason = writer.errorString();
        file.cancelWriting();
        file.commit();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}
