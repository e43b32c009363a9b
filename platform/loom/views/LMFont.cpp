/*
 * Describes fonts by family, size, bold and italic, and measures text with them through Qt. The
 * factories settle the name and size before constructing a font; the metric methods then build a
 * fresh QFont through LMQFontOf on every call, so they need a running QApplication. The font
 * manager changes traits by making a new font and leaves the one it was given untouched.
 */
#include "platform/loom/views/LMFont.h"

#include "platform/loom/views/internal/FontPrivate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <functional>

namespace {

struct StyleName {
    std::string_view suffix;
    bool bold;
    bool italic;
};

// Suffixes are compared whole and case-sensitively, so the order of the rows doesn't matter.
// Roman, Regular and Medium set no trait, but listing them gets them stripped from the family
// name.
constexpr std::array<StyleName, 8> kStyles{{
    {"Bold", true, false},
    {"Italic", false, true},
    {"Oblique", false, true},
    {"BoldItalic", true, true},
    {"BoldOblique", true, true},
    {"Roman", false, false},
    {"Regular", false, false},
    {"Medium", false, false},
}};

constexpr std::string_view kSystemFamily = "System";

} // namespace

// A null font gives the application's font at the system size. The system family is a placeholder
// that Qt never sees: the application font's family stays in place for it.
QFont LMQFontOf(const LMFont* font)
{
    QFont result = QApplication::font();
    float size = LMFont::systemFontSize();
    if (font) {
        if (font->familyName() != kSystemFamily)
            result.setFamily(QString::fromStdString(font->familyName()));
        size = font->pointSize();
        result.setBold(font->isBold());
        result.setItalic(font->isItalic());
    }
    // Qt takes whole pixel sizes above zero, so 12.5 is measured as 13 and 0.3 as 1, while
    // pointSize() keeps the fraction.
    result.setPixelSize(std::clamp(static_cast<int>(std::lround(size)), 1, 16384));
    return result;
}

LMFont::LMFont(std::string family, float size, bool bold, bool italic)
    : mFamily(std::move(family)), mSize(size), mBold(bold), mItalic(italic)
{
    // The name is rebuilt from the traits, not kept as requested: "Times-Oblique" becomes
    // "Times-Italic" and "Times-Medium" becomes "Times".
    mName = mFamily;
    if (bold || italic)
        mName += std::string("-") + (bold ? "Bold" : "") + (italic ? "Italic" : "");
}

LMRef<LMFont> LMFont::fontWithName(std::string_view name, float size)
{
    if (name.empty() || std::isnan(size))
        return nullptr;
    if (size <= 0)
        size = systemFontSize();
    std::string_view family = name;
    bool bold = false, italic = false;
    // Only the text after the last dash can be a style, and a leading dash never splits, which
    // keeps the family from being empty. An unknown suffix stays in the family: "Foo-Bar" is
    // looked up whole.
    if (const size_t dash = name.rfind('-'); dash != std::string_view::npos && dash > 0) {
        const std::string_view suffix = name.substr(dash + 1);
        for (const StyleName& style : kStyles) {
            if (suffix == style.suffix) {
                family = name.substr(0, dash);
                bold = style.bold;
                italic = style.italic;
                break;
            }
        }
    }
    return LMMake<LMFont>(std::string(family), size, bold, italic);
}

LMRef<LMFont> LMFont::systemFontOfSize(float size)
{
    return LMMake<LMFont>(std::string(kSystemFamily), size > 0 ? size : systemFontSize(), false, false);
}

LMRef<LMFont> LMFont::boldSystemFontOfSize(float size)
{
    return LMMake<LMFont>(std::string(kSystemFamily), size > 0 ? size : systemFontSize(), true, false);
}

// Lets Qt lay out the text and reads back which font it chose for the first character, so a
// fallback font shows up when the requested family lacks the glyph.
LMRef<LMFont> LMFont::fontForFirstCharacter(std::string_view text, const LMFont* font)
{
    const float size = font ? font->pointSize() : systemFontSize();
    LMRef<LMFont> base = font ? LMMake<LMFont>(font->familyName(), size, font->isBold(), font->isItalic())
                              : systemFontOfSize(size);
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (all.isEmpty())
        return base;
    QTextLayout layout(all, LMQFontOf(base.get()));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // A character outside the basic plane takes two UTF-16 units, and both must be in the range
    // asked for.
    const int firstLength = all.at(0).isHighSurrogate() && all.size() > 1 ? 2 : 1;
    const QList<QGlyphRun> runs = layout.glyphRuns(0, firstLength);
    if (runs.isEmpty())
        return base;
    const QRawFont raw = runs.first().rawFont();
    const QFont requested = LMQFontOf(base.get());
    // Compare with the family Qt resolved, since the requested name may be the placeholder or a
    // family that isn't installed.
    if (raw.familyName() == QFontInfo(requested).family())
        return base;
    return LMMake<LMFont>(raw.familyName().toStdString(), size, raw.weight() >= QFont::Bold,
                          raw.style() != QFont::StyleNormal);
}

float LMFont::defaultLineHeightForFont() const
{
    return static_cast<float>(QFontMetricsF(LMQFontOf(this)).lineSpacing());
}

float LMFont::ascender() const
{
    return static_cast<float>(QFontMetricsF(LMQFontOf(this)).ascent());
}

float LMFont::widthOfString(std::string_view text) const
{
    return static_cast<float>(QFontMetricsF(LMQFontOf(this))
                                  .horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

std::string LMFont::description() const
{
    return mName + " " + std::to_string(mSize) + " pt";
}

bool LMFont::isEqual(const LMObject* other) const
{
    auto* font = LMCast<LMFont>(other);
    return font && font->mFamily == mFamily && font->mSize == mSize && font->mBold == mBold && font->mItalic == mItalic;
}

size_t LMFont::hash() const
{
    // Equal fonts hash alike because the name derives from the family and traits that isEqual
    // compares.
    return std::hash<std::string>()(mName) ^ std::hash<float>()(mSize);
}

LMFontManager& LMFontManager::sharedFontManager()
{
    static LMFontManager manager;
    return manager;
}

uint32_t LMFontManager::traitsOfFont(const LMFont* font) const
{
    if (!font)
        return 0;
    return (font->isBold() ? uint32_t{LMBoldFontMask} : 0u) | (font->isItalic() ? uint32_t{LMItalicFontMask} : 0u);
}

LMRef<LMFont> LMFontManager::convertFont(const LMFont* font, uint32_t trait) const
{
    if (!font)
        return nullptr;
    bool bold = font->isBold(), italic = font->isItalic();
    if (trait & LMBoldFontMask)
        bold = true;
    // The removing masks are tested after the adding ones, so they win when a caller passes both.
    if (trait & LMUnboldFontMask)
        bold = false;
    if (trait & LMItalicFontMask)
        italic = true;
    if (trait & LMUnitalicFontMask)
        italic = false;
    return LMMake<LMFont>(font->familyName(), font->pointSize(), bold, italic);
}
