/*
 * Draws rectangles, lines and 32-bit pixel buffers through a QPainter, and keeps track of which
 * context is current on the calling thread. The drawing methods get their painter from paint(),
 * which opens one on the context's image or widget at first need, or prepares a borrowed one once.
 * suspend() ends the context's own painter, and the next paint() builds another from the stored
 * base transform, fill and operation. The free functions at the end pass their work to the current
 * context and do nothing when there is none.
 */
#include "platform/loom/views/LMGraphicsContext.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"

#include <cmath>
#include <vector>

namespace {

// One per thread, and a counted reference: a context stays alive for as long as it is current.
thread_local LMRef<LMGraphicsContext> tCurrentContext;


QRectF qRectOf(LMRect r)
{
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

} // namespace

// Highlight and values outside the enum are drawn as source-over.
QPainter::CompositionMode LMCompositionModeFor(LMCompositingOperation operation)
{
    switch (operation) {
    case LMCompositeClear: return QPainter::CompositionMode_Clear;
    case LMCompositeCopy: return QPainter::CompositionMode_Source;
    case LMCompositeSourceIn: return QPainter::CompositionMode_SourceIn;
    case LMCompositeSourceOut: return QPainter::CompositionMode_SourceOut;
    case LMCompositeSourceAtop: return QPainter::CompositionMode_SourceAtop;
    case LMCompositeDestinationOver: return QPainter::CompositionMode_DestinationOver;
    case LMCompositeDestinationIn: return QPainter::CompositionMode_DestinationIn;
    case LMCompositeDestinationOut: return QPainter::CompositionMode_DestinationOut;
    case LMCompositeDestinationAtop: return QPainter::CompositionMode_DestinationAtop;
    case LMCompositeXOR: return QPainter::CompositionMode_Xor;
    case LMCompositePlusDarker: return QPainter::CompositionMode_Darken;
    case LMCompositePlusLighter: return QPainter::CompositionMode_Plus;
    case LMCompositeSourceOver:
    case LMCompositeHighlight:
    default: return QPainter::CompositionMode_SourceOver;
    }
}

// Drawing methods call this each time instead of holding a painter, since suspend() may have ended
// the last one.
QPainter& LMGraphicsContext::Private::paint()
{
    if (borrowed) {
        // Done once only: repeating it on each call would wipe out the translations, scales and
        // colours set since the first.
        if (!borrowedReady) {
            borrowedReady = true;
            borrowed->setTransform(base);
            borrowed->setCompositionMode(LMCompositionModeFor(operation));
            // Shapes are filled without an outline; strokeLine() sets a pen just for its own line.
            borrowed->setPen(Qt::NoPen);
            borrowed->setBrush(fill);
        }
        return *borrowed;
    }
    if (!painter) {
        if (image)
            painter = std::make_unique<QPainter>(image.get());
        else
            painter = std::make_unique<QPainter>(widget.data());
        painter->setTransform(base);
        painter->setCompositionMode(LMCompositionModeFor(operation));
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
    }
    return *painter;
}

// Ending the painter completes the pixels beneath it. A borrowed painter is left alone, as its
// lender ends it, and a second call finds nothing to do.
void LMGraphicsContext::Private::suspend()
{
    if (painter) {
        painter->end();
        painter.reset();
    }
}

// The painter is not owned and must outlive the context's drawing. The base replaces the transform
// the painter has at the first paint(), so it must hold the whole mapping from context to device
// coordinates.
LMRef<LMGraphicsContext> LMMakeBorrowedGraphicsContext(QPainter* painter, bool flipped, const QTransform& base)
{
    auto data = std::make_unique<LMGraphicsContext::Private>();
    data->borrowed = painter;
    data->flipped = flipped;
    data->base = base;
    return LMMake<LMGraphicsContext>(std::move(data));
}

LMRef<LMGraphicsContext> LMMakeWidgetGraphicsContext(QWidget* widget, bool flipped, float height, QPointF boundsOrigin)
{
    auto data = std::make_unique<LMGraphicsContext::Private>();
    data->widget = widget;
    data->flipped = flipped;
    data->height = height;
    QTransform base;
    // Turns y-up into the widget's y-down. QTransform applies the last call to a point first, so
    // the scale comes before the translation: with a height of 100, y = 30 becomes -30 and then
    // 70.
    if (!flipped) {
        base.translate(0, height);
        base.scale(1, -1);
    }
    // Added last, so it acts on the point first: with a bounds origin of (0, 20), y = 20 counts as
    // 0 before any flip.
    base.translate(-boundsOrigin.x(), -boundsOrigin.y());
    data->base = base;
    return LMMake<LMGraphicsContext>(std::move(data));
}

LMGraphicsContext::LMGraphicsContext(std::unique_ptr<Private> data) : d(std::move(data)) {}

LMGraphicsContext::~LMGraphicsContext()
{
    // The painter has to end before the Private that holds its image goes away.
    d->suspend();
}

LMGraphicsContext* LMGraphicsContext::currentContext()
{
    return tCurrentContext.get();
}

void LMGraphicsContext::setCurrentContext(LMGraphicsContext* context)
{
    tCurrentContext = context;
}

void LMGraphicsContext::saveGraphicsState()
{
    if (LMGraphicsContext* context = currentContext())
        context->saveState();
}

void LMGraphicsContext::restoreGraphicsState()
{
    if (LMGraphicsContext* context = currentContext())
        context->restoreState();
}

LMRef<LMGraphicsContext> LMGraphicsContext::contextWithPixels(uint32_t* pixels, int32_t width, int32_t height,
                                                              size_t rowBytes, bool flipped)
{
    // A row needs four bytes a pixel, so a width of 10 takes at least 40. The size_t product
    // cannot overflow as an int32_t one could.
    if (!pixels || width <= 0 || height <= 0 || rowBytes < size_t(width) * 4)
        return nullptr;
    auto data = std::make_unique<Private>();
    data->image = std::make_unique<QImage>(reinterpret_cast<uchar*>(pixels), width, height,
                                           static_cast<qsizetype>(rowBytes), QImage::Format_ARGB32);
    data->flipped = flipped;
    data->height = static_cast<float>(height);
    if (!flipped) {
        data->base.translate(0, height);
        data->base.scale(1, -1);
    }
    return LMMake<LMGraphicsContext>(std::move(data));
}

// The previous context is copied, with a reference, before the body replaces it. Scopes must end
// in the reverse of the order they began, on the thread that made them, since each puts back what
// it found.
LMGraphicsContext::Scope::Scope(LMGraphicsContext* context) : mPrevious(tCurrentContext)
{
    tCurrentContext = context;
}

LMGraphicsContext::Scope::~Scope()
{
    tCurrentContext = std::move(mPrevious);
}

bool LMGraphicsContext::isFlipped() const
{
    return d->flipped;
}

void LMGraphicsContext::saveState()
{
    // paint() makes the painter if need be, so there is always one to hold the saved state.
    d->paint().save();
}

void LMGraphicsContext::restoreState()
{
    // Does not go through paint(): without a painter nothing has been saved, and opening one just
    // to restore it would be pointless.
    QPainter* painter = d->borrowed ? d->borrowed : d->painter.get();
    if (painter) {
        painter->restore();
        // fillRect() and strokeRect() read the stored fill, not the brush, so it has to follow the
        // brush that restore() brought back.
        d->fill = painter->brush().color();
    }
}

void LMGraphicsContext::setFillColor(const LMColor* color)
{
    // Kept in two places: the stored colour serves the rectangle fills and any later painter,
    // while the brush carries it through save and restore.
    d->fill = LMQColorOf(color);
    d->paint().setBrush(d->fill);
}

void LMGraphicsContext::setStrokeColor(const LMColor* color)
{
    d->stroke = LMQColorOf(color);
}

void LMGraphicsContext::setCompositingOperation(LMCompositingOperation operation)
{
    d->operation = operation;
    d->paint().setCompositionMode(LMCompositionModeFor(operation));
}

LMCompositingOperation LMGraphicsContext::compositingOperation() const
{
    return d->operation;
}

// Held by the painter alone, like the clip, translate() and scale(), so these last only until
// flushGraphics().
void LMGraphicsContext::setShouldAntialias(bool antialias)
{
    d->paint().setRenderHint(QPainter::Antialiasing, antialias);
}

void LMGraphicsContext::translate(float dx, float dy)
{
    d->paint().translate(dx, dy);
}

void LMGraphicsContext::scale(float sx, float sy)
{
    d->paint().scale(sx, sy);
}

void LMGraphicsContext::clipToRect(LMRect rect)
{
    d->paint().setClipRect(qRectOf(rect), Qt::IntersectClip);
}

void LMGraphicsContext::fillRect(LMRect rect)
{
    if (LMIsEmptyRect(rect))
        return;
    QPainter& painter = d->paint();
    painter.fillRect(qRectOf(rect), d->fill);
}

void LMGraphicsContext::strokeRect(LMRect rect, float lineWidth)
{
    // Written as a negation so that a NaN width is turned away too.
    if (LMIsEmptyRect(rect) || !(lineWidth > 0))
        return;
    // A frame inside the rectangle, as the framework draws it.
    const float w = std::min({lineWidth, rect.size.width / 2, rect.size.height / 2});
    // The width is capped at half the shorter side: a 10 by 4 rectangle with a lineWidth of 3 gets
    // bars 2 high, which fill it, and side bars of height 0.
    QPainter& painter = d->paint();
    QColor colour = d->fill;
    painter.fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, w), colour);
    painter.fillRect(QRectF(rect.origin.x, LMMaxY(rect) - w, rect.size.width, w), colour);
    // The sides start below the first bar and are 2 * w shorter, so no corner is painted twice,
    // which would show with a translucent colour.
    painter.fillRect(QRectF(rect.origin.x, rect.origin.y + w, w, rect.size.height - 2 * w), colour);
    painter.fillRect(QRectF(LMMaxX(rect) - w, rect.origin.y + w, w, rect.size.height - 2 * w), colour);
}

void LMGraphicsContext::strokeLine(LMPoint from, LMPoint to, float lineWidth)
{
    QPainter& painter = d->paint();
    painter.save();
    painter.setPen(QPen(d->stroke, lineWidth));
    painter.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
    painter.restore();
}

void LMGraphicsContext::drawPixels(const uint32_t* pixels, int32_t width, int32_t height, size_t rowBytes,
                                   LMRect source, LMRect destination, LMCompositingOperation operation, float fraction)
{
    if (!pixels || width <= 0 || height <= 0 || rowBytes < size_t(width) * 4 || LMIsEmptyRect(destination))
        return;
    const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, static_cast<qsizetype>(rowBytes),
                       QImage::Format_ARGB32);
    QRectF from = LMIsEmptyRect(source) ? QRectF(0, 0, width, height) : qRectOf(source);
    QPainter& painter = d->paint();
    painter.save();
    painter.setCompositionMode(LMCompositionModeFor(operation));
    // std::clamp would pass NaN through, so it is drawn as fully transparent instead.
    painter.setOpacity(std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0f, 1.0f));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (d->flipped) {
        painter.drawImage(qRectOf(destination), image, from);
    } else {
        // Upright in y-up coordinates: draw the top row at the top.
        painter.translate(destination.origin.x, LMMaxY(destination));
        // Row 0 lands on the destination's upper edge: for y = 20 and height 30 the origin moves
        // to 50, the top row is drawn at 50 and the last ends at 20.
        painter.scale(1, -1);
        painter.drawImage(QRectF(0, 0, destination.size.width, destination.size.height), image, from);
    }
    painter.restore();
}

void LMGraphicsContext::flushGraphics()
{
    d->suspend();
}

void LMRectFill(LMRect rect)
{
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->fillRect(rect);
}

void LMRectFillUsingOperation(LMRect rect, LMCompositingOperation operation)
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    // Only the operation is put back; fillRect() changes no other state.
    LMCompositingOperation saved = context->compositingOperation();
    context->setCompositingOperation(operation);
    context->fillRect(rect);
    context->setCompositingOperation(saved);
}

void LMFrameRect(LMRect rect)
{
    LMFrameRectWithWidth(rect, 1.0f);
}

void LMFrameRectWithWidth(LMRect rect, float width)
{
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->strokeRect(rect, width);
}

void LMRectClip(LMRect rect)
{
    if (LMGraphicsContext* context = LMGraphicsContext::currentContext())
        context->clipToRect(rect);
}

QColor LMQColorOf(const LMColor* color)
{
    // No colour counts as fully transparent, so a source-over fill with it leaves the pixels as
    // they were.
    if (!color)
        return QColor(0, 0, 0, 0);
    float red = 0, green = 0, blue = 0, alpha = 0;
    color->getRed(&red, &green, &blue, &alpha);
    return QColor::fromRgbF(red, green, blue, alpha);
}
