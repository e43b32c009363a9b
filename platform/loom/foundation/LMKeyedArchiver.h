#pragma once
// Keyed archives: objects written as a property list in which every archived
// object is a dictionary naming its class ("$class") beside its keyed
// values, and strings, numbers and arrays are the property list's own.
//
// Reading takes files from outside: the reader makes only the classes it is
// given in its class table, besides strings, numbers, data and arrays (which
// come back as mutable arrays); a value of any other class, a damaged file or
// a number out of the range asked for makes the whole read fail. Dictionaries
// are archived as objects of the class "LMDictionary" (their entries under
// "LMDictionaryValues"), so a reader takes them only when its table names
// them (with LMKeyedUnarchiver::decodeDictionary). Files may be written in
// either property-list form; reading takes both.
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class LMKeyedArchiver;
class LMKeyedUnarchiver;

// Raised inside an archive read or write that cannot go on.
inline constexpr std::string_view LMInvalidArchiveOperationException = "LMInvalidArchiveOperationException";

class LMCoder {
public:
    virtual ~LMCoder() = default;
    virtual bool allowsKeyedCoding() const = 0;
};

// Objects that write themselves into a keyed archive.
class LMCoding {
public:
    virtual ~LMCoding() = default;
    // The class name written as "$class", the key of the reader's table.
    virtual std::string classNameForArchiving() const = 0;
    virtual void encodeWithCoder(LMKeyedArchiver& coder) const = 0;
};

class LMKeyedArchiver final : public LMCoder {
public:
    bool allowsKeyedCoding() const override { return true; }

    // Strings, numbers, data, arrays and dictionaries of these and LMCoding
    // objects; nil writes nothing. Any other object raises LMInvalidArchiveOperationException.
    void encodeObject(const LMObject* object, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt32(int32_t value, std::string_view key);
    void encodeInt64(int64_t value, std::string_view key);
    void encodeDouble(double value, std::string_view key);

    // The archive of the root object (raises as encodeObject does).
    static LMPropertyList archivedPropertyList(const LMObject* root);
    // Writes the archive, replacing the file only once complete; false when
    // an object cannot be archived or the file cannot be written.
    static bool archiveRootObject(const LMObject* root, const std::filesystem::path& file,
                                  LMPropertyList::Format format = LMPropertyList::Format::XML);

private:
    static LMPropertyList valueOf(const LMObject* object);
    LMPropertyList::Dictionary mValues;
};

class LMKeyedUnarchiver final : public LMCoder {
public:
    // Makes one object of a class from its keyed values; nil when they do
    // not make one (the read then fails).
    using Decoder = std::function<LMRef<LMObject>(LMKeyedUnarchiver&)>;
    using ClassTable = std::map<std::string, Decoder, std::less<>>;

    bool allowsKeyedCoding() const override { return true; }
    bool containsValueForKey(std::string_view key) const;
    // The keys of the object being read (its class key left out).
    std::vector<std::string> allKeys() const;

    // nil for a key that is absent. A value of a class not in the table, or
    // one whose decoder gives nil, raises LMInvalidArchiveOperationException.
    LMRef<LMObject> decodeObjectForKey(std::string_view key);
    // 0 (NO) for an absent key; a value of another kind or out of the
    // type's range raises LMInvalidArchiveOperationException.
    bool decodeBoolForKey(std::string_view key) const;
    int32_t decodeInt32ForKey(std::string_view key) const;
    int64_t decodeInt64ForKey(std::string_view key) const;
    double decodeDoubleForKey(std::string_view key) const;

    // The decoder of archived dictionaries, for class tables that take them
    // under "LMDictionary": an LMMutableDictionary whose values are read as
    // any other value of the archive.
    static LMRef<LMObject> decodeDictionary(LMKeyedUnarchiver& coder);

    // The root object of an archive (raises when it cannot be read).
    static LMRef<LMObject> unarchiveObjectWithPropertyList(const LMPropertyList& archive, const ClassTable& classes);
    // nil for a missing, unreadable, oversized or refused file.
    static LMRef<LMObject> unarchiveObjectWithFile(const std::filesystem::path& file, const ClassTable& classes);

    // Archive files larger than this are refused unread.
    static constexpr std::uintmax_t kMaxArchiveBytes = 256u << 20;

    LMKeyedUnarchiver(const LMPropertyList::Dictionary& values, const ClassTable& classes)
        : mValues(values), mClasses(classes) {}

private:
    LMRef<LMObject> decodeValue(const LMPropertyList& value);
    const LMPropertyList* valueForKey(std::string_view key) const;

    const LMPropertyList::Dictionary& mValues;
    const ClassTable& mClasses;
};
