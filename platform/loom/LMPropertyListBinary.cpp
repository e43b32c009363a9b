// The binary form of property lists, through libplist.
#include "platform/loom/LMPropertyList.h"

#include "platform/loom/LMException.h"
#include "platform/loom/LMString.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Frees a node together with everything below it, so only a root or a container not yet attached
// to a parent is held this way.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// The reason continues a sentence: "is damaged" is raised as "a binary property list is damaged".
[[noreturn]] void refuseBinary(const char* why)
{
    LMException::raise(LMPropertyListException, "a binary property list %s", std::string(why));
}

// libplist counts whole seconds and microseconds since 2001-01-01.
plist_t binaryDate(double seconds)
{
    // Rounding down instead of toward zero keeps the fraction from going negative for dates before
    // 2001: -1.25 becomes -2 seconds and 750000 microseconds.
    const double whole = std::floor(seconds);
    // The test is written as a negation so that NaN, which fails both comparisons, is refused
    // along with values outside 32 bits.
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
        LMException::raise(LMPropertyListException, "a date of %s seconds cannot be written in binary form",
                           std::to_string(seconds));
    return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(std::lround((seconds - whole) * 1e6)));
}

// Builds a libplist tree by recursion. The caller owns the returned node and must free it or give
// it to a parent container.
plist_t toNode(const LMPropertyList& value)
{
    using Type = LMPropertyList::Type;
    switch (value.type()) {
    case Type::String: return plist_new_string(value.asString().c_str());
    case Type::Integer:
        // The signed reading is tried first and the unsigned one only when it raises. A negative
        // number is handed over as its two's complement pattern, -1 as 2^64 - 1.
        try {
            return plist_new_uint(static_cast<uint64_t>(value.asInteger()));
        } catch (const LMException&) {
            return plist_new_uint(value.asUnsignedInteger());
        }
    case Type::Real: return plist_new_real(value.asReal());
    case Type::Boolean: return plist_new_bool(value.asBoolean() ? 1 : 0);
    case Type::Date: return binaryDate(value.asDate().secondsSinceReferenceDate);
    case Type::Data: {
        const LMPropertyList::Data& data = value.asData();
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case Type::Array: {
        // The guard frees the half-built container if a nested toNode raises; release hands the
        // finished one to the caller.
        PlistNode array(plist_new_array());
        for (const LMPropertyList& item : value.asArray())
            plist_array_append_item(array.get(), toNode(item));
        return array.release();
    }
    case Type::Dictionary: {
        PlistNode dict(plist_new_dict());
        for (const auto& [key, item] : value.asDictionary())
            plist_dict_set_item(dict.get(), key.c_str(), toNode(item));
        return dict.release();
    }
    }
    refuseBinary("cannot hold this value");
}

// Copies text out of libplist after checking it, for string values and dictionary keys alike. A
// null pointer counts as empty text whatever the length says.
std::string checkedText(const char* text, uint64_t length)
{
    std::string_view bytes(text ? text : "", text ? static_cast<size_t>(length) : 0);
    if (!LMString::isValidUTF8(bytes))
        refuseBinary("holds text that is not UTF-8");
    return std::string(bytes);
}

// Copies a node and everything below it into a value by recursion; the node still belongs to its
// tree. The root has depth 0 and each container adds one, so kMaxDepth bounds the recursion on
// nested input.
LMPropertyList fromNode(plist_t node, int depth)
{
    if (depth > LMPropertyList::kMaxDepth)
        refuseBinary("is nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return LMPropertyList(checkedText(text, length));
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return LMPropertyList::integer(static_cast<int64_t>(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return LMPropertyList::real(number);
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return LMPropertyList::boolean(flag != 0);
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        // Joins the two parts that binaryDate splits: -2 seconds and 750000 microseconds give
        // -1.25.
        return LMPropertyList(LMPropertyList::Date{seconds + micro / 1e6});
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (!bytes)
            return LMPropertyList(LMPropertyList::Data{});
        return LMPropertyList(LMPropertyList::Data(reinterpret_cast<const uint8_t*>(bytes),
                                                   reinterpret_cast<const uint8_t*>(bytes) + length));
    }
    case PLIST_ARRAY: {
        LMPropertyList::Array items;
        const uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item)
                refuseBinary("has a hole in an array");
            items.push_back(fromNode(item, depth + 1));
        }
        return LMPropertyList(std::move(items));
    }
    case PLIST_DICT: {
        LMPropertyList::Dictionary values;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The iterator and each key are allocated by libplist and must be freed by the caller; the
        // guards do so even when a nested fromNode raises.
        std::unique_ptr<void, void (*)(void*)> keepIterator(iterator, [](void* p) { free(p); });
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                free(key);
                break;
            }
            std::unique_ptr<char, void (*)(void*)> keepKey(key, [](void* p) { free(p); });
            if (!key)
                refuseBinary("has a dictionary key that is not text");
            std::string text = checkedText(key, std::char_traits<char>::length(key));
            // If a key occurs twice, the later value replaces the earlier one.
            values.insert_or_assign(std::move(text), fromNode(item, depth + 1));
        }
        return LMPropertyList(std::move(values));
    }
    default: refuseBinary("holds a value of a kind not read here");
    }
}

} // namespace

std::string LMPropertyList::toBinary() const
{
    PlistNode root(toNode(*this));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        refuseBinary("could not be written");
    std::string out(bytes, length);
    // The buffer belongs to libplist, so it goes back through libplist's own function once its
    // bytes are copied.
    plist_to_bin_free(bytes);
    return out;
}

LMPropertyList LMPropertyList::fromBinary(std::string_view bytes)
{
    // libplist takes the length as 32 bits, so a longer input is refused before the cast below
    // could cut it.
    if (!isBinary(bytes) || bytes.size() > std::numeric_limits<uint32_t>::max())
        refuseBinary("does not start as one");
    plist_t parsed = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    if (!parsed)
        refuseBinary("is damaged");
    // Owns the parsed tree from here on, so it is freed whether fromNode returns or raises.
    PlistNode root(parsed);
    return fromNode(root.get(), 0);
}
