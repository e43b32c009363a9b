#include "platform/gfx/Tintmatch.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <lcms2.h>

#include <map>
#include <memory>

namespace {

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
        if (marker.size() != 4 || std::uint8_t(marker[0]) != 0xFF)
            break;
        const int type = std::uint8_t(marker[1]);
        const int length = (std::uint8_t(marker[2]) << 8) | std::uint8_t(marker[3]);
        if (type == 0xDA || type == 0xD9 || length < 2)
            break;
        const QByteArray body = file.read(length - 2);
        if (body.size() != length - 2)
            break;
        static const QByteArray kName("ICC_PROFILE\0", 12);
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
        if (part == parts.end()) {
            profile->clear();
            return true;
        }
        profile->insert(profile->end(), part->second.begin(), part->second.end());
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> TMEmbeddedProfile(const std::string& path)
{
    std::vector<std::uint8_t> profile;
    if (JPEGProfile(path, &profile))
        return profile;
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (!reader.canRead() || (size.isValid() && qint64(size.width()) * size.height() > kMostPixels))
        return {};
    const QImage image = reader.read();
    if (image.isNull())
        return {};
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
    if (profile.empty() || profile.size() > 0x7FFFFFFF)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("no profile"));
    ProfileOwner from(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    if (!from)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("damaged profile"));
    const cmsColorSpaceSignature space = cmsGetColorSpace(from.get());
    if (space != cmsSigRgbData && space != cmsSigGrayData)
        return failed(TMMatch::NoSourceProfile, QStringLiteral("profile of neither RGB nor grey pixels"));
    ProfileOwner to(cmsCreate_sRGBProfile());
    if (!to)
        return failed(TMMatch::NoGenericProfile, QStringLiteral("no generic RGB profile"));
    const bool grey = space == cmsSigGrayData;
    TransformOwner transform(cmsCreateTransform(from.get(), grey ? TYPE_GRAY_8 : TYPE_RGB_8, to.get(), TYPE_RGB_8,
                                                INTENT_PERCEPTUAL, 0));
    if (!transform)
        return failed(TMMatch::NoColourWorld, QStringLiteral("no conversion between the profiles"));

    QImageReader reader(QString::fromStdString(source));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMostPixels)
        return failed(TMMatch::NoPicture, QStringLiteral("picture too large"));
    QImage read = reader.read();
    if (read.isNull())
        return failed(TMMatch::NoPicture, reader.errorString());
    const QImage pixels = read.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    QImage matched(pixels.size(), QImage::Format_RGB888);
    if (matched.isNull())
        return failed(TMMatch::NoPicture, QStringLiteral("out of memory"));
    for (int y = 0; y < pixels.height(); ++y)
        cmsDoTransform(transform.get(), pixels.constScanLine(y), matched.scanLine(y),
                       static_cast<cmsUInt32Number>(pixels.width()));
    matched.setColorSpace(QColorSpace(QColorSpace::SRgb));

    QSaveFile file(QString::fromStdString(destination));
    if (!file.open(QIODevice::WriteOnly))
        return failed(TMMatch::NotWritten, file.errorString());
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
