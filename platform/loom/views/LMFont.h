#pragma once
// Fonts by name and size, and the font manager's trait conversions. A name
// is a family with an optional style after the last "-" ("Helvetica-Bold",
// "Times-BoldItalic"); a family the machine lacks is drawn in fontconfig's
// match for it. Sizes are in points (a point is a pixel).
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <string>
#include <string_view>

enum LMFontTraitMask : uint32_t {
    LMItalicFontMask = 0x1,
    LMBoldFontMask = 0x2,
    LMUnboldFontMask = 0x4,
    LMUnitalicFontMask = 0x1000000,
};

class LMFont : public LMObject {
public:
    // nil for an empty name or a size that is not a number; a size of 0 or
    // below is the system font size.
    static LMRef<LMFont> fontWithName(std::string_view name, float size);
    static LMRef<LMFont> systemFontOfSize(float size);
    static LMRef<LMFont> boldSystemFontOfSize(float size);
    static float systemFontSize() { return 13.0f; }
    static float smallSystemFontSize() { return 11.0f; }

    // The name as given, with its style ("Helvetica-Bold"); the system
    // font's name is "System" ("System-Bold").
    const std::string& fontName() const noexcept { return mName; }
    const std::string& familyName() const noexcept { return mFamily; }
    float pointSize() const noexcept { return mSize; }
    bool isBold() const noexcept { return mBold; }
    bool isItalic() const noexcept { return mItalic; }

    // The font the text system draws the first character of the text in,
    // starting from the given font (nil: the system font) and substituting
    // through fontconfig where it lacks the character; same size.
    static LMRef<LMFont> fontForFirstCharacter(std::string_view text, const LMFont* font);

    // Ascent, descent and leading: the height of one line.
    float defaultLineHeightForFont() const;
    float ascender() const;
    // The advance of the text (UTF-8) on one line.
    float widthOfString(std::string_view text) const;

    std::string description() const override;
    bool isEqual(const LMObject* other) const override;
    size_t hash() const override;

    LMFont(std::string family, float size, bool bold, bool italic);

private:
    std::string mName;
    std::string mFamily;
    float mSize;
    bool mBold;
    bool mItalic;
};

class LMFontManager {
public:
    static LMFontManager& sharedFontManager();
    // The traits the font has (bold, italic).
    uint32_t traitsOfFont(const LMFont* font) const;
    // The font with a trait added (LMBoldFontMask, LMItalicFontMask) or
    // taken away (LMUnboldFontMask, LMUnitalicFontMask); nil for nil.
    LMRef<LMFont> convertFont(const LMFont* font, uint32_t trait) const;
};
