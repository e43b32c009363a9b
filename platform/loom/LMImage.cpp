/*
 * Holds images as 32-bit ARGB rasters, with a size in points kept apart from the pixel counts.
 * Loaded files, encoded data and copied pixels become images through one conversion, while a
 * caller's own memory can also be wrapped in place. Drawing goes to the current graphics context
 * after the source rectangle is turned from points to pixels. Between lockFocus and unlockFocus
 * the raster is itself a drawing target, and the contents can be exported as PNG or TIFF.
 */
#include "platform/loom/LMImage.h"

#include "platform/loom/internal/ImagePrivate.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <cmath>

namespace {

// Appends the high byte first whatever the machine's own order: 0x1234 goes out as 0x12, 0x34.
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
    // A lone SHORT sits at the front of the four-byte value field, so in big-endian order its
    // padding comes after it: the value 1 is written 00 01 00 00, where a LONG would be 00 00 00
    // 01.
    if (type == 3 && count == 1) {
        LMPutBE16(out, static_cast<std::uint16_t>(value));
        LMPutBE16(out, 0);
    } else {
        LMPutBE32(out, value);
    }
}


// Rounds up so that a fractional size is fully covered: 10.2 points get 11 pixels. The negated
// test also sends NaN to 1, and the cap bounds the raster to 16384 a side.
int wholePixels(float points)
{
    if (!(points >= 1))
        return 1;
    return static_cast<int>(std::min(std::ceil(points), 16384.0f));
}

} // namespace

LMRef<LMImage> LMImageFromQImage(const QImage& image)
{
    // A failed load arrives here as a null QImage, so the loaders can pass their result on
    // unchecked.
    if (image.isNull())
        return nullptr;
    auto result = LMMake<LMImage>(LMMakeSize(image.width(), image.height()));
    // Replaces the blank raster made by the constructor. The fixed format matters because the rest
    // of the code reads each pixel as one 0xAARRGGBB word.
    result->privateData()->pixels = image.convertToFormat(QImage::Format_ARGB32);
    return result;
}

LMImage::LMImage(LMSize size) : d(std::make_unique<Private>()), mSize(size)
{
    d->pixels = QImage(wholePixels(size.width), wholePixels(size.height), QImage::Format_ARGB32);
    // A new QImage has uninitialised memory; zero makes it transparent.
    d->pixels.fill(0);
}

LMImage::~LMImage() = default;

LMRef<LMImage> LMImage::imageWithSize(LMSize size)
{
    const float width = std::floor(size.width), height = std::floor(size.height);
    // The sides are floored first, so 0.9 becomes 0 and is refused. Written as a negated
    // conjunction, the test refuses NaN too.
    if (!(width >= 1 && height >= 1 && width <= 0x7FFF && height <= 0x7FFF))
        return nullptr;
    return LMMake<LMImage>(LMMakeSize(width, height));
}

LMRef<LMImage> LMImage::imageOverPixels(LMSize size, uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes,
                                        std::shared_ptr<void> keeper, const void* kind)
{
    // A row must hold at least its pixels: 100 wide needs 400 bytes. Widening to size_t before
    // multiplying keeps a large width from overflowing int.
    if (!pixels || width <= 0 || height <= 0 || rowBytes < size_t(width) * 4)
        return nullptr;
    // A one-point image serves as a shell, so no full-sized raster is allocated only to be
    // replaced below.
    auto image = LMMake<LMImage>(LMMakeSize(1, 1));
    image->mSize = size;
    // The QImage below neither copies nor owns the pixels, so the image holds on to the keeper for
    // them.
    image->d->keeper = std::move(keeper);
    image->d->keeperKind = kind;
    // The pointer is passed as non-const on purpose: over const data, QImage would make its own
    // copy on the first write, and drawing under lockFocus would no longer reach the caller's
    // memory.
    image->d->pixels = QImage(reinterpret_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(rowBytes),
                              QImage::Format_ARGB32);
    return image;
}

void* LMImage::pixelKeeper(const void* kind) const
{
    // The keeper is an untyped pointer, so it is given out only to a caller naming the kind it was
    // stored with. A null kind never matches.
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
    // The view only borrows the caller's memory, and converting to the format it already has would
    // merely share it. The copy lets the caller free the pixels afterwards.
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
    // Points outside the raster read as transparent black.
    if (x < 0 || y < 0 || x >= d->pixels.width() || y >= d->pixels.height())
        return 0;
    return reinterpret_cast<const uint32_t*>(d->pixels.constScanLine(y))[x];
}

void LMImage::drawInRect(LMRect destination, LMRect source, LMCompositingOperation operation, float fraction) const
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context || LMIsEmptyRect(destination))
        return;
    // Pixels per point: 200 pixels across 100 points give 2.
    const float sx = mSize.width > 0 ? d->pixels.width() / mSize.width : 1;
    const float sy = mSize.height > 0 ? d->pixels.height() / mSize.height : 1;
    LMRect pixelsSource = LMZeroRect;
    // With 100 points on 100 pixels, a source at y 10 and 20 high has its top at 30, so it starts
    // at row 70. An empty source is handed on as the zero rectangle.
    if (!LMIsEmptyRect(source)) {
        // From the image's y-up points to rows counted from the top.
        pixelsSource = LMMakeRect(source.origin.x * sx, d->pixels.height() - LMMaxY(source) * sy,
                                  source.size.width * sx, source.size.height * sy);
    }
    context->drawPixels(reinterpret_cast<const uint32_t*>(d->pixels.constBits()), d->pixels.width(),
                        d->pixels.height(), static_cast<size_t>(d->pixels.bytesPerLine()), pixelsSource, destination,
                        operation, fraction);
}

void LMImage::drawAtPoint(LMPoint point, LMRect source, LMCompositingOperation operation, float fraction) const
{
    // An empty source stands for the whole image, so the image's own size is used.
    LMSize size = LMIsEmptyRect(source) ? mSize : source.size;
    drawInRect(LMRect{point, size}, source, operation, fraction);
}

void LMImage::compositeToPoint(LMPoint point, LMCompositingOperation operation, float fraction) const
{
    // The point is where the image's bottom left lands as it is seen: in a
    // flipped context the image rises from it.
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    // With y growing downwards, an image 20 high placed at y 50 must start at 30 for its bottom
    // edge to land on 50.
    if (context && context->isFlipped())
        point.y -= mSize.height;
    drawAtPoint(point, LMZeroRect, operation, fraction);
}

void LMImage::lockFocus()
{
    // Locks don't nest: a second call changes nothing, and a single unlockFocus ends the focus.
    if (d->focus)
        return;
    d->focusContext = LMGraphicsContext::contextWithPixels(reinterpret_cast<uint32_t*>(d->pixels.bits()),
                                                           d->pixels.width(), d->pixels.height(),
                                                           static_cast<size_t>(d->pixels.bytesPerLine()), false);
    // Lets callers draw in the image's points even where the raster has a different pixel count.
    if (d->focusContext && (mSize.width > 0 && mSize.height > 0))
        d->focusContext->scale(d->pixels.width() / mSize.width, d->pixels.height() / mSize.height);
    d->focus.emplace(d->focusContext.get());
}

void LMImage::unlockFocus()
{
    if (!d->focus)
        return;
    // Pending drawing is flushed while the context still exists. The focus was built from a bare
    // pointer to that context, so it is reset before the reference is dropped.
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
    // Encodes into memory; a failed encoding gives null, not partial data.
    if (!d->pixels.save(&buffer, "PNG"))
        return nullptr;
    return LMData::dataWithBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

LMRef<LMData> LMImage::TIFFRepresentation() const
{
    const auto width = static_cast<std::uint32_t>(d->pixels.width());
    const auto height = static_cast<std::uint32_t>(d->pixels.height());
    const std::uint32_t stripBytes = width * height * 4;
    // Must equal the number of LMPutEntry calls below, since the offsets are computed from it.
    // TIFF also wants the entries in ascending tag order.
    constexpr std::uint16_t kEntries = 12;
    constexpr std::uint32_t kDirectory = 8;
    // The directory refers forward to data not yet written, so the layout is fixed first: 8 + 2 +
    // 144 + 4 puts the sample sizes at 158, the resolutions at 166 and the pixels at 182. The
    // writes below must keep this order and these lengths.
    const std::uint32_t extras = kDirectory + 2 + kEntries * 12 + 4; // bits per sample, then resolutions
    const std::uint32_t resolution = extras + 8;
    const std::uint32_t strip = resolution + 16;
    std::vector<std::uint8_t> out;
    out.reserve(strip + stripBytes);
    // "MM" declares big-endian order, matching the LMPutBE helpers.
    out.push_back('M');
    out.push_back('M');
    LMPutBE16(out, 42);
    LMPutBE32(out, kDirectory);
    LMPutBE16(out, kEntries);
    LMPutEntry(out, 256, 4, 1, width);          // image width
    LMPutEntry(out, 257, 4, 1, height);         // image length
    // Four SHORTs take eight bytes and don't fit the value field, so the entry holds their offset.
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
    for (int i = 0; i < 4; ++i)
        LMPutBE16(out, 8);
    for (int i = 0; i < 2; ++i) { // 72 points per inch
        LMPutBE32(out, 72);
        LMPutBE32(out, 1);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Going row by row through the scan line leaves any padding at the row ends out of the
        // strip.
        const auto* row = reinterpret_cast<const std::uint32_t*>(d->pixels.constScanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            // Reorders ARGB to the RGBA the directory promises: 0x80FF0000 becomes FF 00 00 80.
            out.push_back(static_cast<std::uint8_t>(p >> 16));
            out.push_back(static_cast<std::uint8_t>(p >> 8));
            out.push_back(static_cast<std::uint8_t>(p));
            out.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    }
    return LMMake<LMData>(std::move(out));
}
