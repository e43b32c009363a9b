/*
 * Lays a title's block text out in one column and reads it back as lines.
 * LayoutForTitleInfoSizeRect builds the storage, manager and container, TitleBlockLines walks the
 * line fragments, and FreeLayout takes the layout apart. Whoever makes a layout must free it, as
 * GetBlockLineCount does after counting. A null layout gives no lines.
 */
#include "plugins/titles/BlockLayout.h"

#include <limits>

TitleBlockLayout* LayoutForTitleInfoSizeRect(const _RKPluginTitleInfo* info, float size, const Rect& rect)
{
    if (!info || !info->block)
        return nullptr;
    auto storage = LMMake<LMTextStorage>();
    auto manager = LMMake<LMLayoutManager>();
    storage->addLayoutManager(manager);
    // The height is unbounded, so only the rectangle's width shapes the lines.
    const LMSize columnSize{static_cast<float>(rect.right - rect.left), std::numeric_limits<float>::max()};
    auto container = LMMake<LMTextContainer>(columnSize);
    manager->addTextContainer(container);
    if (!(container->containerSize() == columnSize))
        container->setContainerSize(columnSize);
    storage->setString(info->block);
    const LMRange all{0, storage->characters().size()};
    storage->addFontAttribute(info->font, size, all);
    storage->fixAttributesInRange(all);
    return new TitleBlockLayout{storage};
}

void FreeLayout(TitleBlockLayout* layout)
{
    if (!layout)
        return;
    // Walks a copy of the list, because removing a manager changes the storage's own.
    for (const auto& manager : std::vector(layout->storage->layoutManagers())) {
        manager->removeTextContainerAtIndex(0);
        layout->storage->removeLayoutManager(manager.get());
    }
    delete layout;
}

std::vector<std::string> TitleBlockLines(TitleBlockLayout* layout)
{
    std::vector<std::string> lines;
    if (!layout || layout->storage->layoutManagers().empty())
        return lines;
    LMLayoutManager* manager = layout->storage->layoutManagers().front().get();
    const std::size_t glyphs = manager->numberOfGlyphs();
    for (std::size_t glyph = 0; glyph < glyphs;) {
        const LMRange fragment = manager->lineFragmentGlyphRange(glyph);
        // An empty fragment would not move glyph forward, and the loop would never end.
        if (fragment.length == 0)
            break;
        // A line's own line end is not drawn.
        std::string text = layout->storage->substring(manager->characterRangeForGlyphRange(fragment));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // These three bytes are U+2028, the line separator, in UTF-8.
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\xE2\x80\xA8") == 0)
            text.resize(text.size() - 3);
        lines.push_back(text);
        glyph = fragment.end();
    }
    return lines;
}

int GetBlockLineCount(const _RKPluginTitleInfo* info, float size, const Rect& rect)
{
    TitleBlockLayout* layout = LayoutForTitleInfoSizeRect(info, size, rect);
    if (!layout)
        return 0;
    const int count = static_cast<int>(TitleBlockLines(layout).size());
    FreeLayout(layout);
    return count;
}
