// Title settings and their preference and text forms.
#include "effects/RKTitleSettings.h"

#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLNumberLocale.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/gfx/InkText.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <pwd.h>
#include <string>
#include <unistd.h>

// Null until RKGetCurrentTitleInfo is first called, so code that reads it directly has to test it.
_RKPluginTitleInfo* gRKCurrentTitleInfo = nullptr;

namespace {

// The copy includes the terminator and belongs to the caller, who frees it with RKFreeText. Null
// stays null, which keeps a missing text apart from an empty one.
char* RKCopyText(const char* text)
{
    if (!text)
        return nullptr;
    const auto size = static_cast<std::int32_t>(std::strlen(text) + 1);
    char* copy = RKNewPtr(size);
    std::memcpy(copy, text, static_cast<std::size_t>(size));
    return copy;
}

// Takes the pointer by reference and nulls it, so the owner is not left with a freed address and a
// second call does nothing.
void RKFreeText(char*& text)
{
    if (text)
        RKDisposePtr(text);
    text = nullptr;
}

std::string RKUserFullName()
{
    if (const passwd* user = getpwuid(getuid())) {
        std::string name = user->pw_gecos ? user->pw_gecos : "";
        // The full name is the part before the first comma: "Some User,Room 2" gives "Some User",
        // and without a comma the whole field is kept. If that leaves nothing, the login name
        // stands in.
        name = name.substr(0, name.find(','));
        if (name.empty() && user->pw_name)
            name = user->pw_name;
        return name;
    }
    return {};
}

// Empty, or only spaces: what a string lookup answers for a missing key.
bool RKIsBlankText(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A localized text, or the built-in one when the table has none.
std::string RKTitleString(int index, const char* builtIn)
{
    try {
        LMRef<LMString> text = RKShell().localizedStringFromEnumeration("titleStrings", index);
        if (text && !RKIsBlankText(text->utf8()))
            return text->utf8();
    } catch (const RKException&) {
    } catch (const LMException&) {
        // A string table that cannot be read is a missing resource.
    }
    return builtIn;
}

// The stored number is the same 16 bits read as signed, so 59904 is stored as -5632. RKReadColour
// casts back to unsigned and gets 59904 again.
std::int16_t RKStoredComponent(std::uint16_t c) { return static_cast<std::int16_t>(c); }
// The fraction is cut off, not rounded: 0.65 becomes 165, from 165.75, and reads back as about
// 0.647.
std::int16_t RKStoredSlider(float value) { return static_cast<std::int16_t>(std::trunc(value * 255)); }
// A slider is stored as 0 to 255; a damaged number outside that range reads
// as the nearest end, so no title runs for a negative or runaway length.
float RKSliderFromStored(std::int64_t stored)
{
    return static_cast<float>(std::clamp<std::int64_t>(stored, 0, 255)) / 255.0f;
}

// The text form is read back with a scan that stops at white space, so a font name may hold no
// spaces: "Times New Roman" is written as "Times:New:Roman". The readers turn every colon into a
// space, so a colon in the name itself does not survive.
std::string RKFontWithColons(const char* font)
{
    std::string text = font;
    std::replace(text.begin(), text.end(), ' ', ':');
    return text;
}

LMRef<LMArray> RKColourArray(const RKPluginColor& c)
{
    return LMArray::arrayWithObjects({LMNumber::numberWithInt(RKStoredComponent(c.red)),
                                      LMNumber::numberWithInt(RKStoredComponent(c.green)),
                                      LMNumber::numberWithInt(RKStoredComponent(c.blue))});
}

void RKReadColour(LMObject* value, RKPluginColor* colour)
{
    auto* array = LMCast<LMArray>(value);
    if (!array)
        return;
    // Parts are taken by position. A part that is absent or not a number leaves that component as
    // it was, and a value that is no array leaves the whole colour.
    std::uint16_t* parts[3] = {&colour->red, &colour->green, &colour->blue};
    for (std::size_t i = 0; i < 3 && i < array->count(); ++i)
        if (auto* n = LMCast<LMNumber>(array->objectAtIndex(i)))
            *parts[i] = static_cast<std::uint16_t>(n->intValue());
}

LMUserDefaults& RKDefaults() { return LMUserDefaults::standardUserDefaults(); }

// A line of at most 511 bytes ended by CR, LF or the end of the file;
// false when none can be read.
bool RKReadTitleLine(FILE* stream, std::string* line)
{
    line->clear();
    for (int c = std::fgetc(stream);; c = std::fgetc(stream)) {
        // Bytes read before the end of the file count as a last line without a terminator. An
        // empty line in the middle also answers true, with nothing in line.
        if (c == EOF)
            return !line->empty();
        if (c == '\r' || c == '\n')
            return true;
        // The 512th byte of a line ends the read with false and leaves the rest in the stream, so
        // the caller has to stop there.
        if (line->size() >= 511)
            return false;
        line->push_back(static_cast<char>(c));
    }
}

[[noreturn]] void RKThrowPairsFailure(const char* message)
{
    RKThrowFailure(kRKParseFailure, 0, message, "UNKNOWN MODULE");
}

} // namespace

// Made on first use and the same record from then on. The memory must start out cleared, because
// setting the defaults first frees whatever pairs and block the record points to.
_RKPluginTitleInfo* RKGetCurrentTitleInfo()
{
    if (!gRKCurrentTitleInfo) {
        gRKCurrentTitleInfo = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
        RKSetDefaultTitleTexts(gRKCurrentTitleInfo);
    }
    return gRKCurrentTitleInfo;
}

void RKConvertTitleTextToUTF8(const char* text, char** out, const _RKPluginTitleInfo* info, bool freeOld)
{
    if (!text || !out || !info)
        return;
    // The old string is freed before the text is read, so with freeOld set the text must not be
    // the one that out points to. Without freeOld the old pointer is simply overwritten, and
    // somebody else must own that string. Null arguments leave out untouched.
    if (freeOld)
        RKFreeText(*out);
    const std::string utf8 = FLTextToUTF8ForDisplay(kTextEncodingUTF8, text);
    *out = RKCopyText(utf8.c_str());
}

// The record must be cleared or hold valid strings of its own, since its pairs and block are freed
// here. The overBlack setting is not touched and keeps its value.
void RKSetDefaultTitleTexts(_RKPluginTitleInfo* info)
{
    RKAssertNotNull(info, "UNKNOWN MODULE", __LINE__);
    info->fore = RKPluginColor{59904, 59904, 59904};
    info->back = RKPluginColor{0, 0, 0};
    info->speed = 0.65f;
    // The font first: every text below is converted in its encoding.
    std::string font = "Times-Roman";
    try {
        // A key the strings lack answers a blank or the key itself: no font.
        LMRef<LMString> wanted = RKShell().localizedString("defaultTitleFont");
        if (wanted && !RKIsBlankText(wanted->utf8()) && wanted->utf8() != "defaultTitleFont")
            font = wanted->utf8();
    } catch (const RKException&) {
    } catch (const LMException&) {
    }
    // A long name is cut to the field, and strncpy writes no terminator in that case, so the next
    // line sets it.
    std::strncpy(info->font, font.c_str(), sizeof info->font - 1);
    info->font[sizeof info->font - 1] = 0;
    // GetFNum takes a Pascal string: a length byte, then the characters without a terminator.
    // "Times-Roman" becomes 11 followed by its 11 bytes, and the length byte limits a name to 255.
    std::string pascal(1, static_cast<char>(std::min<std::size_t>(font.size(), 255)));
    pascal += font.substr(0, 255);
    GetFNum(reinterpret_cast<ConstStringPtr>(pascal.data()), &info->fontID);
    info->dir = 1;
    info->tvSafe = 1;
    RKDisposeTitlePairs(info->pairCount, info->pairs);
    info->pairs = RKNewTitlePairs(2, nullptr);
    info->pairCount = 2;
    std::string subtitle = RKTitleString(1, "by %s");
    const std::string name = RKUserFullName().substr(0, 254);
    // The name is put in by replacing the marker and not by a format call, so other percent signs
    // in a localized text stay as they are. A text without the marker is used unchanged.
    if (const auto at = subtitle.find("%s"); at != std::string::npos)
        subtitle.replace(at, 2, name);
    RKConvertTitleTextToUTF8(RKTitleString(0, "My Cool Movie").c_str(), &info->pairs[0].title, info, true);
    RKConvertTitleTextToUTF8(subtitle.c_str(), &info->pairs[0].subTitle, info, true);
    RKConvertTitleTextToUTF8(RKTitleString(2, "Starring").c_str(), &info->pairs[1].title, info, true);
    RKConvertTitleTextToUTF8(RKTitleString(3, "Alex Sample").c_str(), &info->pairs[1].subTitle, info, true);
    RKFreeText(info->block);
    RKConvertTitleTextToUTF8(
        RKTitleString(4, "This is a default text block because an application resource is missing").c_str(),
        &info->block, info, true);
    // The length counts the bytes after conversion and leaves out the terminator. RKSetTitleInfo
    // copies that length plus one, so the two must always change together.
    info->blockLength = static_cast<std::int32_t>(std::strlen(info->block));
    info->slider1 = -1.0f;
    info->fontSizeScale = 0.5f;
    info->hangTime = 0.35f;
}

// Without a source the pairs come back with null strings, because the memory is cleared. With one,
// the strings are copied too, and the source must hold at least count pairs. A count of 0 or less
// gives null.
RKTitlePair* RKNewTitlePairs(std::int16_t count, const RKTitlePair* source)
{
    if (count <= 0)
        return nullptr;
    auto* pairs = reinterpret_cast<RKTitlePair*>(RKNewPtrClear(count * static_cast<std::int32_t>(sizeof(RKTitlePair))));
    if (source) {
        for (std::int16_t i = 0; i < count; ++i) {
            pairs[i].title = RKCopyText(source[i].title);
            pairs[i].subTitle = RKCopyText(source[i].subTitle);
        }
    }
    return pairs;
}

// Frees the strings as well as the array, so count must be the length the array was made with, and
// the strings must not have been handed to another array.
void RKDisposeTitlePairs(std::int16_t count, RKTitlePair* pairs)
{
    if (!pairs)
        return;
    for (std::int16_t i = 0; i < count; ++i) {
        RKFreeText(pairs[i].title);
        RKFreeText(pairs[i].subTitle);
    }
    RKDisposePtr(pairs);
}

void RKSetTitleInfo(_RKPluginTitleInfo* destination, const _RKPluginTitleInfo* source)
{
    RKAssertNotNull(destination, "UNKNOWN MODULE", __LINE__);
    RKAssertNotNull(source, "UNKNOWN MODULE", __LINE__);
    // Copying a record onto itself would free the very strings that are about to be copied.
    if (destination == source)
        return;
    RKDisposeTitlePairs(destination->pairCount, destination->pairs);
    RKFreeText(destination->block);
    RKTitlePair* pairs = source->pairs && source->pairCount > 0 ? RKNewTitlePairs(source->pairCount, source->pairs)
                                                                : nullptr;
    char* block = nullptr;
    if (source->block) {
        // The copy goes by the stored length and not by the terminator, so the source's block must
        // have room for blockLength + 1 bytes: a length of 12 copies 13.
        block = RKNewPtr(source->blockLength + 1);
        std::memcpy(block, source->block, static_cast<std::size_t>(source->blockLength) + 1);
    }
    *destination = *source;
    // The struct copy has just brought in the source's own pointers. Without these two assignments
    // both records would own, and later free, the same memory.
    destination->pairs = pairs;
    destination->block = block;
}

_RKPluginTitleInfo* RKNewTitleInfoCopy(const _RKPluginTitleInfo* source)
{
    // Cleared memory is needed twice: RKSetTitleInfo frees what the destination holds before it
    // copies, and the handler below may dispose of a record that is only partly filled.
    auto* copy = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
    try {
        RKSetTitleInfo(copy, source);
    } catch (...) {
        RKDisposeTitleInfo(copy);
        throw;
    }
    return copy;
}

// Null is accepted. The pointer gRKCurrentTitleInfo is left alone, so a caller that passes the
// current record has to reset it.
void RKDisposeTitleInfo(_RKPluginTitleInfo* info)
{
    if (!info)
        return;
    RKDisposeTitlePairs(info->pairCount, info->pairs);
    RKFreeText(info->block);
    RKDisposePtr(info);
}

void RKSetTitlePairStrings(RKTitlePair* pair, const char* title, const char* subtitle)
{
    RKAssertNotNull(pair, "UNKNOWN MODULE", __LINE__);
    // The marker is recognised by its address and not by its characters. Null is a real value here
    // and removes the string.
    if (title != kRKKeepTitleText) {
        // The copy is made before the old string is freed, so a pair can be given its own text.
        char* copy = RKCopyText(title);
        RKFreeText(pair->title);
        pair->title = copy;
    }
    if (subtitle != kRKKeepTitleText) {
        char* copy = RKCopyText(subtitle);
        RKFreeText(pair->subTitle);
        pair->subTitle = copy;
    }
}

// The new pair, with null strings, goes after the pair at index, and -1 puts it first. With 3
// pairs and index 0, pair 0 stays, the new one becomes 1, and pairs 1 and 2 move to 2 and 3. The
// pairs array is replaced, so pointers into the old one must not be used afterwards.
void RKInsertTitlePair(std::int16_t index)
{
    _RKPluginTitleInfo* info = RKGetCurrentTitleInfo();
    const std::int16_t count = info->pairCount;
    if (index < -1 || index >= count)
        RKThrowArgumentFailure();
    RKTitlePair* pairs = RKNewTitlePairs(static_cast<std::int16_t>(count + 1), nullptr);
    // Strings move over to the new array in their new places.
    for (std::int16_t i = 0, to = 0; i < count; ++i, ++to) {
        if (i == index + 1)
            ++to;
        // The pair is copied as pointers, so the strings now belong to the new array.
        pairs[to] = info->pairs[i];
    }
    // Only the old array is freed. RKDisposeTitlePairs would also free the strings that have just
    // moved over.
    if (info->pairs)
        RKDisposePtr(info->pairs);
    info->pairs = pairs;
    info->pairCount = static_cast<std::int16_t>(count + 1);
}

// As with insertion, the other pairs keep their strings and move to a new array. Removing the last
// remaining pair leaves a null array and a count of 0.
void RKRemoveTitlePair(std::int16_t index)
{
    _RKPluginTitleInfo* info = RKGetCurrentTitleInfo();
    const std::int16_t count = info->pairCount;
    if (count < 1 || index < 0 || index >= count)
        RKThrowArgumentFailure();
    RKTitlePair removed = info->pairs[index];
    RKTitlePair* pairs = RKNewTitlePairs(static_cast<std::int16_t>(count - 1), nullptr);
    for (std::int16_t i = 0, to = 0; i < count; ++i)
        if (i != index)
            pairs[to++] = info->pairs[i];
    // These two strings did not move to the new array, so nothing else would free them.
    RKFreeText(removed.title);
    RKFreeText(removed.subTitle);
    RKDisposePtr(info->pairs);
    info->pairs = pairs;
    info->pairCount = static_cast<std::int16_t>(count - 1);
}

bool RKMoveTitlePair(std::int16_t from, std::int16_t to, bool pastLast)
{
    _RKPluginTitleInfo* info = RKGetCurrentTitleInfo();
    const std::int16_t count = info->pairCount;
    // The index comes from a drag's pasteboard: it must name a pair.
    if (from < 0 || from >= count || to < 0 || to >= count || (pastLast && to != count - 1))
        return false;
    // The pair is dropped in front of the pair at to, or behind the last one with pastLast, and
    // after is the pair it will follow. With A B C D, moving 0 to 2 gives after 1 and the result B
    // A C D. Moving 0 to 3 with pastLast gives after 3 and B C D A.
    const std::int16_t after = static_cast<std::int16_t>(to - 1 + (pastLast ? 1 : 0));
    // Dropped on itself, or just before the pair after it.
    if (from == to || after == from)
        return false;
    RKInsertTitlePair(after);
    // The insertion pushes the dragged pair one place on when it happens in front of it. Moving 3
    // to 1 in A B C D makes A _ B C D, so D is now at 4.
    const std::int16_t source = to < from ? static_cast<std::int16_t>(from + 1) : from;
    // The array is read through info again because the insertion replaced it. The strings are
    // copied, since removing the source pair frees its own.
    RKSetTitlePairStrings(&info->pairs[after + 1], info->pairs[source].title, info->pairs[source].subTitle);
    RKRemoveTitlePair(source);
    return true;
}

void RKWriteTitleInfo(FILE* stream, _RKPluginTitleInfo* info, bool toPreferences)
{
    // A null stream is allowed only for the preferences. Pairs and block are not written here;
    // they have their own functions.
    if (!info || (!toPreferences && !stream))
        RKThrowArgumentFailure();
    const std::string font = RKFontWithColons(info->font);
    if (toPreferences) {
        auto d = LMMutableDictionary::dictionary();
        d->setObject(RKColourArray(info->fore), "fore");
        d->setObject(RKColourArray(info->back), "back");
        d->setObject(LMNumber::numberWithBool(info->overBlack != 0), "overBlack");
        d->setObject(LMNumber::numberWithBool(info->tvSafe != 0), "tvSafe");
        d->setObject(LMMake<LMString>(font), "font");
        d->setObject(LMNumber::numberWithInt(RKStoredSlider(info->speed)), "speed");
        d->setObject(LMNumber::numberWithInt(static_cast<std::int16_t>(info->dir)), "dir");
        d->setObject(LMNumber::numberWithInt(RKStoredSlider(info->fontSizeScale)), "fontSizeScale");
        d->setObject(LMNumber::numberWithInt(RKStoredSlider(info->hangTime)), "hangTime");
        // Kept as a float without the scaling to 255, so that its default of -1 survives. The text
        // form has no field for it.
        d->setObject(LMNumber::numberWithFloat(info->slider1), "slider1");
        RKDefaults().setObject(d.get(), "TitleInfo");
        return;
    }
    // Colours appear here as unsigned numbers, 59904 where the preferences hold -5632.
    // RKParseTitleInfo expects its text to start at "fore(", so the leading "TitleInfo: " must be
    // skipped before the line is given to it.
    std::fprintf(stream,
                 "TitleInfo: fore(%d/%d/%d) back(%d/%d/%d) overBlack(%d) tvSafe(%d) font(%s) speed(%d) dir(%d) "
                 "fontSizeScale(%d) hangTime(%d)\n",
                 info->fore.red, info->fore.green, info->fore.blue, info->back.red, info->back.green, info->back.blue,
                 info->overBlack, info->tvSafe, font.c_str(), RKStoredSlider(info->speed), info->dir,
                 RKStoredSlider(info->fontSizeScale), RKStoredSlider(info->hangTime));
}

void RKReadTitleInfoPrefs(_RKPluginTitleInfo* info)
{
    RKAssertNotNull(info, "UNKNOWN MODULE", __LINE__);
    const LMRef<LMObject> stored = RKDefaults().objectForKey("TitleInfo");
    auto* d = LMCast<LMDictionary>(stored.get());
    // With nothing stored the record keeps its values. The same holds for single settings below: a
    // missing key or a value of the wrong type changes nothing.
    if (!d)
        return;
    RKReadColour(d->objectForKey("fore"), &info->fore);
    RKReadColour(d->objectForKey("back"), &info->back);
    if (auto* n = LMCast<LMNumber>(d->objectForKey("overBlack")))
        info->overBlack = n->boolValue() ? 1 : 0;
    if (auto* n = LMCast<LMNumber>(d->objectForKey("tvSafe")))
        info->tvSafe = n->boolValue() ? 1 : 0;
    // A stored name of 128 bytes or more is passed over, and the record keeps the font it had.
    if (auto* s = LMCast<LMString>(d->objectForKey("font")); s && s->utf8().size() < 128) {
        std::string font = s->utf8();
        std::replace(font.begin(), font.end(), ':', ' ');
        std::strncpy(info->font, font.c_str(), sizeof info->font - 1);
    }
    auto slider = [&](const char* key, float* value) {
        if (auto* n = LMCast<LMNumber>(d->objectForKey(key)))
            *value = RKSliderFromStored(n->integerValue());
    };
    slider("speed", &info->speed);
    slider("fontSizeScale", &info->fontSizeScale);
    slider("hangTime", &info->hangTime);
    if (auto* n = LMCast<LMNumber>(d->objectForKey("dir")))
        info->dir = static_cast<std::uint8_t>(n->intValue());
    if (auto* n = LMCast<LMNumber>(d->objectForKey("slider1")))
        info->slider1 = static_cast<float>(n->doubleValue());
}

void RKWriteTitlePairs(FILE* stream, std::int16_t count, RKTitlePair* pairs, std::int16_t indent, bool toPreferences)
{
    if (!toPreferences && !stream)
        RKThrowArgumentFailure();
    if (toPreferences) {
        auto array = LMMutableArray::array();
        // This changes the caller's pairs: a null string is replaced by an empty one that the pair
        // then owns. The text form further down prints an empty text instead and leaves the pair
        // alone.
        for (std::int16_t i = 0; pairs && i < count; ++i) {
            // Missing strings are written as empty ones.
            for (char** side : {&pairs[i].title, &pairs[i].subTitle})
                if (!*side)
                    *side = RKCopyText("");
            // The title comes first and the subtitle second; the reader tells them apart by
            // position alone.
            array->addObject(LMArray::arrayWithObjects({LMMake<LMString>(pairs[i].title),
                                                        LMMake<LMString>(pairs[i].subTitle)}));
        }
        RKDefaults().setObject(array.get(), "TitlePairs");
        return;
    }
    const std::string pad(static_cast<std::size_t>(std::max<std::int16_t>(indent, 0)), ' ');
    // The count is what a reader needs to call RKReadTitlePairs, which starts at the line after
    // this one and does not consume the end line.
    std::fprintf(stream, "%sBeginTitlePairs: %d\n", pad.c_str(), count);
    for (std::int16_t i = 0; pairs && i < count; ++i) {
        std::fprintf(stream, "%sTitle: %s\n", pad.c_str(), pairs[i].title ? pairs[i].title : "");
        std::fprintf(stream, "%sSubTitle: %s\n", pad.c_str(), pairs[i].subTitle ? pairs[i].subTitle : "");
    }
    std::fprintf(stream, "%sEndTitlePairs\n", pad.c_str());
}

void RKReadTitlePairsPrefs(_RKPluginTitleInfo* info)
{
    RKAssertNotNull(info, "UNKNOWN MODULE", __LINE__);
    const LMRef<LMObject> stored = RKDefaults().objectForKey("TitlePairs");
    auto* array = LMCast<LMArray>(stored.get());
    if (!array)
        return;
    // A stored but empty list resets the whole record and not just its pairs: colours, font,
    // sliders and block go back to their defaults as well.
    if (array->count() == 0) {
        RKSetDefaultTitleTexts(info);
        return;
    }
    // The old pairs are freed with the old count, so this has to come before the count is
    // overwritten. The new count is capped at 32767, the most its type can hold.
    RKDisposeTitlePairs(info->pairCount, info->pairs);
    info->pairCount = static_cast<std::int16_t>(std::min<std::size_t>(array->count(), 0x7FFF));
    info->pairs = RKNewTitlePairs(info->pairCount, nullptr);
    for (std::int16_t i = 0; i < info->pairCount; ++i) {
        // An entry that is not an array leaves its pair with null strings, and the entries after
        // it keep their places.
        auto* pair = LMCast<LMArray>(array->objectAtIndex(static_cast<std::size_t>(i)));
        for (std::size_t side = 0; pair && side < 2 && side < pair->count(); ++side) {
            auto* text = LMCast<LMString>(pair->objectAtIndex(side));
            // A text of up to 254 bytes is taken. A longer one is dropped, not cut, and its string
            // stays null.
            if (text && text->utf8().size() + 1 <= 255)
                (side == 0 ? info->pairs[i].title : info->pairs[i].subTitle) = RKCopyText(text->utf8().c_str());
        }
    }
}

void RKWriteTitleBlock(FILE* stream, std::int32_t length, const char* text, std::int16_t indent, bool toPreferences)
{
    if (!toPreferences && !stream)
        RKThrowArgumentFailure();
    if (toPreferences) {
        if (!text || length == 0)
            return; // the stored block stays as it was
        auto d = LMMutableDictionary::dictionary();
        // The length is stored beside the text because the reader sizes its buffer by it, not by
        // the text.
        d->setObject(LMNumber::numberWithInt(length), "length");
        d->setObject(LMMake<LMString>(text), "text");
        RKDefaults().setObject(d.get(), "TitleBlock");
        return;
    }
    const std::string pad(static_cast<std::size_t>(std::max<std::int16_t>(indent, 0)), ' ');
    // This line carries the length and the indent, the two numbers RKReadTitleBlock needs, and has
    // no padding itself.
    std::fprintf(stream, "BeginTitleBlock: %ld %d\n", static_cast<long>(length), indent);
    std::fputs(pad.c_str(), stream);
    // The block is written as raw bytes and may hold line breaks, which is why it is read back by
    // length and not line by line.
    if (text && length > 0)
        std::fwrite(text, 1, static_cast<std::size_t>(length), stream);
    std::fprintf(stream, "\n%sEndTitleBlock\n", pad.c_str());
}

void RKReadTitleBlockPrefs(_RKPluginTitleInfo* info)
{
    RKAssertNotNull(info, "UNKNOWN MODULE", __LINE__);
    const LMRef<LMObject> stored = RKDefaults().objectForKey("TitleBlock");
    auto* d = LMCast<LMDictionary>(stored.get());
    if (!d)
        return;
    // A stored length below 0, or without room for the terminator, is
    // passed over: copies of the settings allocate by it.
    auto* length = LMCast<LMNumber>(d->objectForKey("length"));
    if (length && length->intValue() >= 0 && length->intValue() < std::numeric_limits<std::int32_t>::max())
        info->blockLength = length->intValue();
    RKFreeText(info->block);
    // A cleared buffer means the block is an empty string, not null, when no text fits. If no
    // usable length was stored, the record's earlier length still decides the size.
    info->block = RKNewPtrClear(std::max<std::int32_t>(info->blockLength, 0) + 1);
    auto* text = LMCast<LMString>(d->objectForKey("text"));
    // A text longer than the length is left out, not cut. With a length of 10 the buffer has 11
    // bytes, and a text of 10 bytes fills it exactly with its terminator.
    if (text && text->utf8().size() <= static_cast<std::size_t>(std::max<std::int32_t>(info->blockLength, 0)))
        std::memcpy(info->block, text->utf8().c_str(), text->utf8().size() + 1);
}

void RKParseTitleInfo(const char* text, _RKPluginTitleInfo* info)
{
    if (!text || !info)
        RKThrowArgumentFailure();
    long fore[3]{}, back[3]{}, overBlack = 0, tvSafe = 0, speed = 0, dir = 0, sizeScale = 0, hang = 0;
    char font[256]{};
    FLCNumberScope numbers;
    // The font field has no closing bracket in the format because %s runs on to the next white
    // space and takes the bracket with it; it is removed below.
    const int fields = std::sscanf(text,
                                   "fore(%ld/%ld/%ld) back(%ld/%ld/%ld) overBlack(%ld) tvSafe(%ld) font(%255s "
                                   "speed(%ld) dir(%ld) fontSizeScale(%ld) hangTime(%ld)",
                                   &fore[0], &fore[1], &fore[2], &back[0], &back[1], &back[2], &overBlack, &tvSafe,
                                   font, &speed, &dir, &sizeScale, &hang);
    // A full line gives 13 fields, and one that ends after dir gives 11. Any other number, 12
    // included, leaves the record untouched.
    if (fields != 11 && fields != 13)
        return;
    // The casts wrap modulo 65536, so both 59904 and -5632 read as 59904.
    info->fore = RKPluginColor{static_cast<std::uint16_t>(fore[0]), static_cast<std::uint16_t>(fore[1]),
                               static_cast<std::uint16_t>(fore[2])};
    info->back = RKPluginColor{static_cast<std::uint16_t>(back[0]), static_cast<std::uint16_t>(back[1]),
                               static_cast<std::uint16_t>(back[2])};
    info->overBlack = static_cast<std::uint8_t>(overBlack);
    info->tvSafe = static_cast<std::uint8_t>(tvSafe);
    std::string name = font;
    // "Times:New:Roman)" loses its bracket here and becomes "Times New Roman" on the next
    // replacement.
    if (!name.empty() && name.back() == ')')
        name.pop_back();
    std::replace(name.begin(), name.end(), ':', ' ');
    // Family names of old projects are font names here too.
    std::strncpy(info->font, name.c_str(), sizeof info->font - 1);
    info->font[sizeof info->font - 1] = 0;
    info->speed = RKSliderFromStored(speed);
    info->dir = static_cast<std::uint8_t>(dir);
    // These stand for a line of 11 fields, which lacks both values, and match the defaults in
    // RKSetDefaultTitleTexts.
    info->fontSizeScale = 0.5f;
    info->hangTime = 0.35f;
    if (fields == 13) {
        info->fontSizeScale = RKSliderFromStored(sizeScale);
        info->hangTime = RKSliderFromStored(hang);
    }
}

void RKReadTitlePairs(FILE* stream, std::int16_t count, RKTitlePair** pairs, std::int16_t indent,
                      const _RKPluginTitleInfo* info)
{
    // A count of 0 returns before the old pairs are freed, so they stay as they were. Otherwise
    // count is also used to free the array in pairs, which must therefore have that length already
    // or be null.
    if (count == 0)
        return;
    if (!stream || !pairs || !info)
        RKThrowArgumentFailure();
    // The pairs read before a failure stay; those not read are empty.
    RKDisposeTitlePairs(count, *pairs);
    *pairs = RKNewTitlePairs(count, nullptr);
    const std::string pad(static_cast<std::size_t>(std::max<std::int16_t>(indent, 0)), ' ');
    struct Side {
        const char* keyword;
        const char* missing;
    };
    const Side sides[2] = {{"Title: ", "keyword Title: not found while reading title pairs"},
                           {"SubTitle: ", "keyword SubTitle: not found while reading title pairs"}};
    // The stream must stand at the first title line. Each pair takes two lines, title before
    // subtitle, and the end line is left unread.
    for (std::int16_t i = 0; i < count; ++i) {
        for (int side = 0; side < 2; ++side) {
            std::string line;
            if (!RKReadTitleLine(stream, &line))
                RKThrowPairsFailure("premature EOF reading title pairs");
            // The padding must match exactly: with an indent of 4 the line has to begin with four
            // spaces and "Title: ". What follows the keyword is the text, its own leading spaces
            // included.
            const std::string want = pad + sides[side].keyword;
            if (line.compare(0, want.size(), want) != 0)
                RKThrowPairsFailure(sides[side].missing);
            RKConvertTitleTextToUTF8(line.c_str() + want.size(),
                                     side == 0 ? &(*pairs)[i].title : &(*pairs)[i].subTitle, info, true);
        }
    }
}

void RKReadTitleBlock(FILE* stream, std::int32_t length, char** text, std::int16_t indent)
{
    // A length of 0 leaves the caller's text and the stream as they are.
    if (length == 0)
        return;
    // A damaged file's length may leave no room for the terminator.
    if (!stream || !text || length < 0 || length == std::numeric_limits<std::int32_t>::max())
        RKThrowArgumentFailure();
    RKFreeText(*text);
    *text = RKNewPtrClear(length + 1);
    // Skips the padding written in front of the block; unlike the pairs, it is not checked to be
    // spaces.
    for (std::int16_t i = 0; i < indent; ++i)
        std::fgetc(stream);
    // A file that ends early is not a failure here: the terminator goes after the bytes that were
    // read. A full read puts it in the last of the length + 1 bytes.
    const std::size_t got = std::fread(*text, 1, static_cast<std::size_t>(length), stream);
    (*text)[got] = 0;
}
