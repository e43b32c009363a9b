/*
 * Parses XML bytes with libxml2 and copies the result into XMLNode values that own their strings,
 * so the tree outlives the libxml2 document. ParseXMLDocument checks the input and the declared
 * entities before Convert walks the elements recursively. Attributes, comments and processing
 * instructions are not carried over.
 */
#include "platform/net/XMLTree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>

namespace torvel::net {
namespace {

constexpr int kMaxDepth = 256;

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool IsBlank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The root is at depth 0 and each level adds one, which bounds the recursion. One element too deep
// fails every call above it, so the whole document is refused and the half-filled tree dropped.
bool Convert(xmlNode* from, XMLNode& to, int depth) {
    if (depth > kMaxDepth) return false;
    to.kind = XMLNode::Kind::Element;
    std::string name = reinterpret_cast<const char*>(from->name);
    if (from->ns && from->ns->prefix) name = std::string(reinterpret_cast<const char*>(from->ns->prefix)) + ":" + name;
    to.name = std::move(name);
    for (xmlNode* child = from->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            XMLNode node;
            if (!Convert(child, node, depth + 1)) return false;
            to.children.push_back(std::move(node));
        } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            std::string text = child->content ? reinterpret_cast<const char*>(child->content) : "";
            // Only wholly blank text is skipped; other text keeps its leading and trailing white
            // space.
            if (IsBlank(text)) continue;
            XMLNode node;
            node.kind = XMLNode::Kind::Text;
            node.text = std::move(text);
            to.children.push_back(std::move(node));
        }
    }
    return true;
}

}  // namespace

std::optional<XMLNode> ParseXMLDocument(const uint8_t* bytes, std::size_t size) {
    // xmlReadMemory takes the size as an int, so a larger one must be refused before the cast
    // below.
    if (!bytes || size == 0 || size > INT_MAX) return std::nullopt;
    // No network, no entity substitution, no DTD loading; errors stay quiet.
    int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(reinterpret_cast<const char*>(bytes), static_cast<int>(size), nullptr, nullptr, flags));
    if (!doc) return std::nullopt;
    // A document that declares entities is refused: nothing outside the
    // given bytes is read and no entity is expanded.
    if (doc->intSubset && doc->intSubset->entities) return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return std::nullopt;
    XMLNode tree;
    if (!Convert(root, tree, 0)) return std::nullopt;
    return tree;
}

}  // namespace torvel::net
