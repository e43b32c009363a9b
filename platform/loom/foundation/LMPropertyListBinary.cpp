// The binary form of property lists: written through libplist, read by a
// checked reader of our own.
#include "platform/loom/foundation/LMPropertyList.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/flint/FLTextEncoding.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Turns LMPropertyList trees into binary property list bytes and back. Writing builds a parallel
// tree of libplist nodes with toNode and lets plist_to_bin serialize it. Reading starts from the
// last 32 bytes, which locate the offset table and name the top object; object() then resolves
// references through that table and calls itself for the members of containers. read() has to set
// the widths, the count and the table start before object() runs, because the bounds checks
// measure against them. One budget is shared by the whole read, and a refusal in either direction
// raises LMPropertyListException.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

[[noreturn]] void refuseBinary(const char* why)
{
    LMException::raise(LMPropertyListException, "a binary property list %s", std::string(why));
}

// libplist counts whole seconds and microseconds since 2001-01-01.
plist_t binaryDate(double seconds)
{
    // Rounding down rather than towards zero keeps the microseconds from going negative: -1.25
    // becomes -2 seconds and 750000 microseconds.
    const double whole = std::floor(seconds);
    // Written as a negated "inside the range" so that NaN, which fails both comparisons, is
    // refused too. The casts to int32_t below rely on it.
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max()))
        LMException::raise(LMPropertyListException, "a date of %s seconds cannot be written in binary form",
                           std::to_string(seconds));
    return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(std::lround((seconds - whole) * 1e6)));
}

plist_t toNode(const LMPropertyList& value)
{
    using Type = LMPropertyList::Type;
    switch (value.type()) {
    case Type::String: return plist_new_string(value.asString().c_str());
    case Type::Integer:
        // libplist writes every integer in eight bytes, read back as signed:
        // one past 2^63 - 1 would come back negative, so it is refused.
        try {
            // A negative value is handed over as its two's complement bits, so -1 goes in as 2^64
            // - 1.
            return plist_new_uint(static_cast<uint64_t>(value.asInteger()));
        } catch (const LMException&) {
            LMException::raise(LMPropertyListException, "the integer %s cannot be written in binary form",
                               std::to_string(value.asUnsignedInteger()));
        }
    case Type::Real: return plist_new_real(value.asReal());
    case Type::Boolean: return plist_new_bool(value.asBoolean() ? 1 : 0);
    case Type::Date: return binaryDate(value.asDate().secondsSinceReferenceDate);
    case Type::Data: {
        const LMPropertyList::Data& data = value.asData();
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case Type::Array: {
        // PlistNode holds the container while its items are converted, so a raise from a nested
        // toNode frees what was built so far. Appending gives each item's node to the container,
        // and release() then gives the container to the caller.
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

std::string checkedText(std::string text)
{
    if (!LMString::isValidUTF8(text))
        refuseBinary("holds text that is not UTF-8");
    return text;
}

// The reader is our own: libplist's parser trusts what it reads and can be
// made to stop the process by a damaged file, and these files come from
// outside. Every offset, count and reference is checked against the bytes,
// nesting is bounded and so is the work shared references can cause.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes) : mBytes(bytes) {}

    LMPropertyList read()
    {
        // Eight bytes of header, 32 of trailer and at least one between them. Without this test
        // the subtraction below would wrap for input shorter than the trailer.
        if (mBytes.size() < 8 + 32 + 1)
            refuseBinary("is too short");
        const size_t trailer = mBytes.size() - 32;
        mOffsetSize = byteAt(trailer + 6);
        mRefSize = byteAt(trailer + 7);
        const uint64_t count = unsignedAt(trailer + 8, 8);
        const uint64_t top = unsignedAt(trailer + 16, 8);
        mTable = unsignedAt(trailer + 24, 8);
        if (mOffsetSize < 1 || mOffsetSize > 8 || mRefSize < 1 || mRefSize > 8)
            refuseBinary("has a damaged trailer");
        // Dividing the room that is left, rather than multiplying the count, avoids overflow: with
        // the trailer at 100, the table at 60 and two-byte entries, at most 20 objects pass. From
        // here on, an index below mCount has its whole entry between mTable and the trailer.
        if (count == 0 || count > trailer || top >= count || mTable < 8 || mTable > trailer ||
            count > (trailer - mTable) / mOffsetSize)
            refuseBinary("has a damaged offset table");
        mCount = count;
        return object(top, 0);
    }

private:
    uint8_t byteAt(uint64_t at) const
    {
        if (at >= mBytes.size())
            refuseBinary("ends early");
        return static_cast<uint8_t>(mBytes[static_cast<size_t>(at)]);
    }

    // Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258. Callers keep size at 8 or less, as a
    // longer run would shift its first bytes out of the result.
    uint64_t unsignedAt(uint64_t at, unsigned size) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i)
            value = value << 8 | byteAt(at + i);
        return value;
    }

    // The bytes of an object end before the offset table.
    void needObjectBytes(uint64_t at, uint64_t length) const
    {
        // Subtracting, once at is known to be in range, keeps a huge length from wrapping the sum
        // round to a small number. Empty contents may begin exactly at mTable.
        if (at > mTable || length > mTable - at)
            refuseBinary("has an object past its end");
    }

    void spend(uint64_t amount)
    {
        // Compared before subtracting, as the unsigned budget would otherwise wrap round to a huge
        // one.
        if (amount > mBudget)
            refuseBinary("asks for more than it can hold");
        mBudget -= amount;
    }

    // The length of a container or string: the marker's low nibble, or an
    // integer object after it. Answers where the contents begin.
    uint64_t lengthOf(uint64_t at, uint8_t marker, uint64_t* start) const
    {
        // Marker 0x53 means a length of three with the contents at at + 1. Marker 0x5F followed by
        // 0x10 and 0x14 means a one-byte integer holding 20, with the contents at at + 3. The
        // length is not compared with the bytes available here; callers do that before using it.
        const uint8_t nibble = marker & 0x0F;
        if (nibble != 0x0F) {
            *start = at + 1;
            return nibble;
        }
        const uint8_t intMarker = byteAt(at + 1);
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            refuseBinary("has a damaged length");
        const unsigned size = 1u << (intMarker & 0x0F);
        needObjectBytes(at + 2, size);
        *start = at + 2 + size;
        return unsignedAt(at + 2, size);
    }

    uint64_t reference(uint64_t at) const
    {
        // The bound on ref is what keeps the table lookup in object() inside the table.
        const uint64_t ref = unsignedAt(at, mRefSize);
        if (ref >= mCount)
            refuseBinary("refers to an object it does not have");
        return ref;
    }

    LMPropertyList object(uint64_t ref, int depth)
    {
        // This also ends cycles: an array that refers to itself would otherwise recurse until the
        // stack ran out.
        if (depth > LMPropertyList::kMaxDepth)
            refuseBinary("is nested too deeply");
        // Charged on every visit, because an object referred to twice is built twice. At 32 a
        // visit, the budget of 268435456 allows at most 8388608 visits, however the references are
        // shared.
        spend(32);
        const uint64_t at = unsignedAt(mTable + ref * mOffsetSize, mOffsetSize);
        // An object can start neither in the eight-byte header nor in the offset table.
        if (at < 8 || at >= mTable)
            refuseBinary("has an object outside its bytes");
        const uint8_t marker = byteAt(at);
        const uint8_t nibble = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return LMPropertyList::boolean(marker == 0x09);
            break;
        case 0x1: {
            if (nibble > 4)
                break;
            const unsigned size = 1u << nibble;
            needObjectBytes(at + 1, size);
            if (size == 16) // the low half; others' writers keep unsigned values here
                return LMPropertyList::unsignedInteger(unsignedAt(at + 9, 8));
            const uint64_t value = unsignedAt(at + 1, size);
            // unsignedAt fills shorter values with zeros, so a single byte 0xFF reads as 255; only
            // an eight-byte value with its top bit set turns negative.
            return LMPropertyList::integer(static_cast<int64_t>(value)); // 8 bytes are signed
        }
        case 0x2: {
            if (nibble != 2 && nibble != 3)
                break;
            const unsigned size = 1u << nibble;
            needObjectBytes(at + 1, size);
            const uint64_t bits = unsignedAt(at + 1, size);
            if (size == 4) {
                float value;
                const auto narrow = static_cast<uint32_t>(bits);
                // unsignedAt has already assembled the big-endian bytes into a number, so copying
                // its bits works whatever the byte order of the machine.
                std::memcpy(&value, &narrow, 4);
                return LMPropertyList::real(value);
            }
            double value;
            std::memcpy(&value, &bits, 8);
            return LMPropertyList::real(value);
        }
        case 0x3: {
            if (marker != 0x33)
                break;
            needObjectBytes(at + 1, 8);
            const uint64_t bits = unsignedAt(at + 1, 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            return LMPropertyList(LMPropertyList::Date{seconds});
        }
        case 0x4: {
            uint64_t start = 0;
            const uint64_t length = lengthOf(at, marker, &start);
            needObjectBytes(start, length);
            spend(length);
            const auto* first = reinterpret_cast<const uint8_t*>(mBytes.data() + start);
            return LMPropertyList(LMPropertyList::Data(first, first + length));
        }
        case 0x5: {
            uint64_t start = 0;
            const uint64_t length = lengthOf(at, marker, &start);
            needObjectBytes(start, length);
            spend(length);
            return LMPropertyList(checkedText(std::string(mBytes.substr(start, length))));
        }
        case 0x6: {
            uint64_t start = 0;
            const uint64_t units = lengthOf(at, marker, &start);
            // The stored length can be anything up to 2^64 - 1, so it is bounded before being
            // doubled and tripled below; a wrapped product could pass the checks.
            if (units > mTable)
                refuseBinary("has a string past its end");
            needObjectBytes(start, units * 2);
            // A lone unit becomes at most three bytes of UTF-8, and a surrogate pair makes four
            // bytes from two units, so three a unit covers the text built.
            spend(units * 3);
            std::string text;
            for (uint64_t i = 0; i < units; ++i) {
                char32_t unit = static_cast<char32_t>(unsignedAt(start + 2 * i, 2));
                if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                    const auto low = static_cast<char32_t>(unsignedAt(start + 2 * i + 2, 2));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
                        // extra increment of i skips the low half just used.
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        ++i;
                    }
                }
                // Catches a high half without its partner as well as a low half on its own; a
                // joined pair is already 0x10000 or more.
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    refuseBinary("holds a lone surrogate");
                FLAppendUTF8(text, unit);
            }
            return LMPropertyList(std::move(text));
        }
        case 0xA: {
            uint64_t start = 0;
            const uint64_t count = lengthOf(at, marker, &start);
            // Bounding the count by mCount comes before the multiplication and the reserve, so a
            // damaged length cannot ask for an enormous allocation.
            if (count > mCount)
                refuseBinary("has an array longer than its objects");
            needObjectBytes(start, count * mRefSize);
            LMPropertyList::Array items;
            items.reserve(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i)
                items.push_back(object(reference(start + i * mRefSize), depth + 1));
            return LMPropertyList(std::move(items));
        }
        case 0xD: {
            uint64_t start = 0;
            const uint64_t count = lengthOf(at, marker, &start);
            if (count > mCount)
                refuseBinary("has a dictionary longer than its objects");
            needObjectBytes(start, 2 * count * mRefSize);
            LMPropertyList::Dictionary values;
            // The key references come first as one block, then the value references: with three
            // entries of one-byte references, entry 0 has its key at start and its value at start
            // + 3.
            for (uint64_t i = 0; i < count; ++i) {
                LMPropertyList key = object(reference(start + i * mRefSize), depth + 1);
                if (key.type() != LMPropertyList::Type::String)
                    refuseBinary("has a dictionary key that is not text");
                LMPropertyList value = object(reference(start + (count + i) * mRefSize), depth + 1);
                // When a key is repeated the last value wins, whereas the XML reader refuses the
                // document.
                values.insert_or_assign(key.asString(), std::move(value));
            }
            return LMPropertyList(std::move(values));
        }
        default: break;
        }
        // The cases that break out land here too, such as marker 0x00 or a real that is neither
        // four nor eight bytes long.
        refuseBinary("holds a value of a kind not read here");
    }

    std::string_view mBytes;
    unsigned mOffsetSize = 0;
    unsigned mRefSize = 0;
    uint64_t mCount = 0;
    uint64_t mTable = 0;
    // What shared references may make the reader build, in bytes.
    uint64_t mBudget = uint64_t{256} << 20;
};

} // namespace

std::string LMPropertyList::toBinary() const
{
    PlistNode root(toNode(*this));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        refuseBinary("could not be written");
    // Copied so that libplist's buffer can go back through libplist's own free function.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

LMPropertyList LMPropertyList::fromBinary(std::string_view bytes)
{
    // Looks at the start of the bytes only; the trailer and everything it points to are checked by
    // read().
    if (!isBinary(bytes))
        refuseBinary("does not start as one");
    return BinaryReader(bytes).read();
}
