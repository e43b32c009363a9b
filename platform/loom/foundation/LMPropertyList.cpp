/*
 * Gives typed access to a property list value, moves it to and from files, and converts it to and
 * from framework objects. The accessors test the variant and raise on a mismatch, except that
 * integers also read as reals and signed and unsigned integers convert where the value fits.
 * Reading picks the parser from the leading bytes; writing serialises, fills a temporary file and
 * renames it over the target. Both object conversions recurse through arrays and dictionaries, and
 * the one from objects counts its depth so that a cycle ends in an exception.
 */
#include "platform/loom/foundation/LMPropertyList.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMData.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indexed by the enumerator's value, so the names must stay in the order of Type.
const char* propertyListTypeName(LMPropertyList::Type type) {
    static const char* const names[] = {"string", "integer", "real", "boolean", "date", "data", "array", "dictionary"};
    return names[static_cast<int>(type)];
}

// Being noreturn lets the accessors end with this call and no return value, even those that answer
// a reference.
[[noreturn]] void raiseWrongPropertyListType(LMPropertyList::Type actual, const char* wanted) {
    LMException::raise(LMPropertyListException, "property list value is a %s, not a %s", propertyListTypeName(actual), wanted);
}

// Takes the reason from errno, so a caller that cleans up first has to put errno back before
// calling.
[[noreturn]] void raiseFileError(const char* verb, const std::filesystem::path& path) {
    LMException::raise(LMGenericException, "can't %s %s: %s", verb, path.string(), std::strerror(errno));
}

// Declared early because fromObject, which stands outside this namespace, calls it ahead of its
// definition.
LMPropertyList propertyListFromObject(const LMObject* object, int depth);

} // namespace

const std::string& LMPropertyList::asString() const {
    if (auto* v = std::get_if<std::string>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "string");
}

int64_t LMPropertyList::asInteger() const {
    if (auto* v = std::get_if<int64_t>(&mValue))
        return *v;
    // unsignedInteger picks this alternative just for values past 2^63 - 1, so finding it already
    // means that the value does not fit.
    if (auto* v = std::get_if<uint64_t>(&mValue))
        LMException::raise(LMPropertyListException, "integer %llu does not fit 64 signed bits",
                           static_cast<unsigned long long>(*v));
    raiseWrongPropertyListType(type(), "integer");
}

uint64_t LMPropertyList::asUnsignedInteger() const {
    if (auto* v = std::get_if<uint64_t>(&mValue))
        return *v;
    // Ordinary integers are stored signed, so 7 arrives here and is converted, while -1 raises.
    if (auto* v = std::get_if<int64_t>(&mValue)) {
        if (*v < 0)
            LMException::raise(LMPropertyListException, "integer %lld is negative", static_cast<long long>(*v));
        return static_cast<uint64_t>(*v);
    }
    raiseWrongPropertyListType(type(), "integer");
}

double LMPropertyList::asReal() const {
    if (auto* v = std::get_if<double>(&mValue))
        return *v;
    if (auto* v = std::get_if<int64_t>(&mValue))
        return static_cast<double>(*v);
    // Integers beyond 2^53 may be rounded to the nearest double here.
    if (auto* v = std::get_if<uint64_t>(&mValue))
        return static_cast<double>(*v);
    raiseWrongPropertyListType(type(), "real");
}

bool LMPropertyList::asBoolean() const {
    if (auto* v = std::get_if<bool>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "boolean");
}

LMPropertyList::Date LMPropertyList::asDate() const {
    if (auto* v = std::get_if<Date>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "date");
}

const LMPropertyList::Data& LMPropertyList::asData() const {
    if (auto* v = std::get_if<Data>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "data");
}

const LMPropertyList::Array& LMPropertyList::asArray() const {
    if (auto* v = std::get_if<Array>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "array");
}

LMPropertyList::Array& LMPropertyList::asArray() {
    if (auto* v = std::get_if<Array>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "array");
}

const LMPropertyList::Dictionary& LMPropertyList::asDictionary() const {
    if (auto* v = std::get_if<Dictionary>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "dictionary");
}

LMPropertyList::Dictionary& LMPropertyList::asDictionary() {
    if (auto* v = std::get_if<Dictionary>(&mValue))
        return *v;
    raiseWrongPropertyListType(type(), "dictionary");
}

const LMPropertyList* LMPropertyList::find(std::string_view key) const {
    // Tests the variant directly rather than through asDictionary, so a lookup in a string or an
    // array answers null instead of raising.
    auto* dict = std::get_if<Dictionary>(&mValue);
    if (!dict)
        return nullptr;
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

LMPropertyList LMPropertyList::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        raiseFileError("read", path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        raiseFileError("read", path);
    // The whole file is in memory by now, and its first eight bytes choose the parser; whatever
    // lacks the binary mark, an empty file included, goes to fromXML.
    return isBinary(bytes) ? fromBinary(bytes) : fromXML(bytes);
}

void LMPropertyList::writeFile(const std::filesystem::path& path, Format format) const {
    // Serialise first: a value that cannot be written leaves the old file alone.
    const std::string xml = format == Format::Binary ? toBinary() : toXML();
    // A symbolic link stays one: the file it leads to is what gets replaced,
    // and that file keeps its permissions.
    std::filesystem::path target = path;
    std::error_code linkError;
    // Follows a chain of links to the file at its end. The limit of 40 hops stops links that lead
    // to each other in a circle.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, linkError); ++hops) {
        const std::filesystem::path link = std::filesystem::read_symlink(target, linkError);
        if (linkError)
            break;
        // A relative link counts from the folder that holds it: /a/prefs leading to data/x gives
        // /a/data/x.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    struct stat existing {};
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // A target that cannot be examined, such as a new file, gets 0644. The mode is applied before
    // the rename because mkstemp creates the file for its owner alone.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    std::filesystem::path temporary = target;
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // overwrites the six X's in place, so pattern holds the real name afterwards and the later
    // calls use it.
    temporary += ".XXXXXX";
    std::string pattern = temporary.string();
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        raiseFileError("create a file beside", path);
    size_t written = 0;
    // One write may take fewer bytes than offered: if 60 of 100 go out, the next round offers the
    // other 40. A call interrupted by a signal is simply repeated.
    while (written < xml.size()) {
        ssize_t n = ::write(fd, xml.data() + written, xml.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close and unlink may change errno, so the write's own error is kept for the message.
            int saved = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            errno = saved;
            raiseFileError("write", path);
        }
        written += static_cast<size_t>(n);
    }
    // The new file must be on disk before it replaces the old one.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        raiseFileError("write", path);
    }
    ::chmod(pattern.c_str(), mode);
    // The rename swaps the file in one step, so a reader opening the path finds either the old
    // contents or the complete new ones.
    if (std::rename(pattern.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        raiseFileError("replace", path);
    }
}

LMRef<LMObject> LMPropertyList::toObject() const {
    switch (type()) {
    case Type::String: return LMString::string(asString());
    case Type::Integer:
        // type() reports Integer for both integer alternatives, so the unsigned one is tested
        // first; asInteger would raise for it.
        if (auto* v = std::get_if<uint64_t>(&mValue))
            return LMNumber::numberWithUnsignedInteger(*v);
        return LMNumber::numberWithInteger(asInteger());
    case Type::Real: return LMNumber::numberWithDouble(asReal());
    case Type::Boolean: return LMNumber::numberWithBool(asBoolean());
    case Type::Date: return LMDate::dateWithTimeIntervalSinceReferenceDate(asDate().secondsSinceReferenceDate);
    case Type::Data: return LMMake<LMData>(asData());
    case Type::Array: {
        // Each element converts through its own toObject call, so nested containers are built from
        // the inside out before the array takes them over.
        LMArray::Storage objects;
        objects.reserve(asArray().size());
        for (const auto& item : asArray())
            objects.push_back(item.toObject());
        return LMMake<LMArray>(std::move(objects));
    }
    case Type::Dictionary: {
        LMDictionary::Storage entries;
        for (const auto& [key, value] : asDictionary())
            entries.emplace(key, value.toObject());
        return LMMake<LMDictionary>(std::move(entries));
    }
    }
    // Every enumerator returns above; this call covers a value outside the enum and leaves no path
    // without a result.
    LMException::raise(LMPropertyListException, "unknown property list type");
}

LMPropertyList LMPropertyList::fromObject(const LMObject* object) {
    return propertyListFromObject(object, 0);
}

namespace {

// The root is at depth 0 and each container adds one, so an object at depth 256 still converts and
// one at 257 raises. An exception at any level abandons the whole conversion, and no partial list
// is returned.
LMPropertyList propertyListFromObject(const LMObject* object, int depth) {
    // A mutable container can hold itself; such a graph has no property list.
    if (depth > LMPropertyList::kMaxDepth)
        LMException::raise(LMPropertyListException, "objects nested deeper than %d levels", LMPropertyList::kMaxDepth);
    if (!object)
        LMException::raise(LMPropertyListException, "nil cannot be stored in a property list");
    if (auto* text = dynamic_cast<const LMString*>(object))
        return LMPropertyList(text->utf8());
    if (auto* number = dynamic_cast<const LMNumber*>(object)) {
        // The kind decides the stored type, so true comes back as a boolean and 1.0 as a real,
        // although LMNumber counts both equal to the integer 1.
        switch (number->kind()) {
        case LMNumber::Kind::Bool: return LMPropertyList::boolean(number->boolValue());
        case LMNumber::Kind::Integer:
            // integerValue would saturate a larger number to 2^63 - 1, so flagged numbers go
            // through the unsigned accessor.
            return number->isUnsigned() ? LMPropertyList::unsignedInteger(number->unsignedIntegerValue())
                                        : LMPropertyList::integer(number->integerValue());
        case LMNumber::Kind::Real: return LMPropertyList::real(number->doubleValue());
        }
    }
    if (auto* date = dynamic_cast<const LMDate*>(object))
        return LMPropertyList(LMPropertyList::Date{date->timeIntervalSinceReferenceDate()});
    if (auto* data = dynamic_cast<const LMData*>(object))
        return LMPropertyList(data->vector());
    if (auto* array = dynamic_cast<const LMArray*>(object)) {
        LMPropertyList::Array items;
        items.reserve(array->count());
        // A null element is not skipped: the recursive call raises for it.
        for (const auto& item : *array)
            items.push_back(propertyListFromObject(item.get(), depth + 1));
        return LMPropertyList(std::move(items));
    }
    if (auto* dict = dynamic_cast<const LMDictionary*>(object)) {
        LMPropertyList::Dictionary entries;
        for (const auto& [key, value] : dict->entries())
            entries.emplace(key, propertyListFromObject(value.get(), depth + 1));
        return LMPropertyList(std::move(entries));
    }
    // Reached by an object of a class not handled above; "%@" puts its description in the message.
    LMException::raise(LMPropertyListException, "%@ cannot be stored in a property list", object);
}

} // namespace
