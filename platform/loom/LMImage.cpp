#include "platform/loom/LMImage.h"

#include "platform/loom/internal/ImagePrivate.h"

#include <QBuffer>
#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace {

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
    result->privateData()->pixels = image.convertToFormat(QImage::Format_ARGB32);
    return result;
}

LMImage::LMImage(LMSize size) : d(std::make_unique<Private>()), mSize(size)
{
    d->pixels = QImage(wholePixels(size.width), wholePixels(size.height), QImage::Format_ARGB32);
    d->pixels.fill(0);
}

LMImage::~LMImage() = default;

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
    if (x < 0 || y < 0 || x >= d->pixels.width() || y >= d->pixels.height())
        return 0;
    return reinterpret_cast<const uint32_t*>(d->pixels.constScanLine(y))[x];
}

void LMImage::drawInRect(LMRect destination, LMRect source, LMCompositingOperation operation, float fraction) const
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context || LMIsEmptyRect(destination))
        return;
    const float sx = mSize.width > 0 ? d->pixels.width() / mSize.width : 1;
    const float sy = mSize.height > 0 ? d->pixels.height() / mSize.height : 1;
    LMRect pixelsSource = LMZeroRect;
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
    LMSize size = LMIsEmptyRect(source) ? mSize : source.size;
    drawInRect(LMRect{point, size}, source, operation, fraction);
}

void LMImage::compositeToPoint(LMPoint point, LMCompositingOperation operation, float fraction) const
{
    // The point is where the image's bottom left lands as it is seen: in a
    // flipped context the image rises from it.
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (context && context->isFlipped())
        point.y -= mSize.height;
    drawAtPoint(point, LMZeroRect, operation, fraction);
}

void LMImage::lockFocus()
{
    if (d->focus)
        return;
    d->focusContext = LMGraphicsContext::contextWithPixels(reinterpret_cast<uint32_t*>(d->pixels.bits()),
                                                           d->pixels.width(), d->pixels.height(),
                                                           static_cast<size_t>(d->pixels.bytesPerLine()), false);
    if (d->focusContext && (mSize.width > 0 && mSize.height > 0))
        d->focusContext->scale(d->pixels.width() / mSize.width, d->pixels.height() / mSize.height);
    d->focus.emplace(d->focusContext.get());
}

void LMImage::unlockFocus()
{
    if (!d->focus)
        return;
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
