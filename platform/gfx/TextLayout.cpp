/*
 * Measures, wraps and draws UTF-16 text with Qt's text layout. Wrapped text is broken by layOut,
 * which both the measuring and the rectangle-drawing functions call, so a measured height agrees
 * with what is drawn at the same width. TextLineRanges runs a layout of its own because its
 * results must be positions in the caller's text. Drawing on 32-bit pixels goes through a clear
 * premultiplied scratch image that compositeOver merges into the straight-alpha destination. The
 * drawing functions report through setDrawingError, while the measuring ones answer zero or an
 * empty list when the text system isn't ready.
 */
#include "platform/gfx/TextLayout.h"

#include "platform/gfx/internal/FontCatalog.h"
#include "platform/gfx/internal/PixelImage.h"
#include "platform/gfx/internal/PortRecord.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Stands in for a width that isn't finite, in layOut and in TextLineRanges.
constexpr qreal kUnboundedWidth = 1.0e6;

// Copies the characters, so the string doesn't depend on the view's memory afterwards. The cast
// relies on QChar being one UTF-16 unit, as char16_t is.
QString qText(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Measuring and drawing both take their font from here, which keeps measured sizes true to the
// drawn text.
QFont layoutFont(const TextAttributes& attributes) {
    return gfx_internal::fontFor(attributes.fontName, attributes.pointSize, 0);
}

// Lays the text out in lines no wider than width (unbounded when width is
// infinite), line ends breaking lines. Answers the total height.
qreal layOut(QTextLayout& layout, const QString& text, const TextAttributes& attributes, qreal width) {
    QString prepared = text;
    // The pair has to go first. Replaced singly, CR and LF would each become a separator, and
    // "a\r\nb" would lay out as three lines instead of two. Shrinking the pair to one character
    // shifts later positions, so line positions from this layout aren't positions in the caller's
    // text.
    prepared.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    prepared.replace(QChar('\n'), QChar::LineSeparator);
    prepared.replace(QChar('\r'), QChar::LineSeparator);
    layout.setText(prepared);
    layout.setFont(layoutFont(attributes));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(attributes.centered ? Qt::AlignHCenter : Qt::AlignLeft);
    layout.setTextOption(option);
    // Keeps the shaped glyphs after endLayout, when callers go on to read the lines or draw them.
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Has to precede the height read below, so that the font's leading counts in the distance
        // to the next line.
        line.setLeadingIncluded(true);
        // A line is laid out only once it has a width; "unbounded" is a
        // width no text reaches.
        line.setLineWidth(std::isfinite(width) ? width : kUnboundedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Source-over of a premultiplied scratch image onto straight-alpha pixels at
// area; pixels the scratch leaves clear keep their colour even at alpha 0.
void compositeOver(const QImage& scratch, const QRect& area, std::uint32_t* pixels, std::ptrdiff_t rowBytes) {
    for (int row = 0; row < area.height(); ++row) {
        const auto* from = reinterpret_cast<const QRgb*>(scratch.constScanLine(row));
        // Rows are stepped in bytes, because rowBytes may include padding, and the column is then
        // added in pixels.
        auto* to = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(pixels) +
                                                    (area.y() + row) * rowBytes) + area.x();
        for (int column = 0; column < area.width(); ++column) {
            const QRgb source = from[column];
            const int sourceAlpha = qAlpha(source);
            if (sourceAlpha == 0)
                continue;
            // Source over destination in straight alpha; the source's
            // components are premultiplied already.
            const std::uint32_t destination = to[column];
            const int destinationAlpha = static_cast<int>(destination >> 24);
            const int keep = destinationAlpha * (255 - sourceAlpha);     // destination weight, x255
            // Above zero, since clear source pixels were skipped, so blend can divide by it. The
            // largest sums in blend, about 33 million, fit an int.
            const int alpha255 = sourceAlpha * 255 + keep;               // result alpha, x255
            // Adds both colours at the same weight and divides by the result's alpha, which
            // returns to straight colour. Half-covering red (alpha 128, premultiplied red 128)
            // over opaque black has keep 32385 and alpha255 65025, giving 0xFF800000. Over a fully
            // clear pixel keep is 0 and alpha255 is 32640, so red comes back as 255 and the result
            // is 0x80FF0000. The clamp catches rounding past 255.
            auto blend = [&](int premultipliedSource, int straightDestination) {
                return static_cast<std::uint32_t>(
                    std::clamp((premultipliedSource * 255 * 255 + straightDestination * keep + alpha255 / 2) / alpha255,
                               0, 255));
            };
            const std::uint32_t red = blend(qRed(source), static_cast<int>((destination >> 16) & 0xFF));
            const std::uint32_t green = blend(qGreen(source), static_cast<int>((destination >> 8) & 0xFF));
            const std::uint32_t blue = blend(qBlue(source), static_cast<int>(destination & 0xFF));
            const std::uint32_t alpha = static_cast<std::uint32_t>((alpha255 + 127) / 255);
            to[column] = alpha << 24 | red << 16 | green << 8 | blue;
        }
    }
}

} // namespace

bool TextFontExists(const std::string& fontName) {
    return gfx_internal::textReady() && gfx_internal::familyInstalled(fontName);
}

TextSize2D TextMeasure(std::u16string_view text, const TextAttributes& attributes) {
    if (!gfx_internal::textReady())
        return TextSize2D{0, 0};
    QTextLayout layout;
    const qreal height = layOut(layout, qText(text), attributes, std::numeric_limits<qreal>::infinity());
    // The widest line's own extent is taken, not the line width set in layOut, which here is the
    // unbounded one.
    qreal width = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        width = std::max(width, layout.lineAt(i).naturalTextWidth());
    return TextSize2D{static_cast<float>(width), static_cast<float>(height)};
}

// Empty text has no height here, though TextMeasure passes it on to the layout.
float TextHeightForWidth(std::u16string_view text, const TextAttributes& attributes, float width) {
    if (text.empty() || !gfx_internal::textReady())
        return 0;
    QTextLayout layout;
    return static_cast<float>(layOut(layout, qText(text), attributes, width));
}

float TextWidthOfLine(std::u16string_view text, const TextAttributes& attributes) {
    if (!gfx_internal::textReady())
        return 0;
    QString line = qText(text);
    return static_cast<float>(QFontMetricsF(layoutFont(attributes)).horizontalAdvance(line));
}

std::size_t TextLineBreakBefore(std::u16string_view text, std::size_t index, std::size_t start, std::size_t length) {
    // The index must lie strictly inside the range and within the text. Zero can mean "no break"
    // because a real answer is greater than start.
    if (index >= text.size() || index <= start || index >= start + length)
        return 0;
    // The text is cut after the range but kept from its beginning, so the finder's positions need
    // no shifting.
    const QString q = qText(text.substr(0, start + length));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, q);
    finder.setPosition(static_cast<qsizetype>(index));
    // An index already on a boundary is its own answer. In "one two three" with start 0, index 6
    // goes back to 4, the start of "two", and index 4 stays. With start 4, index 6 also finds 4,
    // but that isn't past start, so the result is 0.
    qsizetype position = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
    if (position <= static_cast<qsizetype>(start) || position < 0)
        return 0;
    return static_cast<std::size_t>(position);
}

std::vector<TextLineRange> TextLineRanges(std::u16string_view text, const TextAttributes& attributes, float width) {
    std::vector<TextLineRange> lines;
    if (text.empty() || !gfx_internal::textReady())
        return lines;
    // Line ends become line separators one for one, so that positions in
    // the layout are positions in the text (the return of a CR LF pair
    // takes no room).
    QString prepared = qText(text);
    // Going forward matters: when a CR is looked at, the LF after it is still unchanged and can be
    // recognised. "ab\r\ncd" becomes six characters again, with a zero-width space at 2 and a
    // separator at 3, and gives the ranges {0, 4} and {4, 2}.
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        if (prepared[i] == QChar('\n'))
            prepared[i] = QChar::LineSeparator;
        else if (prepared[i] == QChar('\r'))
            prepared[i] = i + 1 < prepared.size() && prepared[i + 1] == QChar('\n') ? QChar(0x200B)
                                                                                      : QChar(QChar::LineSeparator);
    }
    QTextLayout layout;
    layout.setText(prepared);
    layout.setFont(layoutFont(attributes));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less counts as unbounded too, whereas layOut tests only for a finite
        // one.
        line.setLineWidth(std::isfinite(width) && width > 0 ? width : kUnboundedWidth);
        lines.push_back(TextLineRange{static_cast<std::size_t>(line.textStart()),
                                      static_cast<std::size_t>(line.textLength())});
    }
    layout.endLayout();
    return lines;
}

void TextDrawInPixels(std::uint32_t* pixels, int pixelsWide, int pixelsHigh, std::ptrdiff_t rowBytes,
                      std::u16string_view text, const TextAttributes& attributes, float x, float y, float width,
                      float height) {
    // A row must have room for its pixels at four bytes each, which also refuses a negative
    // rowBytes.
    if (!pixels || pixelsWide <= 0 || pixelsHigh <= 0 || rowBytes < static_cast<std::ptrdiff_t>(pixelsWide) * 4) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    // Cleared before the early returns, so that having nothing to draw counts as success.
    gfx_internal::setDrawingError(noErr);
    if (text.empty() || !gfx_internal::textReady())
        return;
    QTextLayout layout;
    layOut(layout, qText(text), attributes, width);
    // Glyph edges are blended right only over premultiplied pixels: the text
    // is drawn on a clear scratch image of the rectangle, then composited
    // onto the straight-alpha pixels where the glyphs cover them, so pixels
    // the text leaves alone keep their colour even at alpha 0.
    const QRect area = QRectF(x, y, width, height).toAlignedRect().intersected(QRect(0, 0, pixelsWide, pixelsHigh));
    if (area.isEmpty())
        return;
    QImage scratch(area.size(), QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    {
        QPainter painter(&scratch);
        painter.setPen(QColor::fromRgbF(attributes.red, attributes.green, attributes.blue, attributes.alpha));
        painter.setClipRect(QRectF(x - area.x(), y - area.y(), width, height));
        layout.draw(&painter, QPointF(x - area.x(), y - area.y()));
    }
    compositeOver(scratch, area, pixels, rowBytes);
}

void TextDrawInWorld(GWorldPtr world, std::u16string_view text, const TextAttributes& attributes, float x, float y,
                     float width, float height) {
    PixMapHandle pm = world ? world->portPixMap : nullptr;
    if (!pm || !*pm || !(*pm)->baseAddr) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    const PixMap& pixMap = **pm;
    // Any depth other than 32 takes this branch. The painter is declared after the image, so it is
    // destroyed first and never outlives what it paints on.
    if (pixMap.pixelSize != 32) {
        // 16-bit pixels have no alpha to keep: the text is painted over them.
        QImage image = gfx_internal::imageOverPixMap(pixMap);
        gfx_internal::setDrawingError(image.isNull() ? paramErr : noErr);
        if (image.isNull() || text.empty() || !gfx_internal::textReady())
            return;
        QTextLayout layout;
        layOut(layout, qText(text), attributes, width);
        QPainter painter(&image);
        painter.setPen(QColor::fromRgbF(attributes.red, attributes.green, attributes.blue, attributes.alpha));
        painter.setClipRect(QRectF(x, y, width, height));
        layout.draw(&painter, QPointF(x, y));
        return;
    }
    // The mask removes the flag bits that a pixel map keeps in rowBytes above the byte count.
    TextDrawInPixels(reinterpret_cast<std::uint32_t*>(pixMap.baseAddr), pixMap.bounds.right - pixMap.bounds.left,
                     pixMap.bounds.bottom - pixMap.bounds.top, pixMap.rowBytes & kRowBytesCountMask, text,
                     attributes, x, y, width, height);
}

void TextDrawLineInWorld(GWorldPtr world, std::u16string_view text, const TextAttributes& attributes, float x, float y,
                         float angle, int alignment, float horizontalScale) {
    PixMapHandle pm = world ? world->portPixMap : nullptr;
    if (!pm || !*pm || !(*pm)->baseAddr || (*pm)->pixelSize != 32) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    gfx_internal::setDrawingError(noErr);
    if (text.empty() || !gfx_internal::textReady())
        return;
    const PixMap& pixMap = **pm;
    const int wide = pixMap.bounds.right - pixMap.bounds.left;
    const int high = pixMap.bounds.bottom - pixMap.bounds.top;
    if (wide <= 0 || high <= 0)
        return;
    const QFont font = layoutFont(attributes);
    const QString line = qText(text);
    const qreal width = QFontMetricsF(font).horizontalAdvance(line);
    const qreal start = alignment == 1 ? -width : alignment == 2 ? -width / 2 : 0;
    // The scratch image is as large as the world, so a turned line needs no bounding box worked
    // out.
    QImage scratch(wide, high, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    {
        QPainter painter(&scratch);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(attributes.red, attributes.green, attributes.blue, attributes.alpha));
        // The painter applies the last of these to the text first: it is scaled along its
        // baseline, then turned, then moved to (x, y). Scaling after the turn would slant the
        // letters.
        painter.translate(x, y);
        painter.rotate(-angle); // anticlockwise on the screen, whose axis points down
        painter.scale(horizontalScale, 1);
        painter.drawText(QPointF(start, 0), line);
    }
    compositeOver(scratch, QRect(0, 0, wide, high), reinterpret_cast<std::uint32_t*>(pixMap.baseAddr),
                  pixMap.rowBytes & kRowBytesCountMask);
}
