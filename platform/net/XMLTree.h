#pragma once
// A parsed XML document as a plain tree. Parsing never reaches the network,
// expands no external entity and refuses nesting past 256 elements.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvel::net {

struct XMLNode {
    enum class Kind { Element, Text };
    Kind kind = Kind::Element;
    std::string name;  // an element's qualified name as written ("D:href")
    std::string text;  // a text node's text (character data and CDATA)
    std::vector<XMLNode> children;  // white-space-only text nodes are dropped
};

// The document's root element, or nothing when the bytes are not a
// well-formed document.
std::optional<XMLNode> ParseXMLDocument(const uint8_t* bytes, std::size_t size);

}  // namespace torvel::net
