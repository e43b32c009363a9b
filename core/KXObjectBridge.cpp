// The plain functions through which the core reaches the object layer.
#include "core/KXObjectBridge.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTextUtilities.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/runloop/LMLateReleasePool.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Size of the buffer that KXCopyUTF8CString fills, terminator included.
constexpr size_t kUTF8CopyCapacity = 255;
// The two cuts count UTF-16 units, not bytes. 126 units of two-byte text take 252 bytes and fit,
// but three-byte text would take 378, so the second cut to 62 units brings it down to 186.
constexpr size_t kCutLongNameTo = 126;
constexpr size_t kCutLongerNameTo = 62;
// Characters shared by the project name and the suffix of a reference movie; the name gets what
// the suffix leaves.
constexpr int32_t kReferenceMovieNameRoom = 250;

// In UTF-8 the bytes after a character's first have 10 as their top bits: 0xA9 passes the test,
// the lead byte 0xC3 does not.
bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The first count characters, counted as the framework counts them (UTF-16
// units); a character that would straddle the cut is left out.
std::string firstCharacters(const std::string& utf8, size_t count)
{
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t bytes = 1;
        if (lead >= 0xF0)
            bytes = 4;
        else if (lead >= 0xE0)
            bytes = 3;
        else if (lead >= 0xC0)
            bytes = 2;
        // A four-byte UTF-8 character is a surrogate pair in UTF-16 and counts as two units. With
        // count 2, "a" followed by an emoji would reach 3, so just the "a" is kept.
        const size_t width = bytes == 4 ? 2 : 1;
        if (units + width > count)
            break;
        units += width;
        i += bytes;
        // Skips stray continuation bytes too, so that the next round starts at a lead byte.
        while (i < utf8.size() && isContinuationByte(static_cast<unsigned char>(utf8[i])))
            ++i;
    }
    // A broken last character can push i past the end; substr then stops at the end of the text.
    return utf8.substr(0, i);
}

// Gives at least one part, which lets KXNextClipName use back() unchecked. Empty parts are kept:
// "a/b/" yields "a", "b" and "".
std::vector<std::string> splitAtSlashes(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// The framework scanner's integer: optional blanks, an optional sign, digits.
bool beginsWithInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // One digit is enough, whatever follows it: " -3x" passes, "Take 2" does not.
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

std::string withoutPathExtension(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    const size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    // A dot before the last component, or at its very start, is not an extension: "a.b/c" and
    // ".hidden" come back whole, "Intro.txt" becomes "Intro".
    if (dot == std::string::npos || dot <= componentStart)
        return name;
    return name.substr(0, dot);
}

const std::string& referenceMovieSuffix()
{
    // Read once, on first use, like the movie object's own constant.
    static const std::string suffix = [] {
        LMRef<LMString> text = RKMediaLayer().refMovieSuffix();
        return text ? text->utf8() : std::string();
    }();
    return suffix;
}

void copyTerminated(char* destination, size_t destinationSize, const std::string& text)
{
    if (destination == nullptr || destinationSize == 0)
        return;
    // One byte stays free for the terminator. For "abé", four bytes, and a destination of 4, the
    // length starts at 3, lands inside the "é" and steps back to 2, leaving "ab".
    size_t length = text.size() < destinationSize - 1 ? text.size() : destinationSize - 1;
    // Never leave half a character at the end of a cut.
    while (length > 0 && length < text.size() && isContinuationByte(static_cast<unsigned char>(text[length])))
        --length;
    std::memcpy(destination, text.data(), length);
    destination[length] = 0;
}

} // namespace

// The caller owns the array and gives it back through KXReleaseObject.
LMMutableArray* KXNewMutableArray()
{
    return LMMutableArray::array().detach();
}

void KXReleaseObject(LMObject* object)
{
    if (object != nullptr)
        object->release();
}

void KXRemoveAllObjects(LMMutableArray* array)
{
    if (array != nullptr)
        array->removeAllObjects();
}

// The copy is detached from its reference holder, so the caller must release it.
LMMutableArray* KXDeepCopyArray(LMArray* array)
{
    return RKTimeline().deepCopiedMutableArrayFromArray(array).detach();
}

bool KXArraysAreIdentical(LMArray* a, LMArray* b)
{
    return RKTimeline().isArrayIdenticalToArray(a, b);
}

LMRef<LMString> KXLocalizedString(const char* key)
{
    return RKShell().localizedString(key);
}

LMRef<LMString> KXLocalizedStringFromEnumeration(const char* table, int32_t index)
{
    return RKShell().localizedStringFromEnumeration(table, index);
}

void KXCopyLocalizedEnumCString(char* destination, size_t destinationSize, const char* table, int32_t index)
{
    if (destination == nullptr || destinationSize == 0)
        return;
    // Emptied first, so a missing entry leaves a valid empty string and not old text.
    destination[0] = 0;
    LMRef<LMString> entry = KXLocalizedStringFromEnumeration(table, index);
    if (entry)
        copyTerminated(destination, destinationSize, entry->utf8());
}

// Returns a new string that the caller must release, or null when there is no bundle, no entry, or
// the lookup raised one of the two framework exceptions. Catching them here keeps them from
// reaching callers that just test for null.
LMString* KXCopyBundleEnumString(LMString* table, int32_t index, BundleRef bundle, bool localized)
{
    if (bundle == nullptr)
        return nullptr;
    try {
        LMRef<LMString> entry = RKShell().stringFromEnumerationInBundle(table, index, bundle, localized);
        return entry ? LMMake<LMString>(entry->utf8()).detach() : nullptr;
    } catch (const LMException&) {
        return nullptr;
    } catch (const RKException&) {
        return nullptr;
    }
}

void KXGetBundleEnumPString(unsigned char* destination, size_t destinationSize, LMString* table, int32_t index,
                            BundleRef bundle, bool localized)
{
    if (destination == nullptr || destinationSize == 0)
        return;
    // Limits the text to 127 bytes. It starts zeroed, so a missing entry turns into a Pascal
    // string of length 0.
    char text[128] = {};
    if (LMString* entry = KXCopyBundleEnumString(table, index, bundle, localized)) {
        copyTerminated(text, sizeof text, entry->utf8());
        KXReleaseObject(entry);
    }
    // One byte of the destination goes to the length.
    const size_t room = destinationSize - 1;
    // For a destination of 32 bytes room is 31, so the length byte and the text together fill it
    // at most.
    if (std::strlen(text) > room)
        text[room] = 0;
    // Converts in place: the length moves into text[0] and the characters follow, which is why the
    // copy below takes text[0] + 1 bytes and no terminator.
    RKCStringToPString(text);
    std::memcpy(destination, text, static_cast<size_t>(static_cast<unsigned char>(text[0])) + 1);
}

// Looks up a Pascal-string key, without its extension, in the main bundle's strings and hands the
// result back as a new block in Pascal form, which becomes the caller's. *block is null when
// nothing was found.
void KXGetLocalizedPString(const unsigned char* key, Ptr* block)
{
    if (block != nullptr)
        *block = nullptr;
    char keyText[256];
    // The length byte cannot exceed 255, so 256 bytes hold the longest key and its terminator.
    std::memcpy(keyText, key + 1, key[0]);
    keyText[key[0]] = 0;
    LMString* keyString = RKCreateCFStringFromCString(keyText);
    if (keyString == nullptr)
        return;
    const std::string lookup = withoutPathExtension(keyString->utf8());
    KXReleaseObject(keyString);
    LMRef<LMString> found = LMBundle::mainBundle()->localizedStringForKey(lookup, "");
    if (block == nullptr || !found)
        return;
    const std::string& utf8 = found->utf8();
    // A UTF-16 unit needs at most three bytes in UTF-8, since a surrogate pair takes four bytes
    // for two units. The extra byte is for the length. A text of 300 plain letters gets a block of
    // 901 bytes, of which 255 letters and the length byte are used.
    const size_t capacity = 3 * found->length() + 1;
    Ptr text = RKNewPtr(static_cast<int32_t>(capacity));
    // The length byte holds at most 255 bytes of text; a longer string is cut
    // at a character boundary rather than written past the block.
    size_t keptBytes = utf8.size();
    if (keptBytes > 255)
        keptBytes = 255;
    if (keptBytes > capacity - 1)
        keptBytes = capacity - 1;
    while (keptBytes > 0 && keptBytes < utf8.size() && isContinuationByte(static_cast<unsigned char>(utf8[keptBytes])))
        --keptBytes;
    const std::string kept = utf8.substr(0, keptBytes);
    text[0] = static_cast<char>(static_cast<unsigned char>(kept.size()));
    std::memcpy(text + 1, kept.data(), kept.size());
    *block = text;
}

// The destination has no size parameter: it must offer 255 bytes. It is left untouched for a null
// or empty string, so callers should set it beforehand.
void KXCopyUTF8CString(char* destination, LMString* string)
{
    if (destination == nullptr || string == nullptr)
        return;
    std::string utf8 = string->utf8();
    if (utf8.size() > kUTF8CopyCapacity) {
        utf8 = firstCharacters(utf8, kCutLongNameTo);
        if (utf8.size() > kUTF8CopyCapacity)
            utf8 = firstCharacters(utf8, kCutLongerNameTo);
    }
    // The text and its terminator must fit the 255-byte buffer.
    if (utf8.empty() || utf8.size() + 1 > kUTF8CopyCapacity)
        return;
    std::memcpy(destination, utf8.c_str(), utf8.size() + 1);
}

// Reads at most 255 bytes of text in the application's encoding. The destination ends in a
// terminator in either outcome, and a failed conversion leaves it empty instead of half written.
bool KXSystemCStringToUTF8(char* destination, int32_t destinationSize, const char* text)
{
    if (destination == nullptr || destinationSize < 1 || text == nullptr)
        return false;
    size_t length = std::strlen(text);
    if (length > 255)
        length = 255;
    ByteCount written = 0;
    const OSStatus status = FLConvertTextToUTF8(GetApplicationTextEncoding(), text, length, destination,
                                                static_cast<ByteCount>(destinationSize - 1), &written);
    destination[status == noErr ? written : 0] = 0;
    return status == noErr;
}

OSStatus KXUTF8ToSystemCString(char* destination, int32_t destinationSize, const char* utf8)
{
    if (destination == nullptr || destinationSize < 1 || utf8 == nullptr)
        return paramErr;
    // Keeps one byte for the terminator, then limits the output to 255 bytes even in a larger
    // destination. The function above limits its input instead.
    ByteCount capacity = static_cast<ByteCount>(destinationSize - 1);
    if (capacity > 255)
        capacity = 255;
    ByteCount written = 0;
    const OSStatus status =
        FLConvertUTF8ToText(GetApplicationTextEncoding(), utf8, std::strlen(utf8), destination, capacity, &written, false);
    destination[status == noErr ? written : 0] = 0;
    return status;
}

// Writes a Pascal string of six bytes, the length 5 and "Media", with no terminator. The
// destination must not be null and needs room for those six.
void KXGetMediaFolderName(unsigned char* destination)
{
    static const char kMedia[] = "Media";
    destination[0] = static_cast<unsigned char>(sizeof kMedia - 1);
    std::memcpy(destination + 1, kMedia, sizeof kMedia - 1);
}

LMString* KXFullFileNameFromFLSpec(const FLSpec* spec)
{
    return RKShell().fullFileNameFromFLSpec(spec).detach();
}

// Builds folder, slash, project name and suffix. A long name is shortened while the suffix stays
// whole, because KXIsReferenceMovieFile recognises the file by it. The caller releases the result,
// which is null on failure.
LMString* KXReferenceMoviePath(_RKProject* project)
{
    try {
        LMRef<LMString> folder = RKShell().projectFolderPath(project);
        LMRef<LMString> name = RKShell().projectName(project);
        // Caught by the handler below, so a missing folder or name ends as null like any other
        // failure.
        if (!folder || !name)
            LMException::raise(LMGenericException, "KXReferenceMoviePath: couldn't find path or name");
        const std::string& suffix = referenceMovieSuffix();
        // Measured in UTF-16 units, as firstCharacters counts: a suffix of 12 leaves 238 for the
        // name.
        const auto room = static_cast<size_t>(kReferenceMovieNameRoom - static_cast<int32_t>(LMString(suffix).length()));
        std::string kept = name->length() > room ? firstCharacters(name->utf8(), room) : name->utf8();
        return LMString::stringWithFormat("%@/%@%@", folder, LMString::string(kept), LMString::string(suffix)).detach();
    } catch (const LMException&) {
        return nullptr;
    } catch (const RKException&) {
        return nullptr;
    }
}

bool KXIsReferenceMovieFile(const FLRef* ref)
{
    LMRef<LMString> path = RKShell().fullFileNameFromFLRef(ref);
    if (!path)
        return false;
    const std::string& suffix = referenceMovieSuffix();
    const std::string& text = path->utf8();
    // The size test comes first, since the subtraction would wrap around for a path shorter than
    // the suffix. The comparison is byte by byte, so upper and lower case differ.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Raises the number after the last slash or starts a new one: "Beach/3" becomes "Beach/4" and
// "Beach" becomes "Beach/1". It does not check whether another clip already has the name.
LMRef<LMString> KXNextClipName(LMString* name)
{
    const std::string text = name ? name->utf8() : std::string();
    std::vector<std::string> parts = splitAtSlashes(text);
    if (parts.size() > 1) {
        const std::string& last = parts.back();
        const long number = std::strtol(last.c_str(), nullptr, 10);
        // Comparing lengths makes sure the part is nothing but the number: "03" and "3b" both read
        // as 3 but have two characters, so "Beach/03" becomes "Beach/03/1". A number above 999
        // also gets a new part, while 999 itself still goes to 1000.
        if (number >= 1 && number <= 999 && std::to_string(number).size() == last.size()) {
            parts.back() = std::to_string(number + 1);
            std::string joined = parts.front();
            for (size_t i = 1; i < parts.size(); ++i)
                joined += "/" + parts[i];
            return LMString::string(joined);
        }
    }
    return LMString::string(text + "/1");
}

// Finds the lowest number not used in the list that starts at first. The caller releases the
// returned string.
LMString* KXCopyNextAudioClipName(_RKAudioClip* clip, _RKAudioClip* first)
{
    LMString* name = RKGetAudioClipName(clip);
    const std::string text = name ? name->utf8() : std::string();
    std::string base = text;
    const size_t slash = text.find('/');
    // The text after the first slash is dropped when it begins with an integer: "Song/4" gives the
    // base "Song", while "AC/DC" stays whole and leads to "AC/DC/1".
    if (slash != std::string::npos && beginsWithInteger(text.substr(slash + 1)))
        base = text.substr(0, slash);
    // Counting restarts at 1, so gaps are filled: with "Song/1" and "Song/3" taken the answer is
    // "Song/2".
    for (int32_t number = 1;; ++number) {
        LMRef<LMString> candidate = LMString::string(base + "/" + std::to_string(number));
        if (RKFindAudioClipByName(first, candidate.get()) == nullptr)
            return LMMake<LMString>(candidate->utf8()).detach();
    }
}

LMRef<LMString> KXFileNameFromFLRef(const FLRef* ref)
{
    LMRef<LMString> fullName = RKShell().fullFileNameFromFLRef(ref);
    if (!fullName)
        return nullptr;
    const std::string& path = fullName->utf8();
    const size_t slash = path.rfind('/');
    return LMString::string(slash == std::string::npos ? path : path.substr(slash + 1));
}

void KXAdjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint)
{
    RKTimeline().adjustVolumeMarkersForNewInPoint(clip, oldInPoint);
}

void KXAdjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint)
{
    RKTimeline().adjustVolumeMarkersForNewOutPoint(clip, oldOutPoint);
}

void KXCropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame)
{
    RKTimeline().cropVolumeMarkersForAudioClip(clip, oldTrimmedStartFrame);
}

void KXSplitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second)
{
    RKTimeline().splitVolumeMarkers(first, second);
}

// The array is detached, so the caller has to release it.
LMMutableArray* KXExtractChapterMarkersFromClipList(_RKClip** list)
{
    return RKTimeline().extractChapterMarkersFromClipList(list).detach();
}

void KXApplyChapterMarkersToClipList(LMArray* markers, _RKClip** list)
{
    RKTimeline().applyChapterMarkers(markers, list);
}

void KXSplitChapterMarkers(LMArray* markers, int32_t splitLocation, LMMutableArray* first, LMMutableArray* second)
{
    RKTimeline().splitChapterMarkers(markers, splitLocation, first, second);
}

void KXRemoveBadChapterMarkers()
{
    RKTimeline().removeBadChapterMarkers();
}

void KXSetCellForClip(LMObject* cell, _RKClip* clip)
{
    if (cell == nullptr || clip == nullptr)
        return;
    RKTimeline().setCellForClip(cell, clip);
}

void KXNotifyAudioClipWatchers(_RKAudioClip* clip)
{
    if (clip == nullptr || clip->disposalWatchers == nullptr)
        return;
    // The walk runs over a copy, because a watcher may change the array when told. The copy's
    // references also keep a watcher alive until its turn is over.
    const LMArray::Storage watchers = clip->disposalWatchers->objects();
    for (const LMRef<LMObject>& watcher : watchers)
        RKTimeline().willDisposeOfRKAudioClip(watcher.get(), clip);
}

void KXShelfFirstFreeCell(int16_t* x, int16_t* y)
{
    if (x != nullptr && y != nullptr)
        RKTimeline().shelfFirstFreeCell(x, y);
}

void KXShelfPushDisplaceAfterPoint(int16_t* x, int16_t* y)
{
    if (x != nullptr && y != nullptr)
        RKTimeline().shelfPushDisplaceAfterPoint(x, y);
}

void KXUpdateVideoTrack()
{
    RKTimeline().updateVideoTrack();
}

void KXUpdateVoiceTrack()
{
    RKTimeline().updateVoiceTrack();
}

void KXUpdateMusicTrack()
{
    RKTimeline().updateMusicTrack();
}

void KXUpdateAudioClipTrack(_RKAudioClip* clip)
{
    // Tracks are redrawn from here in viewer mode 0 alone; a clip on neither the music nor the
    // voice track causes no redraw.
    if (clip == nullptr || RKTimeline().clipViewerMode() != 0)
        return;
    if (clip->track == kRKMusicTrack)
        RKTimeline().updateMusicTrack();
    else if (clip->track == kRKVoiceTrack)
        RKTimeline().updateVoiceTrack();
}

void KXShowExtractedAudio()
{
    RKTimeline().updateVideoTrack();
    // Goes out before the switch of view, so observers of the music list hear of the change first.
    LMNotificationCenter::defaultCenter().postNotificationName(RKListChangedNotification, RKMusicTrackKey());
    RKTimeline().changeViewToTimelineModeAndAnimate(true);
}

// The view is redrawn in any case. The play head moves to the start of the first selected clip,
// and stays put when nothing is selected or the start comes back negative.
void KXSetMovieViewPlayHead()
{
    RKShell().redisplayMovieView();
    _RKClip* timeline = RKGetProject()->timelineClips;
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(timeline));
    if (first == nullptr)
        return;
    const int64_t start = RKGetClipStartFrame(timeline, first, 0);
    if (start >= 0)
        RKTimeline().setPlayHeadWithoutSender(static_cast<int32_t>(start));
}

void KXUpdateProjectInfo()
{
    RKShell().updateProjectInfoGuts(true);
}

void KXSetProjectWindowEdited()
{
    const auto level = static_cast<uint8_t>(RKGetUndoLevel());
    RKShell().setProjectWindowEdited(level != 0);
}

void KXRenderPlugins()
{
    RKEffects().renderPlugins();
}

bool KXClipHasSpeedEffect(_RKClip* clip)
{
    return RKEffects().RKClipHasSpeedEffect(clip);
}

bool KXIsFastMachine()
{
    return RKIsMidSpeedMachine() && RKGetCPUClockRate() >= 990000000;
}

// Prefers the movie the clip's cell already has and builds one from the clip when the cell offers
// none. A null clip also reaches KXCreateClipMovie, whose assertion then deals with it.
Movie KXGetClipMovie(_RKClip* clip)
{
    if (clip != nullptr && clip->clipCell != nullptr) {
        LMRef<LMObject> movieObject = RKTimeline().cellMovie(clip->clipCell);
        if (movieObject)
            return RKMediaLayer().KSMovie(movieObject.get());
    }
    return KXCreateClipMovie(clip);
}

// Picks one of two sources: a plain colour for black clips and clips being rendered, otherwise the
// clip's media file. The movie object goes to the late-release pool, so the Movie outlives this
// call but is not the caller's to keep; whoever needs it longer must hold the object.
Movie KXCreateClipMovie(_RKClip* clip)
{
    RKAssertNotNull(clip, "core/KXObjectBridge.cpp", __LINE__);
    // Stills and pan-and-zoom clips are left out, so they go on to their file even while the
    // rendering flag is set.
    const bool rendering = (clip->runtimeState.flags & kRKClipRendering) && clip->kind != kRKStillClip &&
                           clip->kind != kRKPanZoomClip;
    if (clip->kind == kRKBlackClip || rendering) {
        // A clip still being rendered shows black until its media exists.
        const _RKClipColor color = rendering ? _RKClipColor{} : clip->color;
        // The colour movie is as long as the clip, so it fills the same stretch of time as the
        // media it stands for.
        LMObject* movieObject = LMReleaseLate(
            RKMediaLayer().movieWithSolidColor(color.red, color.green, color.blue, RKGetClipDuration(clip)));
        return movieObject != nullptr ? RKMediaLayer().KSMovie(movieObject) : nullptr;
    }
    if (clip->clipFileRef == nullptr)
        return nullptr;
    const FLRef* file = &clip->clipFileRef->fileRef;
    FLDeskInfo deskInfo{};
    // Must come before the file is opened, because it changes the type stored with the file. A
    // failed lookup is not fatal: the file is then opened under the type it has.
    if (KXGetDeskInfo(file, &deskInfo, nullptr, nullptr) == noErr) {
        // Rendered transition, still and title media are DV streams under
        // their own file types; they open as DV.
        const OSType type = deskInfo.file.fileType;
        if (type == FourCC("TRFX") || type == FourCC("STiL") || type == FourCC("TLFX")) {
            deskInfo.file.fileType = FourCC("dvc!");
            // Writes back the block just read with the type alone altered, so the creator and the
            // rest survive. On the next call the type is already "dvc!" and this step is skipped.
            KXSetDeskInfo(file, &deskInfo, nullptr);
        }
    }
    LMObject* movieObject = LMReleaseLate(RKMediaLayer().movieObjectForFile(file));
    if (movieObject == nullptr)
        return nullptr;
    Movie movie = RKMediaLayer().KSMovie(movieObject);
    RKMediaLayer().SetMovieTimeScale(movie, RKMediaLayer().KXGetVideoTimescale());
    if (RKGetProject()->videoStandard == 2)
        RKMediaLayer().setEnabledVideoMediaTimeScale(movie, 2500);
    if (clip->kind == kRKStillClip)
        RKMediaLayer().disableSoundTracks(movieObject);
    return movie;
}

// The movie object is let go on return, but the audio movie made from it is a separate result that
// the caller disposes of, as KXExportClipAudioToAIFF does with its own.
Movie KXCreateAudioOnlyMovieForClip(_RKClip* clip)
{
    LMRef<LMObject> movieObject = RKMediaLayer().createMovieForRKClip(clip);
    if (!movieObject)
        return nullptr;
    return RKMediaLayer().audioOnlyMovie(movieObject.get());
}

bool KXReadMediaFrameSample(int32_t frame, Ptr frameBuffer, Media media)
{
    if (frameBuffer == nullptr || media == nullptr)
        return false;
    // Widened before multiplying, so a late frame does not overflow 32 bits. With 100 units per
    // frame, frame 10 is read at time 1000.
    const int64_t time = static_cast<int64_t>(frame) * RKMediaLayer().KXGetTimeUnitsPerFrame();
    // The block's own size is passed as the limit, so frameBuffer must be the start of a
    // memory-manager block.
    return RKMediaLayer().readMediaSample(media, time, frameBuffer, GetPtrSize(frameBuffer));
}

// Having nothing to export is not an error: without a cell, a movie or an audio part the answer is
// noErr and no file is written.
OSErr KXExportClipAudioToAIFF(_RKClip* clip, const FLSpec* output)
{
    if (clip == nullptr || clip->clipCell == nullptr)
        return noErr;
    LMRef<LMObject> movieObject = RKTimeline().cellMovie(clip->clipCell);
    if (!movieObject)
        return noErr;
    Movie audio = RKMediaLayer().audioOnlyMovie(movieObject.get());
    if (audio == nullptr)
        return noErr;
    const OSErr status = RKMediaLayer().ConvertMovieToFile(audio, output, FourCC("AIFF"), FourCC("Qlmk"));
    // The temporary movie is disposed of whether or not the conversion worked; the status was
    // saved beforehand.
    RKMediaLayer().KXDisposeMovie(audio);
    return status;
}

// Takes the movie away from the cell, so that a later KXGetClipMovie does not get the old one from
// it.
void KXResetClipMovie(_RKClip* clip)
{
    if (clip == nullptr || clip->clipCell == nullptr)
        return;
    RKTimeline().setCellMovie(clip->clipCell, nullptr);
}

// Writes just the parts whose pointers are given; a null part gets no bit in the mask and stays as
// it is on disk. extendedDeskInfo must point to as many bytes as the catalog record's extDeskInfo
// field holds.
OSErr KXSetDeskInfo(const FLRef* ref, const FLDeskInfo* deskInfo, const uint8_t* extendedDeskInfo)
{
    FLCatalogInfoBitmap wanted = kFLCatInfoNone;
    FLCatalogInfo info{};
    if (deskInfo != nullptr) {
        wanted |= kFLCatInfoDeskInfo;
        info.deskInfo = *deskInfo;
    }
    if (extendedDeskInfo != nullptr) {
        wanted |= kFLCatInfoExtDeskInfo;
        std::memcpy(info.extDeskInfo, extendedDeskInfo, sizeof info.extDeskInfo);
    }
    return FLSetCatalogInfo(ref, wanted, &info);
}

void KXDeselectMarkers(LMArray* markers)
{
    RKTimeline().deselectMarkersInArray(markers, true);
}

void KXAdjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint, int64_t outPoint,
                            int64_t inAdjust)
{
    RKTimeline().adjustChapterMarkers(markers, output, inPoint, outPoint, inAdjust);
}

void KXNotifyClipWatchers(_RKClip* clip)
{
    if (clip == nullptr || clip->disposalWatchers == nullptr)
        return;
    // A watcher may leave the array while it is told, so walk a copy.
    const LMArray::Storage watchers = clip->disposalWatchers->objects();
    for (const LMRef<LMObject>& watcher : watchers)
        RKTimeline().willDisposeOfRKClip(watcher.get(), clip);
}

void KXDeleteWaveformsInProgress()
{
    RKShell().deleteWaveformsInProgress();
}

bool KXPanZoomRendersInProgress()
{
    return RKMediaLayer().panZoomRendersInProgress();
}

// Fetches just what the non-null pointers ask for. On an error none of the outputs is written, so
// callers must check the status before using them.
OSErr KXGetDeskInfo(const FLRef* ref, FLDeskInfo* deskInfo, uint8_t* extendedDeskInfo, uint8_t* isFolder)
{
    FLCatalogInfoBitmap wanted = kFLCatInfoNone;
    if (deskInfo != nullptr)
        wanted |= kFLCatInfoDeskInfo;
    if (extendedDeskInfo != nullptr)
        wanted |= kFLCatInfoExtDeskInfo;
    if (isFolder != nullptr)
        wanted |= kFLCatInfoNodeFlags;
    FLCatalogInfo info{};
    const OSErr status = FLGetCatalogInfo(ref, wanted, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    if (deskInfo != nullptr)
        *deskInfo = info.deskInfo;
    if (extendedDeskInfo != nullptr)
        std::memcpy(extendedDeskInfo, info.extDeskInfo, sizeof info.extDeskInfo);
    // Reduces the directory flag to exactly 1 or 0, whatever bit the mask uses.
    if (isFolder != nullptr)
        *isFolder = (info.nodeFlags & kFLNodeIsDirectoryMask) ? 1 : 0;
    return noErr;
}
