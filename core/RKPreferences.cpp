// The core's own preferences: the interface state read at launch and written
// back, and small typed readers and writers of preference, dictionary and
// array values for the title and transition settings code.
#include "core/RKPreferences.h"

#include "core/KXObjectBridge.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKShellServices.h"
#include "core/RKTextUtilities.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// RKReadPreferences only asks whether this key holds a number that fits 16 bits; it does not
// compare the version.
constexpr const char* kPrefsFileVersionKey = "PrefsFileVersion";
constexpr int16_t kPrefsFileVersion = 5;

// The host's number type codes that the readers and writers take.
constexpr int32_t kShortNumberType = 8;
constexpr int32_t kLongNumberType = 10;
constexpr int32_t kFloatNumberType = 12;

// A key as the preferences service takes it: the C string read in the
// application's text encoding.
std::string keyText(const char* key)
{
    // A null key is an argument failure for every caller. The string made here is owned by this
    // function, so it is released once its text has been copied out.
    if (key == nullptr)
        RKThrowArgumentFailure();
    LMString* made = RKCreateCFStringFromCString(key);
    if (made == nullptr)
        RKThrowArgumentFailure();
    std::string text = made->utf8();
    KXReleaseObject(made);
    return text;
}

// The writers take over the one reference their caller hands them.
LMRef<LMObject> adopt(LMObject* value)
{
    // The LMRef holds its own reference before the caller's is dropped, so the object stays alive
    // in between.
    LMRef<LMObject> owned(value);
    if (value != nullptr)
        value->release();
    return owned;
}

// The application's preferences: its own domain, then the domain every
// application shares.
LMRef<LMObject> copyAppValue(const char* key)
{
    const std::string name = keyText(key);
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    LMRef<LMObject> value = defaults.objectForKeyInDomain(name, defaults.applicationDomain());
    // The shared domain is asked only when the application's own has no value at all. A value of
    // the wrong type in the own domain still hides the shared one, and the reader then answers
    // false.
    if (!value)
        value = defaults.objectForKeyInDomain(name, LMGlobalDomain);
    return value;
}

template <class Integer>
bool storeInteger(const LMNumber& number, void* out)
{
    // A real is taken only when it is whole and in range: 3.0 is stored as 3, while 3.5 is
    // refused. NaN fails too, because it is unequal even to itself, and infinities fail the range
    // test.
    if (number.kind() == LMNumber::Kind::Real) {
        const double real = number.doubleValue();
        if (real != std::trunc(real) || real < std::numeric_limits<Integer>::min() ||
            real > std::numeric_limits<Integer>::max())
            return false;
        *static_cast<Integer*>(out) = static_cast<Integer>(real);
        return true;
    }
    // The range is tested at 64 bits before narrowing, so 40000 read as a short is refused and not
    // wrapped to a negative value.
    const int64_t value = number.integerValue();
    if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
        return false;
    *static_cast<Integer*>(out) = static_cast<Integer>(value);
    return true;
}

// Booleans are not numbers; a value that does not fit the type is not
// converted and leaves the out value alone.
bool storeNumber(const LMObject* value, void* out, int32_t numberType)
{
    // A null out pointer is the caller's error and throws, even when the key is absent; a missing
    // or unsuitable value only answers false.
    if (out == nullptr)
        RKThrowArgumentFailure();
    const auto* number = LMCast<LMNumber>(value);
    if (number == nullptr || number->kind() == LMNumber::Kind::Bool)
        return false;
    switch (numberType) {
    case kShortNumberType:
        return storeInteger<int16_t>(*number, out);
    case kLongNumberType:
        return storeInteger<int32_t>(*number, out);
    // Floats get no range or exactness test, unlike the integer types, so precision may be lost.
    case kFloatNumberType:
        *static_cast<float*>(out) = number->floatValue();
        return true;
    // An unknown type code answers false here, whereas numberFrom throws for it.
    default:
        return false;
    }
}

bool storeCString(const LMObject* value, char* buffer, int32_t size, uint32_t encoding)
{
    if (buffer == nullptr || size < 1)
        RKThrowArgumentFailure();
    const auto* text = LMCast<LMString>(value);
    if (text == nullptr)
        return false;
    const std::string& utf8 = text->utf8();
    // Four bytes are allowed for each UTF-8 byte so that the conversion has room to grow, and the
    // extra one keeps the buffer from being empty for an empty string.
    std::string converted(utf8.size() * 4 + 1, '\0');
    ByteCount written = 0;
    if (FLConvertUTF8ToText(encoding, utf8.data(), utf8.size(), converted.data(), converted.size(), &written, false) !=
        noErr)
        return false;
    // The text must fit whole with its terminator: a buffer of 32 takes 31 bytes, and 32 bytes are
    // refused. Nothing is cut short, and the buffer is not touched on refusal because the
    // conversion went to a separate string.
    if (written + 1 > static_cast<ByteCount>(size))
        return false;
    std::memcpy(buffer, converted.data(), written);
    buffer[written] = '\0';
    return true;
}

LMDictionary& dictionaryOrFail(LMDictionary* dictionary)
{
    if (dictionary == nullptr)
        RKThrowArgumentFailure();
    return *dictionary;
}

LMObject* arrayElement(int32_t index, LMArray* array)
{
    if (array == nullptr)
        RKThrowArgumentFailure();
    // An index outside the array gives null, which the store functions answer with false; only a
    // missing array throws.
    if (index < 0 || static_cast<size_t>(index) >= array->count())
        return nullptr;
    return array->objectAtIndex(static_cast<size_t>(index));
}

LMRef<LMObject> numberFrom(int32_t numberType, const void* value)
{
    if (value == nullptr)
        RKThrowArgumentFailure();
    // The code decides how many bytes are read through the pointer, so it must match the variable
    // behind it: 8 reads an int16_t, 10 an int32_t and 12 a float.
    switch (numberType) {
    case kShortNumberType:
        return LMNumber::numberWithInt(*static_cast<const int16_t*>(value));
    case kLongNumberType:
        return LMNumber::numberWithInt(*static_cast<const int32_t*>(value));
    case kFloatNumberType:
        return LMNumber::numberWithFloat(*static_cast<const float*>(value));
    default:
        RKThrowArgumentFailure();
    }
}

// The first value stored under a key wins; a later one is dropped without an error. Since the
// value is held by the LMRef parameter, it is released on that path and also when the key or the
// dictionary is refused.
void addWhenAbsent(const char* key, LMRef<LMObject> value, LMMutableDictionary* dictionary)
{
    const std::string name = keyText(key);
    if (dictionary == nullptr)
        RKThrowArgumentFailure();
    // A null value adds nothing, but the key and dictionary have been checked by then.
    if (value && dictionary->objectForKey(name) == nullptr)
        dictionary->setObject(std::move(value), name);
}

// Pointers and counts are cleared together, so the record stays consistent and a second call finds
// nothing to free.
void disposeTitleTexts(_RKPluginTitleInfo& settings)
{
    if (settings.pairs != nullptr)
        RKEffects().RKDisposeTitlePairs(settings.pairCount, settings.pairs);
    settings.pairs = nullptr;
    settings.pairCount = 0;
    if (settings.block != nullptr)
        RKDisposePtr(settings.block);
    settings.block = nullptr;
    settings.blockLength = 0;
}

void fillWithDefaults(RKInterfaceState& state)
{
    // The whole record is overwritten without freeing anything, so title texts that it owns must
    // be disposed of beforehand, as RKResetInterfaceState does.
    state = RKInterfaceState{};
    RKEffects().RKSetDefaultTitleTexts(&state.titleSettings);
    RKEffects().RKInitTransitionInfo(&state.transitionSettings);
}

// The last project is taken only while its file is still there: making a
// file specification for a missing file would leave an empty file in its
// place.
bool lastProjectSpec(FLSpec* spec)
{
    LMRef<LMString> path = RKShell().prefsProjectFilePath();
    if (!path || path->utf8().empty())
        return false;
    FLRef ref{};
    // Making the reference serves as the test that the file exists; the reference itself is not
    // used further.
    if (FLPathMakeRef(reinterpret_cast<const uint8_t*>(path->UTF8String()), &ref, nullptr) != noErr)
        return false;
    return RKShell().makeFLSpec(path.get(), spec);
}

} // namespace

void RKResetInterfaceState()
{
    RKInterfaceState* state = RKGetInterfaceStateRecord();
    disposeTitleTexts(state->titleSettings);
    fillWithDefaults(*state);
}

// The settings are read into a fresh record that replaces the caller's only after each reader has
// returned, so a throw midway leaves the caller's state as it was. The project's file is the
// exception: it is set as soon as the last project is found.
int32_t RKReadPreferences(RKInterfaceState* state)
{
    if (state == nullptr)
        RKThrowArgumentFailure();
    RKInterfaceState fresh{};
    fillWithDefaults(fresh);
    try {
        int16_t version = 0;
        // Without a stored version nothing is read and the caller keeps its present state. Only
        // the defaults' title texts need freeing, and 0 is returned as on success.
        if (!RKPrefsGetShort(kPrefsFileVersionKey, &version)) {
            disposeTitleTexts(fresh.titleSettings);
            return 0;
        }
        FLSpec spec{};
        if (lastProjectSpec(&spec)) {
            fresh.lastProject = spec;
            RKGetProject()->projectFile = spec;
        }
        RKEffects().RKReadTransitionInfoPrefs(&fresh.transitionSettings);
        RKEffects().RKReadTitleInfoPrefs(&fresh.titleSettings);
        RKEffects().RKReadTitlePairsPrefs(&fresh.titleSettings);
        RKEffects().RKReadTitleBlockPrefs(&fresh.titleSettings);
    } catch (...) {
        // Until the final assignment the fresh record is the only owner of its title texts, so a
        // failure has to free them here.
        disposeTitleTexts(fresh.titleSettings);
        throw;
    }
    // The old texts go first because the assignment overwrites their pointers. It copies the new
    // pointers, so ownership passes to the caller's record and the fresh one must not be disposed
    // of afterwards.
    disposeTitleTexts(state->titleSettings);
    *state = fresh;
    return 0;
}

int32_t RKSavePreferences(RKInterfaceState* state)
{
    if (state == nullptr)
        RKThrowArgumentFailure();
    // The current title settings are copied in first, so that the title writers below store them
    // and not what the record held before.
    RKCopyTitleSettings(&state->titleSettings, RKEffects().currentTitleSettings());
    const int16_t version = kPrefsFileVersion;
    // The reference detached here is the one that RKPrefsSetValue takes over.
    RKPrefsSetValue(kPrefsFileVersionKey, numberFrom(kShortNumberType, &version).detach());
    // With no project open, the stored path of the last project is left as it is.
    if (RKIsProjectOpen()) {
        if (LMRef<LMString> path = RKShell().projectFilePath(RKGetProject()))
            RKShell().prefsSetProjectFilePath(path.get());
    }
    RKEffects().RKWriteTransitionInfo(&state->transitionSettings);
    RKEffects().RKWriteTitleInfo(&state->titleSettings);
    RKEffects().RKWriteTitlePairs(&state->titleSettings);
    RKEffects().RKWriteTitleBlock(&state->titleSettings);
    return 0;
}

void RKRestoreMasterVolume()
{
    RKShell().setMasterVolumeSlider(RKShell().prefsMasterVolumeLevel());
}

void RKDisposeInterfaceStateTitles()
{
    disposeTitleTexts(RKGetInterfaceStateRecord()->titleSettings);
}

bool RKPrefsGetNumber(const char* key, void* out, int32_t numberType)
{
    // The temporary reference lives until the whole expression ends, so the raw pointer stays
    // valid while storeNumber reads it.
    return storeNumber(copyAppValue(key).get(), out, numberType);
}

bool RKPrefsGetShort(const char* key, int16_t* out)
{
    return RKPrefsGetNumber(key, out, kShortNumberType);
}

bool RKDictGetNumber(const char* key, void* out, LMDictionary* dictionary, int32_t numberType)
{
    return storeNumber(dictionaryOrFail(dictionary).objectForKey(keyText(key)), out, numberType);
}

bool RKDictGetShort(const char* key, int16_t* out, LMDictionary* dictionary)
{
    return RKDictGetNumber(key, out, dictionary, kShortNumberType);
}

bool RKDictGetLong(const char* key, int32_t* out, LMDictionary* dictionary)
{
    return RKDictGetNumber(key, out, dictionary, kLongNumberType);
}

bool RKDictGetFloat(const char* key, float* out, LMDictionary* dictionary)
{
    return RKDictGetNumber(key, out, dictionary, kFloatNumberType);
}

bool RKDictGetBoolean(const char* key, uint8_t* out, LMDictionary* dictionary)
{
    if (out == nullptr)
        RKThrowArgumentFailure();
    const LMObject* value = dictionaryOrFail(dictionary).objectForKey(keyText(key));
    if (value == nullptr)
        return false;
    // A key that is present answers true whatever its type, and anything but a true Boolean gives
    // 0, even the number 1. Only a missing key leaves the out value alone.
    const auto* number = LMCast<LMNumber>(value);
    *out = number != nullptr && number->kind() == LMNumber::Kind::Bool && number->boolValue() ? 1 : 0;
    return true;
}

bool RKDictGetCString(const char* key, char* buffer, LMDictionary* dictionary, int32_t size, uint32_t encoding)
{
    return storeCString(dictionaryOrFail(dictionary).objectForKey(keyText(key)), buffer, size, encoding);
}

bool RKArrayGetShortAt(int32_t index, int16_t* out, LMArray* array)
{
    return storeNumber(arrayElement(index, array), out, kShortNumberType);
}

bool RKArrayGetCStringAt(int32_t index, char* buffer, LMArray* array, int32_t size, uint32_t encoding)
{
    return storeCString(arrayElement(index, array), buffer, size, encoding);
}

void RKPrefsSetValue(const char* key, LMObject* value)
{
    // Adopted before the key is checked, so the caller's reference is released even when a null
    // key throws.
    LMRef<LMObject> owned = adopt(value);
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    defaults.setObjectInDomain(owned.get(), keyText(key), defaults.applicationDomain());
}

void RKDictSetValue(const char* key, LMObject* value, LMMutableDictionary* dictionary)
{
    // The caller's reference is used up even when the key is already there and the value is not
    // stored.
    addWhenAbsent(key, adopt(value), dictionary);
}

void RKDictSetNumber(const char* key, int32_t numberType, const void* value, LMMutableDictionary* dictionary)
{
    addWhenAbsent(key, numberFrom(numberType, value), dictionary);
}

void RKDictSetBoolean(const char* key, bool flag, LMMutableDictionary* dictionary)
{
    addWhenAbsent(key, LMNumber::numberWithBool(flag), dictionary);
}

void RKAddPrefsDictionaryValue(const char* key, const char* text, LMMutableDictionary* dictionary)
{
    if (text == nullptr)
        RKThrowArgumentFailure();
    LMString* made = RKCreateCFStringFromCString(text);
    if (made == nullptr)
        RKThrowArgumentFailure();
    // The string was created with one reference, which adopt takes over; the dictionary keeps the
    // string only if the key was absent.
    addWhenAbsent(key, adopt(made), dictionary);
}
