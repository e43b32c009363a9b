#pragma once
// Property lists as a value type: strings, integers, reals, booleans, dates,
// data, arrays and dictionaries with text keys, read from and written to the
// XML form that the project file and the preferences use. Converts to and
// from the framework's objects.

#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class LMPropertyList {
public:
    enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };
    struct Date {
        // Seconds since 1 January 2001 00:00:00 UTC; XML keeps whole seconds.
        double secondsSinceReferenceDate = 0;
        bool operator==(const Date&) const = default;
    };
    using Data = std::vector<uint8_t>;
    using Array = std::vector<LMPropertyList>;
    using Dictionary = std::map<std::string, LMPropertyList, std::less<>>;

    // Nested containers deeper than this are refused when reading.
    static constexpr int kMaxDepth = 256;

    // An empty dictionary.
    LMPropertyList() : mValue(Dictionary{}) {}
    LMPropertyList(std::string text) : mValue(std::move(text)) {}
    LMPropertyList(const char* text) : mValue(std::string(text)) {}
    LMPropertyList(Array array) : mValue(std::move(array)) {}
    LMPropertyList(Dictionary dictionary) : mValue(std::move(dictionary)) {}
    LMPropertyList(Data data) : mValue(std::move(data)) {}
    LMPropertyList(Date date) : mValue(date) {}
    // Numbers and booleans are made by name, so that 0, true and nullptr
    // never turn into strings by accident.
    LMPropertyList(int) = delete;
    LMPropertyList(std::nullptr_t) = delete;
    static LMPropertyList integer(int64_t value) { return LMPropertyList(Tagged<int64_t>{value}); }
    // Integers from 2^63 to 2^64 - 1, as other writers store them, are
    // integers too; smaller values are kept as signed ones.
    static LMPropertyList unsignedInteger(uint64_t value) {
        return value <= static_cast<uint64_t>(INT64_MAX) ? integer(static_cast<int64_t>(value))
                                                         : LMPropertyList(Tagged<uint64_t>{value});
    }
    static LMPropertyList real(double value) { return LMPropertyList(Tagged<double>{value}); }
    static LMPropertyList boolean(bool value) { return LMPropertyList(Tagged<bool>{value}); }

    Type type() const noexcept {
        return std::holds_alternative<uint64_t>(mValue) ? Type::Integer : static_cast<Type>(mValue.index());
    }

    // Each raises LMPropertyListException when the value is of another type.
    const std::string& asString() const;
    // Raises for an integer past 2^63 - 1 too.
    int64_t asInteger() const;
    // Integers from 0 to 2^64 - 1; raises for a negative one.
    uint64_t asUnsignedInteger() const;
    // Integers read as reals too.
    double asReal() const;
    bool asBoolean() const;
    Date asDate() const;
    const Data& asData() const;
    const Array& asArray() const;
    Array& asArray();
    const Dictionary& asDictionary() const;
    Dictionary& asDictionary();

    // The value under key when this is a dictionary that has it, else null.
    const LMPropertyList* find(std::string_view key) const;

    bool operator==(const LMPropertyList& other) const { return mValue == other.mValue; }

    // XML: root element "plist", version "1.0", no DOCTYPE line, UTF-8.
    // Raises LMPropertyListException for a string that is not UTF-8 or holds
    // a control character XML cannot carry, or a date outside years 1-9999.
    std::string toXML() const;
    // Refuses (LMPropertyListException, with the byte offset) truncated or
    // malformed XML, declared or undefined entities, nesting deeper than
    // kMaxDepth and values that do not read as their type. Nothing outside
    // the given bytes is ever fetched.
    static LMPropertyList fromXML(std::string_view xml);

    // The binary form ("bplist00"), which keyed archives use. Reading refuses
    // (LMPropertyListException) damaged lists, nesting deeper than kMaxDepth
    // and keys or strings that are not UTF-8; integers come back signed.
    // Writing refuses integers past 2^63 - 1 and dates outside 1933 to 2069.
    std::string toBinary() const;
    static LMPropertyList fromBinary(std::string_view bytes);
    static bool isBinary(std::string_view bytes) noexcept { return bytes.substr(0, 8) == "bplist00"; }

    enum class Format { XML, Binary };

    // Whole-file forms. Writing goes to a temporary file in the same folder
    // that replaces the old file only once complete; the old file's
    // permissions are kept, and a symbolic link stays one (its target is
    // replaced). File errors raise LMGenericException with the path and the
    // system's reason.
    // Reading takes either form.
    static LMPropertyList readFile(const std::filesystem::path& path);
    void writeFile(const std::filesystem::path& path, Format format = Format::XML) const;

    // To the framework's objects: LMString, LMNumber, LMDate, LMData,
    // LMArray, LMDictionary.
    LMRef<LMObject> toObject() const;
    // Raises LMPropertyListException for nil or an object of another class.
    static LMPropertyList fromObject(const LMObject* object);

private:
    // In the order of Type; the integers past 2^63 - 1 come last.
    using Value = std::variant<std::string, int64_t, double, bool, Date, Data, Array, Dictionary, uint64_t>;
    template <class T>
    struct Tagged {
        T value;
    };
    template <class T>
    explicit LMPropertyList(Tagged<T> tagged) : mValue(std::in_place_type<T>, tagged.value) {}

    Value mValue;
};
