/*
 * Measures and draws text with the font, size, face and mode stored in a port. Text bytes are
 * first turned into a QString, and the port's settings into a QFont, which Qt's metrics and
 * painter then use. Drawing and measuring calls need both a current port and a ready text system,
 * and get them through textPortOrFail; the setters need only the port. Drawing starts at the pen,
 * on the baseline, and moves the pen along by the width of the text, so successive calls continue
 * the line.
 */
#include "platform/gfx/InkText.h"

#include "platform/flint/FLTextEncoding.h"
#include "platform/gfx/internal/FontCatalog.h"
#include "platform/gfx/internal/PixelImage.h"
#include "platform/gfx/internal/PortRecord.h"
#include "platform/gfx/InkPort.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegion>
#include <QString>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Stands in when a port's text size is zero or negative.
constexpr std::int16_t kDefaultTextSize = 12;

// Text bytes as characters: UTF-8, or Halcyon Roman when they are not UTF-8.
QString textFromBytes(const void* bytes, std::size_t length) {
    const auto* text = static_cast<const char*>(bytes);
    ByteCount written = 0;
    // Leaves room for three UTF-8 bytes per input byte; the extra one keeps the buffer from being
    // empty when length is 0. Four bytes of text get 13.
    std::vector<char> utf8(length * 3 + 1);
    // The second conversion runs only when the first fails. If both fail, the result is an empty
    // string.
    if (FLConvertTextToUTF8(kTextEncodingUTF8, text, length, utf8.data(), utf8.size(), &written) != noErr &&
        FLConvertTextToUTF8(kTextEncodingHalcyonRoman, text, length, utf8.data(), utf8.size(), &written) != noErr)
        written = 0;
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(written));
}

QFont portFont(const OpaqueGrafPort& port) {
    const std::int16_t size = port.textSize > 0 ? port.textSize : kDefaultTextSize;
    return gfx_internal::fontFor(gfx_internal::familyForFontNumber(port.textFont), size, port.textFace);
}

// A coordinate or width held at the ends of the 16-bit range instead of
// wrapping round to the other end.
std::int16_t saturated(double value) {
    // Written as a negated comparison so that NaN also ends here and never reaches lround.
    if (!(value > -32768.0))
        return -32768;
    return value < 32767.0 ? static_cast<std::int16_t>(std::lround(value)) : std::int16_t{32767};
}

std::int16_t roundedWidth(const QString& text, const OpaqueGrafPort& port) {
    return saturated(QFontMetricsF(portFont(port)).horizontalAdvance(text));
}

// The current port when text can be used on this thread, else null with
// QDError set.
CGrafPtr textPortOrFail() {
    CGrafPtr port = gfx_internal::currentPortOrFail();
    return port && gfx_internal::textReady() ? port : nullptr;
}

void drawInPort(const QString& text) {
    CGrafPtr port = textPortOrFail();
    if (!port)
        return;
    const QFont font = portFont(*port);
    const double advance = QFontMetricsF(font).horizontalAdvance(text);
    QImage image = gfx_internal::imageOverPixMap(**port->portPixMap);
    if (!image.isNull()) {
        const Rect& bounds = port->portBounds;
        QPainter painter(&image);
        painter.setClipRegion(gfx_internal::imageRegionOf(port->clipRegion, bounds));
        painter.setFont(font);
        // Only srcCopy paints the background behind the text; with other modes just the glyphs are
        // drawn. The box runs from the ascent above the baseline to the descent below it: baseline
        // 40, ascent 11 and descent 3 fill from 29 to 43.
        if (port->textMode == srcCopy) {
            const QFontMetricsF metrics(font);
            const QRectF box(port->pen.h - bounds.left, port->pen.v - bounds.top - metrics.ascent(), advance,
                             metrics.ascent() + metrics.descent());
            painter.fillRect(box, QColor(port->backColor.red >> 8, port->backColor.green >> 8, port->backColor.blue >> 8));
        }
        painter.setPen(QColor(port->foreColor.red >> 8, port->foreColor.green >> 8, port->foreColor.blue >> 8));
        // With a point, drawText takes the baseline's left end, not the top left corner, which is
        // why the pen position needs no ascent added.
        painter.drawText(QPointF(port->pen.h - bounds.left, port->pen.v - bounds.top), text);
    }
    // The pen moves even when there is no image to draw on. A text 30.4 wide drawn from h 100
    // leaves the pen at 130.
    port->pen.h = saturated(port->pen.h + std::round(advance));
}

} // namespace

void TextFont(std::int16_t font) {
    // The number is only stored. portFont looks up the font anew at each use, so font, size and
    // face can be set in any order.
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->textFont = font;
}

void TextSize(std::int16_t size) {
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->textSize = size;
}

void TextFace(Style face) {
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->textFace = face;
}

void TextMode(std::int16_t mode) {
    if (CGrafPtr port = gfx_internal::currentPortOrFail())
        port->textMode = mode;
}

std::int16_t GetPortTextMode(CGrafPtr port) {
    return port ? port->textMode : srcOr;
}

std::int16_t GetPortTextFont(CGrafPtr port) {
    return port ? port->textFont : 0;
}

std::int16_t GetPortTextSize(CGrafPtr port) {
    // This is the stored value, so it can be 0 while text is drawn at the default size.
    return port ? port->textSize : 0;
}

Style GetPortTextFace(CGrafPtr port) {
    return port ? port->textFace : normal;
}

// Names here are Pascal strings: the first byte is the length and the characters follow without a
// terminator. A null name gives font number 0.
void GetFNum(ConstStringPtr name, std::int16_t* familyID) {
    if (!familyID)
        return;
    *familyID = name ? FontNumberForFamily(std::string(reinterpret_cast<const char*>(name + 1), name[0])) : 0;
}

void GetFontName(std::int16_t familyID, StringPtr name) {
    if (!name)
        return;
    const std::string family = FamilyForFontNumber(familyID);
    // One length byte can count to 255 at most, so a longer name is cut. The caller's buffer must
    // hold the length byte as well as the characters, up to 256 bytes.
    const std::size_t length = family.size() < 255 ? family.size() : 255;
    name[0] = static_cast<unsigned char>(length);
    std::memcpy(name + 1, family.data(), length);
}

std::int16_t FontNumberForFamily(const std::string& family) {
    // Until text can be used, each name maps to 0 and, in the function below, each number to an
    // empty name.
    return gfx_internal::textReady() ? gfx_internal::fontNumberForFamily(family) : 0;
}

std::string FamilyForFontNumber(std::int16_t familyID) {
    return gfx_internal::textReady() ? gfx_internal::familyForFontNumber(familyID) : std::string();
}

std::int16_t StringWidth(ConstStringPtr s) {
    CGrafPtr port = textPortOrFail();
    if (!port || !s)
        return 0;
    return roundedWidth(textFromBytes(s + 1, s[0]), *port);
}

std::int16_t TextWidth(const void* textBuf, std::int16_t firstByte, std::int16_t byteCount) {
    CGrafPtr port = textPortOrFail();
    // An unusable argument or an empty range measures as 0.
    if (!port || !textBuf || byteCount <= 0 || firstByte < 0)
        return 0;
    return roundedWidth(textFromBytes(static_cast<const char*>(textBuf) + firstByte, byteCount), *port);
}

void GetFontInfo(FontInfo* info) {
    // Asked for before info is checked, so a missing port is recorded even when info is null.
    CGrafPtr port = textPortOrFail();
    if (!info)
        return;
    *info = FontInfo{};
    if (!port)
        return;
    const QFontMetricsF metrics(portFont(*port));
    // Ascent, descent and widest character are rounded up so that fractions are not cut off, 11.2
    // becoming 12; leading goes to the nearest whole number.
    info->ascent = static_cast<std::int16_t>(std::ceil(metrics.ascent()));
    info->descent = static_cast<std::int16_t>(std::ceil(metrics.descent()));
    info->widMax = static_cast<std::int16_t>(std::ceil(metrics.maxWidth()));
    info->leading = static_cast<std::int16_t>(std::lround(metrics.leading()));
}

// Measures a run of text glyph by glyph. Each array that is passed must have byteCount entries, as
// results are stored per byte and not per character; null outputs are skipped. yMax and yMin cover
// the whole run and are both 0 when no glyph has an outline.
OSErr OutlineMetrics(std::int16_t byteCount, const void* textPtr, Point numer, Point denom, std::int16_t* yMax,
                     std::int16_t* yMin, Fixed* awArray, Fixed* lsbArray, Rect* boundsArray) {
    CGrafPtr port = textPortOrFail();
    if (!port)
        return QDError();
    // Zero in denom would divide by zero below, and zero in numer is refused too. This error is
    // returned without being stored for QDError.
    if (!textPtr || byteCount < 0 || numer.v == 0 || numer.h == 0 || denom.v == 0 || denom.h == 0)
        return paramErr;
    const double scaleV = static_cast<double>(numer.v) / denom.v;
    const double scaleH = static_cast<double>(numer.h) / denom.h;
    const auto* bytes = static_cast<const unsigned char*>(textPtr);
    QRawFont raw = QRawFont::fromFont(portFont(*port));
    double top = 0, bottom = 0;
    // The first glyph with a box replaces the starting zeros instead of being compared with them.
    // A lone quote mark whose lower edge is 5 above the baseline thus gives yMin 5, not 0.
    bool any = false;
    for (int i = 0; i < byteCount;) {
        // One character per lead byte; the bytes that follow it share its metrics.
        int length = 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so C3 A9 is taken as one of
        // length 2. The check against byteCount stops a character cut short at the end of the
        // text.
        if (bytes[i] >= 0xC0)
            while (i + length < byteCount && (bytes[i + length] & 0xC0) == 0x80)
                ++length;
        // Each character is converted by itself, so a stray byte that is not UTF-8 falls back to
        // Halcyon Roman without affecting its neighbours.
        const QString character = textFromBytes(bytes + i, length);
        const QList<quint32> glyphs = raw.glyphIndexesForString(character);
        QRectF box;
        double advance = 0;
        // Where a character yields several glyphs, only the first is measured.
        if (!glyphs.isEmpty()) {
            box = raw.boundingRect(glyphs.front());
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            advance = advances.isEmpty() ? 0 : advances.front().x();
        }
        // Qt measures y downwards; outline metrics measure it up from the baseline.
        const double glyphTop = -box.top() * scaleV;
        // A box from -9 to 2 in Qt's terms has its top at 9 and its bottom at -2 here, at scale 1.
        const double glyphBottom = -box.bottom() * scaleV;
        // A glyph without an outline, such as a space, has no valid box and must not pull the
        // extremes towards 0.
        if (box.isValid()) {
            top = any ? std::max(top, glyphTop) : glyphTop;
            bottom = any ? std::min(bottom, glyphBottom) : glyphBottom;
            any = true;
        }
        for (int k = 0; k < length; ++k) {
            const bool lead = k == 0;
            // Fixed has 16 fraction bits, hence the factor 65536: an advance of 7.5 is stored as
            // 491520. Following bytes get 0, so adding up the array counts each character once.
            if (awArray)
                awArray[i + k] = lead ? static_cast<Fixed>(std::lround(advance * scaleH * 65536.0)) : 0;
            if (lsbArray)
                lsbArray[i + k] = lead ? static_cast<Fixed>(std::lround(box.left() * scaleH * 65536.0)) : 0;
            if (boundsArray) {
                Rect r{};
                // Rounding goes outwards on each side so the rectangle encloses the glyph. It
                // keeps Qt's downward y, so a top above the baseline is negative, unlike yMax.
                if (lead && box.isValid())
                    SetRect(&r, static_cast<std::int16_t>(std::floor(box.left() * scaleH)),
                            static_cast<std::int16_t>(std::floor(box.top() * scaleV)),
                            static_cast<std::int16_t>(std::ceil(box.right() * scaleH)),
                            static_cast<std::int16_t>(std::ceil(box.bottom() * scaleV)));
                boundsArray[i + k] = r;
            }
        }
        i += length;
    }
    if (yMax)
        *yMax = static_cast<std::int16_t>(std::ceil(top));
    if (yMin)
        *yMin = static_cast<std::int16_t>(std::floor(bottom));
    return noErr;
}

void DrawString(ConstStringPtr s) {
    if (!s) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    drawInPort(textFromBytes(s + 1, s[0]));
}

void DrawText(const void* textBuf, std::int16_t firstByte, std::int16_t byteCount) {
    // A count of 0 is accepted: it draws nothing and leaves the pen in place.
    if (!textBuf || firstByte < 0 || byteCount < 0) {
        gfx_internal::setDrawingError(paramErr);
        return;
    }
    drawInPort(textFromBytes(static_cast<const char*>(textBuf) + firstByte, byteCount));
}

ScriptCode FontToScript(std::int16_t) {
    // The font number plays no part; the answer is the same for every font.
    return smUnicodeScript;
}

std::int16_t CharacterByteType(const char* textBuf, std::int16_t textOffset, ScriptCode) {
    // The offset is not checked against the text's length, so the caller must keep it inside. For
    // C3 A9, offset 0 gives smFirstByte and offset 1 smLastByte.
    if (!textBuf || textOffset < 0)
        return smSingleByte;
    const auto byte = static_cast<unsigned char>(textBuf[textOffset]);
    if (byte < 0x80)
        return smSingleByte;
    if (byte >= 0xC0)
        return smFirstByte;
    // A continuation byte. Telling a middle byte from the last one would mean
    // reading past the offset, which the caller may not own.
    return smLastByte;
}
