/*
 * Breaks a stored string into line ranges on demand. Changes to the text, font or container list
 * only mark a layout manager stale; the next question about glyphs or lines runs the layout once
 * and keeps the result. The storage holds references to its managers, while each manager points
 * back with a plain pointer that the storage has to clear.
 */
#include "platform/gfx/LMTextLayout.h"

#include "platform/flint/FLTextEncoding.h"
#include "platform/gfx/TextLayout.h"

#include <algorithm>
#include <limits>

void LMLayoutManager::addTextContainer(LMRef<LMTextContainer> container)
{
    mContainers.push_back(std::move(container));
    invalidate();
}

void LMLayoutManager::removeTextContainerAtIndex(std::size_t index)
{
    if (index < mContainers.size())
        mContainers.erase(mContainers.begin() + static_cast<std::ptrdiff_t>(index));
    invalidate();
}

void LMLayoutManager::layOut()
{
    if (mLaidOut)
        return;
    mLines.clear();
    // Set before the early return, so a manager without text or container keeps its empty result
    // until something invalidates it.
    mLaidOut = true;
    if (!mStorage || mContainers.empty())
        return;
    TextAttributes attributes;
    attributes.fontName = mStorage->fontFamily();
    attributes.pointSize = mStorage->fontSize();
    // Only the first container's width decides the breaks; further containers have no effect on
    // the lines.
    for (const TextLineRange& line : TextLineRanges(mStorage->characters(), attributes,
                                                    mContainers.front()->containerSize().width))
        mLines.push_back(LMRange{line.start, line.length});
}

std::size_t LMLayoutManager::numberOfGlyphs()
{
    layOut();
    return mStorage && !mContainers.empty() ? mStorage->characters().size() : 0;
}

LMRange LMLayoutManager::lineFragmentGlyphRange(std::size_t glyphIndex)
{
    layOut();
    for (const LMRange& line : mLines)
        if (glyphIndex >= line.location && glyphIndex < line.end())
            return line;
    return LMRange{glyphIndex, 0};
}

LMTextStorage::~LMTextStorage()
{
    // A manager may outlive the storage through someone else's reference, so its back pointer must
    // not be left dangling.
    for (const auto& manager : mManagers)
        manager->mStorage = nullptr;
}

void LMTextStorage::setString(const std::string& utf8)
{
    mText = FLUTF8ToUTF16(utf8);
    changed();
}

std::string LMTextStorage::substring(LMRange range) const
{
    // substr throws when the start is past the end, hence the clamp; it cuts an overlong length
    // itself. Range {10, 5} of a 4-character text gives an empty string.
    const std::size_t start = std::min(range.location, mText.size());
    return FLUTF16ToUTF8(std::u16string_view(mText).substr(start, range.length));
}

void LMTextStorage::addFontAttribute(const std::string& family, float size, LMRange)
{
    // The range is ignored: family and size replace those of the whole text.
    mFamily = family;
    mSize = size;
    changed();
}

void LMTextStorage::addLayoutManager(LMRef<LMLayoutManager> manager)
{
    manager->mStorage = this;
    manager->invalidate();
    mManagers.push_back(std::move(manager));
}

void LMTextStorage::removeLayoutManager(LMLayoutManager* manager)
{
    if (!manager)
        return;
    // Cleared before the erase, which may drop the last reference and destroy the manager.
    manager->mStorage = nullptr;
    std::erase_if(mManagers, [&](const LMRef<LMLayoutManager>& m) { return m.get() == manager; });
}

void LMTextStorage::changed()
{
    for (const auto& manager : mManagers)
        manager->invalidate();
}
