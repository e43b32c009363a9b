#pragma once
// The framework's text layout classes for laying a block of text out in a
// column: a text storage holds the string and its font, a layout manager
// added to it breaks the text into line fragments for the text container it
// holds. Glyphs are counted as the string's UTF-16 characters, one glyph
// per character, so glyph ranges and character ranges coincide.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <cstddef>
#include <string>
#include <vector>

class LMTextStorage;

struct LMRange {
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
};

// The key of the font attribute (a family name at a size in pixels).
inline constexpr const char* LMFontAttributeName = "LMFont";

class LMTextContainer : public LMObject {
public:
    explicit LMTextContainer(LMSize size) : mSize(size) {}
    LMSize containerSize() const { return mSize; }
    void setContainerSize(LMSize size) { mSize = size; }

private:
    LMSize mSize;
};

class LMLayoutManager : public LMObject {
public:
    void addTextContainer(LMRef<LMTextContainer> container);
    void removeTextContainerAtIndex(std::size_t index);
    const std::vector<LMRef<LMTextContainer>>& textContainers() const { return mContainers; }
    // The storage this manager lays out (not retained; null until added).
    LMTextStorage* textStorage() const { return mStorage; }

    std::size_t numberOfGlyphs();
    // The glyphs of the line fragment holding the glyph; an empty range past
    // the last glyph.
    LMRange lineFragmentGlyphRange(std::size_t glyphIndex);
    LMRange characterRangeForGlyphRange(LMRange glyphRange) const { return glyphRange; }

private:
    friend class LMTextStorage;
    void invalidate() { mLaidOut = false; }
    void layOut();

    LMTextStorage* mStorage = nullptr;
    std::vector<LMRef<LMTextContainer>> mContainers;
    std::vector<LMRange> mLines;
    bool mLaidOut = false;
};

class LMTextStorage : public LMObject {
public:
    ~LMTextStorage() override;
    // The text, UTF-8.
    void setString(const std::string& utf8);
    const std::u16string& characters() const { return mText; }
    // The characters of a range as UTF-8.
    std::string substring(LMRange range) const;
    // The font over a range of the text; one font serves the whole text.
    void addFontAttribute(const std::string& family, float size, LMRange range);
    void fixAttributesInRange(LMRange) {}
    const std::string& fontFamily() const { return mFamily; }
    float fontSize() const { return mSize; }

    void addLayoutManager(LMRef<LMLayoutManager> manager);
    void removeLayoutManager(LMLayoutManager* manager);
    const std::vector<LMRef<LMLayoutManager>>& layoutManagers() const { return mManagers; }

private:
    void changed();

    std::u16string mText;
    std::string mFamily;
    float mSize = 12;
    std::vector<LMRef<LMLayoutManager>> mManagers;
};
