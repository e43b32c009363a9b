#pragma once
// The text block of a title laid out in a column by the framework's layout
// classes: made from the settings' block text and font name at a size,
// counted in lines, read line by line.
#include "platform/gfx/InkTypes.h"
#include "platform/gfx/LMTextLayout.h"
#include "support/PluginInterface.h"

#include <string>
#include <vector>

struct TitleBlockLayout {
    LMRef<LMTextStorage> storage; // owns the layout manager and its container
};

// The block laid out in the rectangle's width; null without text.
TitleBlockLayout* LayoutForTitleInfoSizeRect(const _RKPluginTitleInfo* info, float size, const Rect& rect);
void FreeLayout(TitleBlockLayout* layout);
// The number of lines of the block in the rectangle's width; 0 without text.
int GetBlockLineCount(const _RKPluginTitleInfo* info, float size, const Rect& rect);
// The text of each line fragment, first to last, as UTF-8.
std::vector<std::string> TitleBlockLines(TitleBlockLayout* layout);
