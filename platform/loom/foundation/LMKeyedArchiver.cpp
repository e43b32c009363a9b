// Keyed archives over property lists, with a class table for reading.
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <limits>
#include <system_error>

namespace {

constexpr const char* kLMClassKey = "$class";
constexpr const char* kLMArchiverKey = "$archiver";
constexpr const char* kLMVersionKey = "$version";
constexpr const char* kLMTopKey = "$top";
constexpr const char* kLMRootKey = "root";
constexpr const char* kLMArchiverName = "LMKeyedArchiver";
constexpr int64_t kLMArchiveVersion = 1;
constexpr const char* kLMDictionaryClass = "LMDictionary";
constexpr const char* kLMDictionaryValuesKey = "LMDictionaryValues";

// Each format passed here holds exactly one %s, which takes the detail. Since this never returns,
// functions may end on it without a return value.
[[noreturn]] void LMRefuse(const char* format, const std::string& detail)
{
    LMException::raise(LMInvalidArchiveOperationException, format, detail);
}

int64_t LMIntegerValue(const LMPropertyList& value, std::string_view key, int64_t low, int64_t high)
{
    // Booleans count as 0 or 1 and skip the range check; the ranges the callers pass all include
    // both. Reals are refused below, even whole ones such as 3.0.
    if (value.type() == LMPropertyList::Type::Boolean)
        return value.asBoolean() ? 1 : 0;
    if (value.type() != LMPropertyList::Type::Integer)
        LMRefuse("the value of %s is not a number", std::string(key));
    // Integers past 2^63 - 1 raise here: they are out of every signed range.
    const int64_t number = value.asInteger();
    if (number < low || number > high)
        LMRefuse("the value of %s is out of range", std::string(key));
    return number;
}

} // namespace

// Turns one object into its property-list form, calling itself for the contents of arrays and
// dictionaries. Objects are written in place with no references between them, so one held twice is
// written twice and is read back as two, and the objects must not contain each other in a loop.
LMPropertyList LMKeyedArchiver::valueOf(const LMObject* object)
{
    if (auto* string = LMCast<LMString>(object))
        return LMPropertyList(string->utf8());
    if (auto* number = LMCast<LMNumber>(object)) {
        // The kind is kept so that a number is read back as what it was: a boolean stays a boolean
        // instead of turning into the integer 1.
        switch (number->kind()) {
        case LMNumber::Kind::Bool: return LMPropertyList::boolean(number->boolValue());
        case LMNumber::Kind::Real: return LMPropertyList::real(number->doubleValue());
        default:
            return number->isUnsigned() ? LMPropertyList::unsignedInteger(number->unsignedIntegerValue())
                                        : LMPropertyList::integer(number->integerValue());
        }
    }
    if (auto* array = LMCast<LMArray>(object)) {
        LMPropertyList::Array items;
        items.reserve(array->count());
        for (const LMRef<LMObject>& item : array->objects()) {
            // A nil item is refused, not skipped, because leaving it out would move the later
            // items to other positions.
            if (!item)
                LMRefuse("an array holds %s", "nil");
            items.push_back(valueOf(item.get()));
        }
        return LMPropertyList(std::move(items));
    }
    if (auto* data = LMCast<LMData>(object))
        return LMPropertyList(LMPropertyList::Data(data->bytes(), data->bytes() + data->length()));
    if (auto* dictionary = LMCast<LMDictionary>(object)) {
        LMPropertyList::Dictionary entries;
        for (const std::string& key : dictionary->allKeys())
            entries[key] = valueOf(dictionary->objectForKey(key));
        // The entries go one level down, beside the class name, so an entry whose own key is
        // "$class" cannot be mistaken for it. An LMDictionary {a: 1} becomes {$class:
        // LMDictionary, LMDictionaryValues: {a: 1}}.
        LMPropertyList::Dictionary values;
        values[kLMClassKey] = LMPropertyList(kLMDictionaryClass);
        values[kLMDictionaryValuesKey] = LMPropertyList(std::move(entries));
        return LMPropertyList(std::move(values));
    }
    // LMCoding is not derived from LMObject, so only a dynamic_cast can find it from an object
    // pointer.
    if (auto* coding = dynamic_cast<const LMCoding*>(object)) {
        // Each object encodes into an archiver of its own, so its keys cannot collide with those
        // of the object that holds it.
        LMKeyedArchiver child;
        coding->encodeWithCoder(child);
        // Set after encodeWithCoder, so the class name wins if the object itself encoded something
        // under "$class".
        child.mValues[kLMClassKey] = LMPropertyList(coding->classNameForArchiving());
        return LMPropertyList(std::move(child.mValues));
    }
    LMRefuse("%s cannot be archived", object ? object->description() : std::string("nil"));
}

void LMKeyedArchiver::encodeObject(const LMObject* object, std::string_view key)
{
    // Nothing is stored for nil, and decodeObjectForKey gives nil for the absent key. Encoding
    // twice under one key keeps the later value, here and in the methods below.
    if (object)
        mValues[std::string(key)] = valueOf(object);
}

void LMKeyedArchiver::encodeBool(bool value, std::string_view key)
{
    mValues[std::string(key)] = LMPropertyList::boolean(value);
}

void LMKeyedArchiver::encodeInt32(int32_t value, std::string_view key)
{
    mValues[std::string(key)] = LMPropertyList::integer(value);
}

void LMKeyedArchiver::encodeInt64(int64_t value, std::string_view key)
{
    mValues[std::string(key)] = LMPropertyList::integer(value);
}

void LMKeyedArchiver::encodeDouble(double value, std::string_view key)
{
    mValues[std::string(key)] = LMPropertyList::real(value);
}

LMPropertyList LMKeyedArchiver::archivedPropertyList(const LMObject* root)
{
    LMPropertyList::Dictionary top;
    // A nil root leaves "$top" empty; that is still a valid archive, and reading it gives nil.
    if (root)
        top[kLMRootKey] = valueOf(root);
    LMPropertyList::Dictionary archive;
    archive[kLMArchiverKey] = LMPropertyList(kLMArchiverName);
    archive[kLMVersionKey] = LMPropertyList::integer(kLMArchiveVersion);
    archive[kLMTopKey] = LMPropertyList(std::move(top));
    return LMPropertyList(std::move(archive));
}

bool LMKeyedArchiver::archiveRootObject(const LMObject* root, const std::filesystem::path& file,
                                        LMPropertyList::Format format)
{
    // The whole archive is built before writeFile is called, so an object that cannot be archived
    // leaves the file untouched. Only LMException becomes false; other exceptions pass through to
    // the caller.
    try {
        archivedPropertyList(root).writeFile(file, format);
        return true;
    } catch (const LMException&) {
        return false;
    }
}

// The pointer refers into the borrowed dictionary and is good only as long as the property list
// being read.
const LMPropertyList* LMKeyedUnarchiver::valueForKey(std::string_view key) const
{
    const auto found = mValues.find(key);
    return found == mValues.end() ? nullptr : &found->second;
}

std::vector<std::string> LMKeyedUnarchiver::allKeys() const
{
    std::vector<std::string> keys;
    for (const auto& entry : mValues)
        if (entry.first != kLMClassKey)
            keys.push_back(entry.first);
    return keys;
}

bool LMKeyedUnarchiver::containsValueForKey(std::string_view key) const
{
    return valueForKey(key) != nullptr;
}

// Rebuilds one value, going down through arrays here and through class decoders for dictionaries.
// It raises on whatever it cannot read, so one bad value deep inside ends the whole read.
LMRef<LMObject> LMKeyedUnarchiver::decodeValue(const LMPropertyList& value)
{
    switch (value.type()) {
    case LMPropertyList::Type::String: return LMString::string(value.asString());
    case LMPropertyList::Type::Boolean: return LMNumber::numberWithBool(value.asBoolean());
    case LMPropertyList::Type::Real: return LMNumber::numberWithDouble(value.asReal());
    case LMPropertyList::Type::Integer:
        // Signed is tried first, so a number up to 2^63 - 1 is made signed; 2^63 itself makes
        // asInteger raise and takes the unsigned path.
        try {
            return LMNumber::numberWithInteger(value.asInteger());
        } catch (const LMException&) {
            // Past 2^63 - 1: an unsigned number.
            return LMNumber::numberWithUnsignedInteger(value.asUnsignedInteger());
        }
    case LMPropertyList::Type::Data: {
        const LMPropertyList::Data& bytes = value.asData();
        return LMMake<LMData>(bytes);
    }
    case LMPropertyList::Type::Array: {
        auto array = LMMutableArray::array();
        for (const LMPropertyList& item : value.asArray())
            array->addObject(decodeValue(item));
        return array;
    }
    case LMPropertyList::Type::Dictionary: {
        const LMPropertyList::Dictionary& values = value.asDictionary();
        // A dictionary here always stands for an object, so one without a class name as a string
        // is refused.
        const auto className = values.find(kLMClassKey);
        if (className == values.end() || className->second.type() != LMPropertyList::Type::String)
            LMRefuse("a dictionary without a class%s", "");
        const auto decoder = mClasses.find(className->second.asString());
        // An empty decoder in the table counts as a missing one; calling an empty std::function
        // would throw std::bad_function_call, which the LMException handlers do not catch.
        if (decoder == mClasses.end() || !decoder->second)
            LMRefuse("objects of class %s are not read here", className->second.asString());
        // The child lives only for this call and borrows both the values and the class table, so a
        // decoder must not keep the coder it is given. Passing the table on lets nested objects be
        // read by the same rules.
        LMKeyedUnarchiver child(values, mClasses);
        LMRef<LMObject> object = decoder->second(child);
        if (!object)
            LMRefuse("an object of class %s could not be read", className->second.asString());
        return object;
    }
    default: LMRefuse("a value of a kind not read here%s", "");
    }
}

LMRef<LMObject> LMKeyedUnarchiver::decodeDictionary(LMKeyedUnarchiver& coder)
{
    const LMPropertyList* entries = coder.valueForKey(kLMDictionaryValuesKey);
    // Nil makes decodeValue raise, so a dictionary object without its entries fails the read and
    // does not come back empty.
    if (!entries || entries->type() != LMPropertyList::Type::Dictionary)
        return nullptr;
    auto dictionary = LMMutableDictionary::dictionary();
    // The entries are plain keys, but each value goes through decodeValue and may itself be an
    // object of a class in the table.
    for (const auto& [key, value] : entries->asDictionary())
        dictionary->setObject(coder.decodeValue(value), key);
    return dictionary;
}

LMRef<LMObject> LMKeyedUnarchiver::decodeObjectForKey(std::string_view key)
{
    const LMPropertyList* value = valueForKey(key);
    // Nil means the key is absent; a value that is present but cannot be read raises instead.
    return value ? decodeValue(*value) : nullptr;
}

bool LMKeyedUnarchiver::decodeBoolForKey(std::string_view key) const
{
    const LMPropertyList* value = valueForKey(key);
    // The range 0 to 1 makes an integer such as 2 raise; it is not taken as true.
    return value && LMIntegerValue(*value, key, 0, 1) != 0;
}

int32_t LMKeyedUnarchiver::decodeInt32ForKey(std::string_view key) const
{
    const LMPropertyList* value = valueForKey(key);
    // The range check comes before the cast, so nothing is cut off: 2147483648 raises.
    return value ? static_cast<int32_t>(LMIntegerValue(*value, key, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()))
                 : 0;
}

int64_t LMKeyedUnarchiver::decodeInt64ForKey(std::string_view key) const
{
    const LMPropertyList* value = valueForKey(key);
    // The limits span the whole type, so a larger number is refused by asInteger and not by the
    // range check.
    return value ? LMIntegerValue(*value, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())
                 : 0;
}

double LMKeyedUnarchiver::decodeDoubleForKey(std::string_view key) const
{
    const LMPropertyList* value = valueForKey(key);
    if (!value)
        return 0.0;
    if (value->type() == LMPropertyList::Type::Real)
        return value->asReal();
    // Integers and booleans are accepted as doubles too; integers past 2^63 - 1 raise, as they do
    // for the integer methods.
    return static_cast<double>(LMIntegerValue(*value, key, std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()));
}

LMRef<LMObject> LMKeyedUnarchiver::unarchiveObjectWithPropertyList(const LMPropertyList& archive,
                                                                   const ClassTable& classes)
{
    if (archive.type() != LMPropertyList::Type::Dictionary)
        LMRefuse("an archive is a dictionary%s", "");
    const LMPropertyList* archiver = archive.find(kLMArchiverKey);
    const LMPropertyList* version = archive.find(kLMVersionKey);
    const LMPropertyList* top = archive.find(kLMTopKey);
    // Each entry is checked for presence, then kind, then value, and the order matters: the
    // pointer may be null, and the value is read as a kind only once that kind is known. A
    // different version number is refused outright.
    if (!archiver || archiver->type() != LMPropertyList::Type::String || archiver->asString() != kLMArchiverName ||
        !version || version->type() != LMPropertyList::Type::Integer || version->asInteger() != kLMArchiveVersion ||
        !top || top->type() != LMPropertyList::Type::Dictionary)
        LMRefuse("not a keyed archive of this version%s", "");
    // The reader borrows the archive and the table, so both must outlive this call.
    LMKeyedUnarchiver reader(top->asDictionary(), classes);
    return reader.decodeObjectForKey(kLMRootKey);
}

LMRef<LMObject> LMKeyedUnarchiver::unarchiveObjectWithFile(const std::filesystem::path& file,
                                                           const ClassTable& classes)
{
    std::error_code error;
    // The error_code form reports a missing file through error instead of throwing. The limit is
    // 256 * 2^20 = 268435456 bytes, and a file of exactly that size is still read.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > kMaxArchiveBytes)
        return nullptr;
    try {
        // The property list is a temporary that lasts until this whole expression is done, long
        // enough for the reader that borrows it. A nil result may also mean an archive with no
        // root, so callers cannot tell that from a failed read.
        return unarchiveObjectWithPropertyList(LMPropertyList::readFile(file), classes);
    } catch (const LMException&) {
        return nullptr;
    }
}
