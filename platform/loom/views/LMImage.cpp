/*
 * Keeps an image as 32-bit straight-alpha ARGB pixels together with a size in points, which may
 * differ from the pixel count. Images come from files, data, raw pixels, bundle names or archives,
 * and most of these paths end in LMImageFromQImage(), which settles the format. Drawing converts
 * points to pixels and goes to the current graphics context; between lockFocus() and unlockFocus()
 * that is a context over the image's own pixels. The pixels can be written out as PNG or TIFF, and
 * are copied into a bitmap representation when the list of representations is first asked for.
 */
#include "platform/loom/views/LMImage.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/internal/ImagePrivate.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <map>
#include <mutex>
#include <string>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cmath>

namespace {

// Most significant byte first, whatever the machine's order: 0x1234 is stored as 12 34.
void LMPutBE16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void LMPutBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    LMPutBE16(out, static_cast<std::uint16_t>(v >> 16));
    LMPutBE16(out, static_cast<std::uint16_t>(v));
}

// One directory entry: tag, type (3 SHORT, 4 LONG, 5 RATIONAL), count, value
// or offset.
void LMPutEntry(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                std::uint32_t value)
{
    LMPutBE16(out, tag);
    LMPutBE16(out, type);
    LMPutBE32(out, count);
    // A lone SHORT sits at the start of the four-byte value field, so 3 is written as 00 03 00 00
    // and not as a 32-bit 3.
    if (type == 3 && count == 1) {
        LMPutBE16(out, static_cast<std::uint16_t>(value));
        LMPutBE16(out, 0);
    } else {
        LMPutBE32(out, value);
    }
}


// Rounds up so that a fraction of a point still gets a pixel: 12.2 gives 13. The result stays
// between 1 and 16384, and the negated test sends NaN to 1.
int wholePixels(float points)
{
    if (!(points >= 1))
        return 1;
    return static_cast<int>(std::min(std::ceil(points), 16384.0f));
}

} // namespace

LMRef<LMImage> LMImageFromQImage(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    auto result = LMMake<LMImage>(LMMakeSize(image.width(), image.height()));
    // Other methods read the rows as 0xAARRGGBB words, so any other format is converted here.
    result->privateData()->pixels = image.convertToFormat(QImage::Format_ARGB32);
    return result;
}

LMImage::LMImage(LMSize size) : d(std::make_unique<Private>()), mSize(size)
{
    d->pixels = QImage(wholePixels(size.width), wholePixels(size.height), QImage::Format_ARGB32);
    // QImage leaves new memory uninitialised; zero makes each pixel transparent.
    d->pixels.fill(0);
}

LMImage::~LMImage() = default;

LMRef<LMImage> LMImage::imageWithSize(LMSize size)
{
    const float width = std::floor(size.width), height = std::floor(size.height);
    // The sides are rounded down first, so 0.9 is refused, as is NaN. A side of 20000 passes but
    // gets 16384 pixels in the constructor; drawing then scales by 16384 / 20000 = 0.8192.
    if (!(width >= 1 && height >= 1 && width <= 0x7FFF && height <= 0x7FFF))
        return nullptr;
    return LMMake<LMImage>(LMMakeSize(width, height));
}

LMRef<LMImage> LMImage::imageOverPixels(LMSize size, uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes,
                                        std::shared_ptr<void> keeper, const void* kind)
{
    if (!pixels || width <= 0 || height <= 0 || rowBytes < size_t(width) * 4)
        return nullptr;
    // The one-pixel image is only a shell, whose size and pixels are replaced below.
    auto image = LMMake<LMImage>(LMMakeSize(1, 1));
    image->mSize = size;
    image->d->keeper = std::move(keeper);
    image->d->keeperKind = kind;
    // QImage uses this memory in place and may write to it, so drawing under lockFocus() reaches
    // the caller's pixels. The keeper holds on to whatever owns them.
    image->d->pixels = QImage(reinterpret_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(rowBytes),
                              QImage::Format_ARGB32);
    return image;
}

// The kind is a tag compared by address: a caller gets the pointer only when it passes the tag the
// image was made with, and so knows what type to cast it to. A null kind matches nothing.
void* LMImage::pixelKeeper(const void* kind) const
{
    return kind && d->keeperKind == kind ? d->keeper.get() : nullptr;
}

LMRef<LMImage> LMImage::imageWithContentsOfFile(const std::filesystem::path& path)
{
    return LMImageFromQImage(QImage(QString::fromStdString(path.string())));
}

LMRef<LMImage> LMImage::imageWithData(const LMData* data)
{
    if (!data || data->length() == 0)
        return nullptr;
    QImage image;
    // The length is capped before the cast, as a larger one would not fit an int.
    if (!image.loadFromData(data->bytes(), static_cast<int>(std::min<size_t>(data->length(), INT32_MAX))))
        return nullptr;
    return LMImageFromQImage(image);
}

LMRef<LMImage> LMImage::imageWithPixels(const uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes)
{
    if (!pixels || width <= 0 || height <= 0 || rowBytes < size_t(width) * 4)
        return nullptr;
    QImage view(reinterpret_cast<const uchar*>(pixels), width, height, static_cast<qsizetype>(rowBytes),
                QImage::Format_ARGB32);
    // The copy gives the image its own memory; converting to the format it already has would keep
    // pointing at the caller's.
    return LMImageFromQImage(view.copy());
}

int32_t LMImage::pixelsWide() const
{
    return d->pixels.width();
}

int32_t LMImage::pixelsHigh() const
{
    return d->pixels.height();
}

uint32_t LMImage::pixelAt(int32_t x, int32_t y) const
{
    // Rows count from the top, and a point outside the image reads as transparent.
    if (x < 0 || y < 0 || x >= d->pixels.width() || y >= d->pixels.height())
        return 0;
    return reinterpret_cast<const uint32_t*>(d->pixels.constScanLine(y))[x];
}

LMRef<LMImage> LMImage::imageNamed(std::string_view name)
{
    static std::mutex lock;
    static std::map<std::string, LMRef<LMImage>, std::less<>> named;
    if (name.empty() || name.find('/') != std::string_view::npos)
        return nullptr;
    // Held through the load as well, so two threads asking for one name share a single image. A
    // cached image stays for the rest of the run, and a change to it is seen by all who asked for
    // it.
    std::lock_guard<std::mutex> guard(lock);
    if (auto found = named.find(name); found != named.end())
        return found->second;
    LMBundle* bundle = LMBundle::mainBundle();
    if (!bundle)
        return nullptr;
    const bool hasExtension = name.find('.') != std::string_view::npos;
    auto path = hasExtension ? bundle->pathForResource(name, "") : bundle->pathForResource(name, "png");
    // An image is found by its name whatever its file type: a name given
    // with another extension ("Arrow.tiff") also finds the bundle's PNG.
    if (!path && hasExtension)
        path = bundle->pathForResource(name.substr(0, name.rfind('.')), "png");
    LMRef<LMImage> image = path ? imageWithContentsOfFile(*path) : nullptr;
    // Failures are not remembered, so a missing image is looked for again next time. The key is
    // the name as given: "Arrow" and "Arrow.tiff" have separate entries.
    if (image)
        named.emplace(std::string(name), image);
    return image;
}

std::vector<LMRef<LMImageRep>> LMImage::representations() const
{
    if (!mRepsMade) {
        // Set before the attempt, so the pixels are converted at most once even if no bitmap could
        // be made.
        mRepsMade = true;
        const int32_t wide = d->pixels.width(), high = d->pixels.height();
        if (auto bitmap = LMBitmapImageRep::bitmapWithPlanes(wide, high, 8, 4, true, false, LMDeviceRGBColorSpaceName,
                                                             0, 32)) {
            for (int32_t y = 0; y < high; ++y) {
                // Each word is split into bytes in the order red, green, blue, alpha: 0x80FF0010
                // becomes FF 00 10 80. Rows are located by the bitmap's own bytesPerRow(), which
                // need not be wide * 4.
                const auto* row = reinterpret_cast<const uint32_t*>(d->pixels.constScanLine(y));
                uint8_t* out = bitmap->bitmapData() + static_cast<size_t>(y) * static_cast<size_t>(bitmap->bytesPerRow());
                for (int32_t x = 0; x < wide; ++x) {
                    *out++ = static_cast<uint8_t>(row[x] >> 16);
                    *out++ = static_cast<uint8_t>(row[x] >> 8);
                    *out++ = static_cast<uint8_t>(row[x]);
                    *out++ = static_cast<uint8_t>(row[x] >> 24);
                }
            }
            bitmap->setSize(mSize);
            mReps.push_back(bitmap);
        }
    }
    return mReps;
}

void LMImage::addRepresentation(LMImageRep* rep)
{
    if (!rep)
        return;
    // Stops representations() from later adding a bitmap of its own beside the ones given here.
    mRepsMade = true;
    mReps.emplace_back(rep);
    auto* bitmap = LMCast<LMBitmapImageRep>(rep);
    // The representation is listed in any case, but only an 8-bit bitmap also becomes the pixels
    // that are drawn. An image with a keeper goes on using its owner's memory.
    if (!bitmap || bitmap->bitsPerSample() != 8 || d->keeper)
        return;
    std::vector<uint32_t> pixels = bitmap->argbPixels();
    QImage copy(reinterpret_cast<const uchar*>(pixels.data()), bitmap->pixelsWide(), bitmap->pixelsHigh(),
                static_cast<qsizetype>(bitmap->pixelsWide()) * 4, QImage::Format_ARGB32);
    // The first QImage merely points into the local vector, so a deep copy is needed before that
    // is freed.
    d->pixels = copy.copy();
}

void LMImage::removeRepresentation(LMImageRep* rep)
{
    // Builds the list first, so that the image's own bitmap can be removed and is not made again
    // afterwards. The match is by identity, and the pixels stay as they are.
    representations();
    std::erase_if(mReps, [rep](const LMRef<LMImageRep>& r) { return r.get() == rep; });
}

namespace {
constexpr std::string_view kLMImagePNGKey = "LMImagePNG";
constexpr std::string_view kLMImageWidthKey = "LMImageWidth";
constexpr std::string_view kLMImageHeightKey = "LMImageHeight";
} // namespace

void LMImage::encodeWithCoder(LMKeyedArchiver& coder) const
{
    LMRef<LMData> png = PNGRepresentation();
    if (!png)
        LMException::raise(LMInvalidArchiveOperationException, "an image of %s could not be written as PNG",
                           std::to_string(d->pixels.width()) + " x " + std::to_string(d->pixels.height()));
    coder.encodeObject(png.get(), kLMImagePNGKey);
    // The size in points is stored apart, because the PNG gives only the number of pixels.
    coder.encodeDouble(mSize.width, kLMImageWidthKey);
    coder.encodeDouble(mSize.height, kLMImageHeightKey);
}

LMKeyedUnarchiver::Decoder LMImage::decoderWithLimits(int32_t maxSide, int64_t maxTotalPixels)
{
    // Shared by all copies of the decoder, so the pixel limit covers every image it reads
    // together. With a limit of 1,000,000, two images of 800 by 600 use 960,000 and a third is
    // refused.
    auto used = std::make_shared<int64_t>(0);
    return [maxSide, maxTotalPixels, used](LMKeyedUnarchiver& coder) -> LMRef<LMObject> {
        const LMRef<LMObject> archived = coder.decodeObjectForKey(kLMImagePNGKey);
        auto* png = LMCast<LMData>(archived.get());
        const double width = coder.decodeDoubleForKey(kLMImageWidthKey);
        const double height = coder.decodeDoubleForKey(kLMImageHeightKey);
        // The comparisons are negated so that a NaN width or height fails them.
        if (!png || !(width >= 1 && width <= maxSide) || !(height >= 1 && height <= maxSide))
            return nullptr;
        QByteArray bytes(reinterpret_cast<const char*>(png->bytes()), static_cast<qsizetype>(png->length()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The size comes from the PNG header, so the limits are applied before memory is spent on
        // the pixels.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > maxSide ||
            size.height() > maxSide)
            return nullptr;
        const int64_t pixelCount = int64_t{size.width()} * size.height();
        // Compared with what is left, not as a sum, which keeps the arithmetic from overflowing.
        // The pixels are counted before decoding, so an image that then fails to decode still uses
        // up its share.
        if (pixelCount > maxTotalPixels - *used)
            return nullptr;
        *used += pixelCount;
        QImage pixels = reader.read();
        if (pixels.isNull() || pixels.size() != size)
            return nullptr;
        LMRef<LMImage> image = LMImageFromQImage(pixels);
        image->setSize(LMMakeSize(static_cast<float>(width), static_cast<float>(height)));
        return image;
    };
}

void LMImage::drawInRect(LMRect destination, LMRect source, LMCompositingOperation operation, float fraction) const
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context || LMIsEmptyRect(destination))
        return;

    // Pixels per point on each axis. With 100 by 50 points over 200 by 100 pixels both are 2, and
    // a source at y = 10 with height 20 becomes rows 40 to 80: 100 - 30 * 2 = 40.
    const float sx = mSize.width > 0 ? d->pixels.width() / mSize.width : 1;
    const float sy = mSize.height > 0 ? d->pixels.height() / mSize.height : 1;
    LMRect pixelsSource = LMZeroRect;
    if (!LMIsEmptyRect(source)) {
        // From the image's y-up points to rows counted from the top.
        pixelsSource = LMMakeRect(source.origin.x * sx, d->pixels.height() - LMMaxY(source) * sy,
                                  source.size.width * sx, source.size.height * sy);
    }
    if (mFlipped) {
        // Upside down about the destination's middle.
        context->saveState();
        // Mirrors y to the sum of the edges minus y: for a destination from 10 to 30, 10 goes to
        // 30 and 30 to 10, so the image still covers the same rectangle.
        context->translate(0, LMMinY(destination) + LMMaxY(destination));
        context->scale(1, -1);
    }
    context->drawPixels(reinterpret_cast<const uint32_t*>(d->pixels.constBits()), d->pixels.width(),
                        d->pixels.height(), static_cast<size_t>(d->pixels.bytesPerLine()), pixelsSource, destination,
                        operation, fraction);
    if (mFlipped)
        context->restoreState();
}

void LMImage::drawAtPoint(LMPoint point, LMRect source, LMCompositingOperation operation, float fraction) const
{
    // Without a source the whole image is drawn at its size in points; with one, that part is
    // drawn unscaled.
    LMSize size = LMIsEmptyRect(source) ? mSize : source.size;
    drawInRect(LMRect{point, size}, source, operation, fraction);
}

void LMImage::compositeToPoint(LMPoint point, LMCompositingOperation operation, float fraction) const
{
    // The point is where the image's bottom left lands as it is seen: in a
    // flipped context the image rises from it.
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    // There the rectangle's origin is its top edge: a point at y = 100 and a height of 30 give a
    // rectangle from 70 to 100.
    if (context && context->isFlipped())
        point.y -= mSize.height;
    drawAtPoint(point, LMZeroRect, operation, fraction);
}

void LMImage::lockFocus()
{
    // Focus does not nest: a second lock does nothing, and the first unlock ends it.
    if (d->focus)
        return;
    // bits() first gives the image its own copy if the pixels are shared with another QImage, so
    // drawing cannot change that one.
    d->focusContext = LMGraphicsContext::contextWithPixels(reinterpret_cast<uint32_t*>(d->pixels.bits()),
                                                           d->pixels.width(), d->pixels.height(),
                                                           static_cast<size_t>(d->pixels.bytesPerLine()), false);
    // Lets the caller draw in points: 100 points over 200 pixels gives a scale of 2.
    if (d->focusContext && (mSize.width > 0 && mSize.height > 0))
        d->focusContext->scale(d->pixels.width() / mSize.width, d->pixels.height() / mSize.height);
    d->focus.emplace(d->focusContext.get());
}

void LMImage::unlockFocus()
{
    if (!d->focus)
        return;
    // The painter is ended first, so the pixels are complete before the focus is given up and the
    // context released.
    if (d->focusContext)
        d->focusContext->flushGraphics();
    d->focus.reset();
    d->focusContext = nullptr;
}

LMRef<LMData> LMImage::PNGRepresentation() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!d->pixels.save(&buffer, "PNG"))
        return nullptr;
    return LMData::dataWithBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

LMRef<LMData> LMImage::TIFFRepresentation() const
{
    const auto width = static_cast<std::uint32_t>(d->pixels.width());
    const auto height = static_cast<std::uint32_t>(d->pixels.height());
    const std::uint32_t stripBytes = width * height * 4;
    constexpr std::uint16_t kEntries = 12;
    constexpr std::uint32_t kDirectory = 8;
    // The offsets follow from the layout: the directory at 8 takes 2 + 144 + 4 bytes, so the bit
    // depths start at 158, the resolutions at 166 and the pixels at 182. A new entry must raise
    // kEntries, or all of these are wrong.
    const std::uint32_t extras = kDirectory + 2 + kEntries * 12 + 4; // bits per sample, then resolutions
    const std::uint32_t resolution = extras + 8;
    const std::uint32_t strip = resolution + 16;
    std::vector<std::uint8_t> out;
    out.reserve(strip + stripBytes);
    // "MM" declares big-endian order, which the LMPutBE helpers write.
    out.push_back('M');
    out.push_back('M');
    LMPutBE16(out, 42);
    LMPutBE32(out, kDirectory);
    LMPutBE16(out, kEntries);
    // TIFF requires entries in ascending order of tag.
    LMPutEntry(out, 256, 4, 1, width);          // image width
    LMPutEntry(out, 257, 4, 1, height);         // image length
    LMPutEntry(out, 258, 3, 4, extras);         // bits per sample: 8, 8, 8, 8
    LMPutEntry(out, 259, 3, 1, 1);              // no compression
    LMPutEntry(out, 262, 3, 1, 2);              // RGB
    LMPutEntry(out, 273, 4, 1, strip);          // strip offset
    LMPutEntry(out, 277, 3, 1, 4);              // samples per pixel
    LMPutEntry(out, 278, 4, 1, height);         // rows per strip
    LMPutEntry(out, 279, 4, 1, stripBytes);     // strip byte count
    LMPutEntry(out, 282, 5, 1, resolution);     // x resolution
    LMPutEntry(out, 283, 5, 1, resolution + 8); // y resolution
    LMPutEntry(out, 338, 3, 1, 2);              // extra sample: unassociated alpha
    LMPutBE32(out, 0);                          // no further directory
    // Written in the order the offsets assume: 8 bytes of bit depths, 16 of resolutions, then the
    // strip.
    for (int i = 0; i < 4; ++i)
        LMPutBE16(out, 8);
    for (int i = 0; i < 2; ++i) { // 72 points per inch
        LMPutBE32(out, 72);
        LMPutBE32(out, 1);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(d->pixels.constScanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            // Alpha goes last and unmultiplied, as the extra-sample entry declares.
            const std::uint32_t p = row[x];
            out.push_back(static_cast<std::uint8_t>(p >> 16));
            out.push_back(static_cast<std::uint8_t>(p >> 8));
            out.push_back(static_cast<std::uint8_t>(p));
            out.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    }
    return LMMake<LMData>(std::move(out));
}
