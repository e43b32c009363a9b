/*
 * Measures and draws UTF-8 text through Qt with a font, colour and alignment. Both drawing
 * functions pass through drawUpright, which needs a current graphics context and does nothing
 * without one; measuring needs none. Drawing at a point measures the text first and uses that size
 * as its rectangle.
 */
#include "platform/loom/views/LMStringDrawing.h"

#include "platform/loom/views/internal/FontPrivate.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPalette>

#include <cmath>

namespace {

QString drawnText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::Alignment horizontalAlignment(LMTextAlignment alignment)
{
    switch (alignment) {
    case LMRightTextAlignment: return Qt::AlignRight;
    case LMCenterTextAlignment: return Qt::AlignHCenter;
    case LMJustifiedTextAlignment: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
    }
}

QColor colourOf(const LMStringAttributes& attributes)
{
    // Without a colour of its own the text takes the palette's active window text colour, even in
    // an inactive window.
    if (attributes.foregroundColor)
        return LMQColorOf(attributes.foregroundColor.get());
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// Draws the text upright into the device rectangle that the context's
// rectangle covers.
void drawUpright(std::string_view text, LMRect rect, const LMStringAttributes& attributes, int flags, bool clip)
{
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context || text.empty())
        return;
    QPainter& painter = context->privateData()->paint();
    // Mapped before the transform is reset: a flipping transform would mirror the glyphs, so only
    // the rectangle goes through it. If y becomes 100 - y, a rectangle from 20 to 30 lands at 70
    // to 80. The font size isn't scaled along.
    const QRectF place =
        painter.transform().mapRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
    painter.save();
    painter.resetTransform();
    painter.setPen(colourOf(attributes));
    painter.setFont(LMQFontOf(attributes.font.get()));
    if (clip)
        painter.setClipRect(place, Qt::IntersectClip);
    painter.drawText(place, flags, drawnText(text));
    painter.restore();
}

} // namespace

LMSize LMStringSize(std::string_view text, const LMStringAttributes& attributes)
{
    // The huge box leaves room for lines of ordinary length without wrapping. Empty text still
    // gets the height of one line.
    QFontMetricsF metrics(LMQFontOf(attributes.font.get()));
    const QRectF box = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, drawnText(text));
    const float height = text.empty() ? static_cast<float>(metrics.lineSpacing()) : static_cast<float>(box.height());
    return LMMakeSize(static_cast<float>(box.width()), height);
}

void LMStringDrawAtPoint(std::string_view text, LMPoint point, const LMStringAttributes& attributes)
{
    const LMSize size = LMStringSize(text, attributes);
    drawUpright(text, LMRect{point, LMMakeSize(size.width + 1, size.height)}, attributes,
                Qt::AlignLeft | Qt::AlignTop, false);
}

void LMStringDrawInRect(std::string_view text, LMRect rect, const LMStringAttributes& attributes)
{
    drawUpright(text, rect, attributes, horizontalAlignment(attributes.alignment) | Qt::AlignTop | Qt::TextWordWrap,
                true);
}
