/*
 * Builds import items from plain texts, deciding for each one whether it is a URL or a path.
 */
#include "import/KXImportItem.h"

#include <algorithm>
#include <cctype>

KXImportItem KXImportItem::fromText(const std::string& text)
{
    // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
    const size_t colon = text.find(':');
    const bool scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                        });
    return scheme ? url(text) : path(text);
}

std::vector<KXImportItem> KXImportItem::fromTexts(const std::vector<std::string>& texts)
{
    std::vector<KXImportItem> items;
    items.reserve(texts.size());
    for (const std::string& text : texts)
        items.push_back(fromText(text));
    // Items keep the order of the texts, duplicates included.
    return items;
}
