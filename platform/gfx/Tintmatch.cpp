/*
 * Reads the colour profile a picture carries, and writes a picture converted from a given profile
 * to sRGB as a JPEG. For a JPEG the profile is joined from its segments, and for other formats it
 * comes from Qt's image reader. In the conversion the profile's colour space chooses the path:
 * CMYK pixels are read as stored inks through libjpeg, RGB and grey ones through Qt. Both paths
 * run lcms2 row by row into an upright RGB image, which is then saved so that the destination is
 * replaced only on success.
 */
#include "platform/gfx/Tintmatch.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QTransform>

#include <lcms2.h>

#include <csetjmp>
#include <cstdio>
#include <map>
#include <memory>

#include <jpeglib.h>

namespace {

// lcms2 handles are plain void pointers, so the two deleter types are what keep profiles and
// transforms apart.
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDelete {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using ProfileOwner = std::unique_ptr<void, ProfileClose>;
using TransformOwner = std::unique_ptr<void, TransformDelete>;

// Pictures past this many pixels are refused rather than decoded.
constexpr qint64 kMostPixels = qint64(16384) * 16384;

// A JPEG file's profile, kept in "ICC_PROFILE" application segments
// numbered 1 to n: false when the file is no JPEG (the image reader is
// asked instead), true with the segments joined (empty when there are none
// or they do not make a whole).
bool JPEGProfile(const std::string& path, std::vector<std::uint8_t>* profile)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(2);
    if (start.size() != 2 || std::uint8_t(start[0]) != 0xFF || std::uint8_t(start[1]) != 0xD8)
        return false;
    std::map<int, QByteArray> parts;
    int expected = 0;
    for (;;) {
        const QByteArray marker = file.read(4);
        // A short read or a byte that starts no marker ends the walk, and whatever was gathered is
        // judged after the loop.
        if (marker.size() != 4 || std::uint8_t(marker[0]) != 0xFF)
            break;
        const int type = std::uint8_t(marker[1]);
        // The length is big-endian and counts its own two bytes: 00 10 means 16, so 14 bytes of
        // body follow. Anything below 2 can't be a length and would make the read size negative.
        const int length = (std::uint8_t(marker[2]) << 8) | std::uint8_t(marker[3]);
        // Compressed picture data follows 0xDA and the picture ends at 0xD9, so no more segments
        // can be walked from there.
        if (type == 0xDA || type == 0xD9 || length < 2)
            break;
        const QByteArray body = file.read(length - 2);
        if (body.size() != length - 2)
            break;
        // The size is given because the name's closing zero byte is part of the comparison.
        static const QByteArray kName("ICC_PROFILE\0", 12);
        // After the 12 bytes of name come the segment's number, the total and the data. The body
        // must exceed 14 bytes, so each part holds some data. A repeated number replaces the
        // earlier part, and the last segment read sets the total.
        if (type == 0xE2 && body.size() > 14 && body.startsWith(kName)) {
            const int number = std::uint8_t(body[12]);
            expected = std::uint8_t(body[13]);
            parts[number] = body.mid(14);
        }
    }
    profile->clear();
    if (expected == 0 || int(parts.size()) != expected)
        return true;
    for (int i = 1; i <= expected; ++i) {
        const auto part = parts.find(i);
        // The right number of parts doesn't prove the right numbering: parts 0 and 1 with a total
        // of 2 pass the count, yet part 2 is absent.
        if (part == parts.end()) {
            profile->clear();
            return true;
        }
        profile->insert(profile->end(), part->second.begin(), part->second.end());
    }
    return true;
}


// The four-ink pixels of a CMYK JPEG as they are stored, one byte per ink
// in the order cyan, magenta, yellow, black. *inverted is set when the file
// carries the APP14 colour-transform segment: the writers that put it there
// store the inks inverted (255 for no ink), the others plainly.
struct CMYKPixels {
    int width = 0;
    int height = 0;
    bool inverted = false;
    std::vector<std::uint8_t> inks;
};

// The manager must stay the first member, because JPEGFailed gets from libjpeg's pointer to it
// back to the whole struct by a cast.
struct JPEGFailure {
    jpeg_error_mgr manager{};
    std::jmp_buf back{};
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that this handler doesn't return, and its default one ends the process. The
// message is saved first, then control jumps back to the setjmp in ReadCMYKJPEG.
void JPEGFailed(j_common_ptr info)
{
    auto* failure = reinterpret_cast<JPEGFailure*>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->back, 1);
}

// Warnings and trace messages are dropped, so decoding carries on through damage libjpeg can work
// around and nothing is printed.
void JPEGWarned(j_common_ptr, int) {}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// False with the reason when the file is no CMYK JPEG or cannot be decoded.
// Nothing with a destructor may live between setjmp and the decode's end.
bool ReadCMYKJPEG(const std::string& path, CMYKPixels* pixels, QString* reason)
{
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *reason = QStringLiteral("cannot open the picture");
        return false;
    }
    jpeg_decompress_struct info{};
    JPEGFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JPEGFailed;
    failure.manager.emit_message = JPEGWarned;
    // Set before jpeg_create_decompress, which can already report an error. The first pass gives
    // 0, and a jump from JPEGFailed arrives here with 1. Because info starts zeroed, destroying it
    // works even if creation failed early.
    if (setjmp(failure.back)) {
        jpeg_destroy_decompress(&info);
        *reason = QString::fromLatin1(failure.message);
        pixels->inks.clear();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // YCCK is accepted because libjpeg converts it to CMYK itself. Other pixels wouldn't match the
    // four-channel input that the caller's transform expects.
    if (info.jpeg_color_space != JCS_CMYK && info.jpeg_color_space != JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        *reason = QStringLiteral("profile of CMYK inks for a picture of other pixels");
        return false;
    }
    // The header already gives the size, so an oversized picture is refused before its memory is
    // taken.
    if (qint64(info.image_width) * info.image_height > kMostPixels) {
        jpeg_destroy_decompress(&info);
        *reason = QStringLiteral("picture too large");
        return false;
    }
    // jpeg_read_header fills in a default output space, so this has to come after it and before
    // jpeg_start_decompress.
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    pixels->width = static_cast<int>(info.output_width);
    pixels->height = static_cast<int>(info.output_height);
    pixels->inverted = info.saw_Adobe_marker;
    pixels->inks.resize(std::size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        // output_scanline is advanced by each read, so it both places the next row and ends the
        // loop.
        JSAMPROW row = pixels->inks.data() + std::size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The picture turned upright by the orientation its file states, as the
// image reader turns the pictures it decodes itself.
QImage Upright(QImage image, QImageIOHandler::Transformations orientation)
{
    // This value has the mirror, flip and quarter-turn bits all set, so it is compared whole
    // before single bits are tested. One rotation then does the work of three steps.
    if (orientation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    // Mirroring comes before the quarter turn, since the combined orientations are defined in that
    // order. A half turn has both bits set and is finished here.
    image = image.mirrored(orientation & QImageIOHandler::TransformationMirror,
                           orientation & QImageIOHandler::TransformationFlip);
    if (orientation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

std::vector<std::uint8_t> TMEmbeddedProfile(const std::string& path)
{
    std::vector<std::uint8_t> profile;
    // A JPEG without a usable profile returns empty here and isn't passed on to the image reader.
    if (JPEGProfile(path, &profile))
        return profile;
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    // Some formats can't tell their size before decoding, and then the limit isn't applied.
    if (!reader.canRead() || (size.isValid() && qint64(size.width()) * size.height() > kMostPixels))
        return {};
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // Qt returns the profile the colour space was made from, or generates one if the file
    // described its colours in another way.
    const QByteArray icc = image.colorSpace().iccProfile();
    return std::vector<std::uint8_t>(icc.begin(), icc.end());
}

TMMatch TMWriteMatchedJPEG(const std::string& source, const std::vector<std::uint8_t>& profile,
                           const std::string& destination, std::string* error)
{
    const auto failed = [error](TMMatch why, const QString& reason) {
        if (error)
            *error = reason.toStdString();
        return why;
    };
    // The upper limit keeps the narrowing cast below from cutting the size.
    if (profile.empty() || profile.size() > 0x7FFFFFFF)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("no profile"));
    ProfileOwner from(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!from)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("damaged profile"));
    const cmsColorSpaceSignature space = cmsGetColorSpace(from.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData && space != cmsSigCmykData)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("profile of neither RGB, grey nor CMYK pixels"));
    ProfileOwner to(cmsCreate_sRGBProfile());
    if (!to)
        return failed(TMMatch::NoGenericProfile, QStringLiteral("no generic RGB profile"));

    QImage matched;
    if (space == cmsSigCmykData) {
        // The image reader hands back inks already turned into RGB by a
        // rule of its own; the profile needs them as stored.
        CMYKPixels inks;
        QString reason;
        if (!ReadCMYKJPEG(source, &inks, &reason))
            return failed(TMMatch::NoPicture, reason);
        // The reversed type tells lcms2 that 255 means no ink, as it does in files whose inks are
        // stored inverted.
        TransformOwner transform(cmsCreateTransform(from.get(), inks.inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                                    to.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
        if (!transform)
            return failed(TMMatch::NoColourWorld, QStringLiteral("no conversion between the profiles"));
        matched = QImage(inks.width, inks.height, QImage::Format_RGB888);
        if (matched.isNull())
            return failed(TMMatch::NoPicture, QStringLiteral("out of memory"));
        // Converted a row at a time because QImage pads each line to four bytes while the inks are
        // packed. A row 5 pixels wide has 15 bytes of RGB but takes 16.
        for (int y = 0; y < inks.height; ++y)
            cmsDoTransform(transform.get(), inks.inks.data() + std::size_t(y) * inks.width * 4, matched.scanLine(y),
                           static_cast<cmsUInt32Number>(inks.width));
        // libjpeg hands back rows as stored, so the orientation is asked of the image reader
        // separately.
        QImageReader orientation(QString::fromStdString(source));
        matched = Upright(std::move(matched), orientation.transformation());
    } else {
        const bool grey = space == cmsSigGrayData;
        TransformOwner transform(cmsCreateTransform(from.get(), grey ? TYPE_GRAY_8 : TYPE_RGB_8, to.get(),
                                                    TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
        if (!transform)
            return failed(TMMatch::NoColourWorld, QStringLiteral("no conversion between the profiles"));

        QImageReader reader(QString::fromStdString(source));
        // read() then returns the picture already upright, so this path has no call to Upright.
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && qint64(size.width()) * size.height() > kMostPixels)
            return failed(TMMatch::NoPicture, QStringLiteral("picture too large"));
        QImage read = reader.read();
        if (read.isNull())
            return failed(TMMatch::NoPicture, reader.errorString());
        // Brings the pixels to the layout named as the transform's input, one byte for grey and
        // three for RGB, which also drops alpha.
        const QImage pixels = read.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        matched = QImage(pixels.size(), QImage::Format_RGB888);
        if (matched.isNull())
            return failed(TMMatch::NoPicture, QStringLiteral("out of memory"));
        for (int y = 0; y < pixels.height(); ++y)
            cmsDoTransform(transform.get(), pixels.constScanLine(y), matched.scanLine(y),
                           static_cast<cmsUInt32Number>(pixels.width()));
    }
    // Labels the pixels without changing them, so the writer can state their colour space in the
    // file.
    matched.setColorSpace(QColorSpace(QColorSpace::SRgb));

    // Writes go to a temporary file that takes the destination's place at commit. An earlier
    // return leaves an existing destination as it was.
    QSaveFile file(QString::fromStdString(destination));
    if (!file.open(QIODevice::WriteOnly))
        return failed(TMMatch::NotWritten, file.errorString());
    // The format is named because a device, unlike a file name, has no extension to choose it by.
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(95);
    if (!writer.write(matched)) {
        file.cancelWriting();
        return failed(TMMatch::NotWritten, writer.errorString());
    }
    if (!file.commit())
        return failed(TMMatch::NotWritten, file.errorString());
    return TMMatch::Matched;
}
