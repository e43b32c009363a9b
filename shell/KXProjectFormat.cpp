// The project file's dictionary: written from the current project record and
// read back into a freshly reset one. Clip records are the cells' own; they
// are reached through the installed clip-cell services.
#include "shell/KXProject.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKCaptureServices.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "shell/KXNeighbourServices.h"
#include "shell/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Written as both the application version and the format version. initWithPropertyList turns it
// into 410 by multiplying by 100 and truncating, so a new value here also needs its number
// accepted there, or saved files will not open again.
constexpr const char* kFormatVersion = "4.1";

// Borrowed, not owned: set by KXInstallClipCellServices and reached through KXClipCells, which
// raises while it is null.
KXClipCellServices* gCells = nullptr;
// Clip records read so far by the running read, for the progress subtask.
double gRecordsRead = 0;
// Clip records of the project's own lists that the last project read had to
// leave out.
int32_t gRecordsLeftOut = 0;

// Both arguments are localization keys, not display text. The reader uses this before it returns
// null, so the caller can tell a refusal the user has seen from a raised error.
void runCriticalAlert(std::string_view titleKey, std::string_view messageKey)
{
    LMRunCriticalAlertPanel(StringUtil::localizedString(titleKey).get(), StringUtil::localizedString(messageKey).get(),
                            nullptr, nullptr, nullptr);
}

LMRef<LMNumber> integer(int64_t value)
{
    return LMNumber::numberWithInteger(value);
}

// A value read as a single-precision number the way a string's floatValue
// reads it: the leading number of a string (0 when there is none), or a
// number's value; anything else gives 0 and *isNumber false.
float floatFrom(const LMObject* value, bool* isNumber = nullptr)
{
    // Set to true first, so that just the failing paths below have to clear it.
    if (isNumber)
        *isNumber = true;
    if (auto* number = LMCast<const LMNumber>(value))
        return number->floatValue();
    if (auto* text = LMCast<const LMString>(value)) {
        const std::string& s = text->utf8();
        size_t start = 0;
        // std::from_chars accepts neither leading white space nor a plus sign, so both are stepped
        // over by hand. The cast to unsigned char matters because std::isspace is undefined for
        // negative char values, which UTF-8 bytes can be.
        while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
            ++start;
        if (start < s.size() && s[start] == '+')
            ++start;
        float result = 0.0f;
        // Parsing does not depend on the locale and stops at the first character that does not
        // fit, so "4.1b" gives 4.1. Text such as "inf" and "nan" also parses without error, which
        // is why callers check for non-finite results.
        const auto [end, error] = std::from_chars(s.data() + start, s.data() + s.size(), result);
        if (error == std::errc())
            return result;
        if (isNumber)
            *isNumber = false;
        return 0.0f;
    }
    if (isNumber)
        *isNumber = false;
    return 0.0f;
}

// Whole-number counterpart of floatFrom. Text is read up to the first character that is not part
// of the number, so "12.7" gives 12. Text without a leading number or beyond 64 bits leaves the
// result at 0, as does any other type, so a caller cannot tell a missing value from a stored 0.
int64_t integerFrom(const LMObject* value)
{
    if (auto* number = LMCast<const LMNumber>(value))
        return number->integerValue();
    if (auto* text = LMCast<const LMString>(value)) {
        int64_t result = 0;
        const std::string& s = text->utf8();
        std::from_chars(s.data(), s.data() + s.size(), result);
        return result;
    }
    return 0;
}

// Elements have to be numbers to match; the text "1" does not count. A value that is not an array
// gives false, which the reader takes as not muted.
bool arrayContains(const LMObject* value, int64_t wanted)
{
    auto* array = LMCast<const LMArray>(value);
    if (!array)
        return false;
    for (const LMRef<LMObject>& element : *array) {
        auto* number = LMCast<const LMNumber>(element.get());
        if (number && number->integerValue() == wanted)
            return true;
    }
    return false;
}

// A null lookup counts as zero, so the progress total can be summed without first checking that
// each list is there.
size_t countOf(const LMDictionary* dictionary, std::string_view key)
{
    auto* array = dictionary->objectForKeyOfClass<LMArray>(key);
    return array ? array->count() : 0;
}

} // namespace

// Keeps the bare pointer, so the services must outlive each later use. Installing null puts
// KXClipCells back to raising.
void KXInstallClipCellServices(KXClipCellServices* services)
{
    gCells = services;
}

// Must be preceded by KXInstallClipCellServices. Raising here gives callers an exception they can
// catch instead of a null dereference.
KXClipCellServices& KXClipCells()
{
    if (!gCells)
        LMException::raise(LMGenericException, "no clip-cell services installed");
    return *gCells;
}

// Not everything comes from the record passed in: the video standard is asked of the media layer,
// and the zoom and relative play head position of the clip cells. Reading the dictionary back
// stores these values in the record's own fields.
LMRef<LMDictionary> KXProject::objectAsPropertyList(_RKProject* project)
{
    auto dictionary = LMMutableDictionary::dictionary();
    dictionary->setObject(LMString::string("Torvel"), "writingApplicationName");
    dictionary->setObject(LMString::string(kFormatVersion), "writingApplicationVersion");
    dictionary->setObject(LMString::string(kFormatVersion), "version");
    // With no name for the current format an empty string is stored, so the key is present in
    // every written dictionary.
    LMRef<LMString> standard = KXNeighbours().xmlNameForFormatId(RKMediaLayer().KXGetVideoFormatId());
    dictionary->setObject(standard ? standard : LMString::string(), "videoStandard");
    dictionary->setObject(integer(project->selection.selType), "selectionType");
    dictionary->setObject(integer(project->selection.frameSel.startFrame), "selectionStartFrame");
    dictionary->setObject(integer(project->selection.frameSel.endFrame), "selectionEndFrame");
    dictionary->setObject(integer(project->playHead), "playheadPosition");
    dictionary->setObject(LMNumber::numberWithFloat(KXClipCells().timelineZoom()), "timelineZoom");
    dictionary->setObject(LMNumber::numberWithFloat(KXClipCells().relativePlayHeadPosition()),
                          "relativePlayHeadPosition");
    dictionary->setObject(LMNumber::numberWithUnsignedInteger(project->lastClipUniqueID), "lastClipUniqueID");
    // The mute keys are written just for muted tracks; the reader clears the flags first, so a
    // missing key means not muted. With only the second audio track muted, "mutedAudioTracks"
    // holds the single number 2.
    if (project->videoTrackMuted)
        dictionary->setObject(LMArray::arrayWithObjects({integer(1)}), "mutedVideoTracks");
    if (project->audioTrack1Muted || project->audioTrack2Muted) {
        auto muted = LMMutableArray::array();
        if (project->audioTrack1Muted)
            muted->addObject(integer(1));
        if (project->audioTrack2Muted)
            muted->addObject(integer(2));
        dictionary->setObject(muted, "mutedAudioTracks");
    }
    auto videoClips = LMMutableArray::array();
    // Shelf and timeline share the one "videoClips" array, shelf records first. The added "track"
    // value, 0 for the shelf and 1 for the timeline, is what lets initCliplist separate them
    // again.
    for (auto [list, track] : {std::pair{project->shelfClips, 0}, std::pair{project->timelineClips, 1}}) {
        LMRef<LMMutableArray> records = clipsAsPropertyList(list, false);
        for (const LMRef<LMObject>& record : *records) {
            // "track" goes into a copy, so the dictionary the clip cells returned stays unchanged.
            LMRef<LMMutableDictionary> tracked = LMCast<LMDictionary>(record.get())->mutableCopy();
            tracked->setObject(integer(track), "track");
            videoClips->addObject(tracked);
        }
    }
    dictionary->setObject(videoClips, "videoClips");
    dictionary->setObject(clipsAsPropertyList(project->audioClips, true), "audioClips");
    // Trash records get no "track" from this method, because initCliplist puts them in the list it
    // is given without looking at that key.
    dictionary->setObject(clipsAsPropertyList(project->videoTrashClips, false), "videoTrashClips");
    dictionary->setObject(clipsAsPropertyList(project->audioTrashClips, true), "audioTrashClips");
    if (project->bookmarks && project->bookmarks->count() > 0) {
        auto bookmarks = LMMutableArray::array();
        for (const LMRef<LMObject>& bookmark : *project->bookmarks)
            if (LMRef<LMDictionary> record = KXClipCells().bookmarkPropertyList(bookmark.get()))
                bookmarks->addObject(record);
        dictionary->setObject(bookmarks, "bookmarks");
    }
    return dictionary;
}

// Walks the list in order; a null head gives an empty array. isAudioList must match the real kind
// of the items, since the static casts check nothing. An item for which the cells return no record
// is skipped, so the array can be shorter than the list.
LMRef<LMMutableArray> KXProject::clipsAsPropertyList(_RKListBaseItem* first, bool isAudioList)
{
    auto records = LMMutableArray::array();
    for (_RKListBaseItem* item = first; item; item = item->next) {
        LMRef<LMDictionary> record = isAudioList
                                         ? KXClipCells().audioClipPropertyList(static_cast<_RKAudioClip*>(item))
                                         : KXClipCells().videoClipPropertyList(static_cast<_RKClip*>(item));
        if (record)
            records->addObject(record);
    }
    return records;
}

_RKProject* KXProject::initWithPropertyList(LMObject* propertyList, _RKProject* project)
{
    auto* dictionary = LMCast<LMDictionary>(propertyList);
    if (!dictionary)
        LMException::raise(LMGenericException, "can't make %@ from plist:%@", LMString::string("KXProject").get(),
                           propertyList);
    // Reset per project read and not in initCliplist, which runs once for each list and has to add
    // to the same count.
    gRecordsLeftOut = 0;
    LMObject* versionValue = dictionary->objectForKey("version");
    // Single precision throughout, so "4.2" reads as 419, as the format has
    // always counted it.
    volatile float version = floatFrom(versionValue);
    // Storing the product in a volatile float forces it to single precision. "4.1" is held as
    // about 4.0999999; times 100 in wider precision that is about 409.99999 and would truncate to
    // 409, an unknown version. Rounded to a float it becomes exactly 410, which is accepted.
    volatile float scaled = version * 100.0f;
    // A value past the integers ("inf", 1e30) is an unknown version, not a
    // conversion without meaning; one that is not a number ("nan") is none.
    const float kept = scaled;
    // Converting an out-of-range float to an integer is undefined, so the limits are tested before
    // the cast. The upper limit is 2147483648 because a float cannot hold 2147483647 exactly.
    const int32_t number = std::isnan(kept)                ? 0
                           : kept >= 2147483648.0f          ? std::numeric_limits<int32_t>::max()
                           : kept <= -2147483648.0f         ? std::numeric_limits<int32_t>::min()
                                                            : static_cast<int32_t>(kept);
    if (number == 0)
        LMException::raise(LMGenericException, "no version number key in dict:%@", dictionary);
    // "4.0" gives 400 and "4.1" gives 410, and both use the same reader.
    if (number == 400 || number == 410)
        return initWithVersion410PropertyList(dictionary, project);
    LMException::raise(LMGenericException, "unknown version:%@ (%d)", versionValue, number);
}

// Fills the record in stages: plain values, the checks that can refuse the project, bookmarks,
// then clip lists under a progress display. A null return therefore leaves a record with some
// fields set but no clips or bookmarks read. Damaged single clips are skipped inside initCliplist,
// while a list that is not an array raises out of here.
_RKProject* KXProject::initWithVersion410PropertyList(LMDictionary* dictionary, _RKProject* project)
{
    auto* standard = dictionary->objectForKeyOfClass<LMString>("videoStandard");
    const int32_t formatId = standard ? KXNeighbours().formatIdForXmlName(standard->utf8()) : 0;
    project->videoStandard = static_cast<uint8_t>(formatId);
    // Values the core could not hold are read as their nearest sound form:
    // an unknown selection kind as none, a negative or backwards range as
    // no range (-1 to -1, the form the core clears a range to and saves),
    // a negative play head as the first frame, a zoom that is not a
    // positive finite number as 1.
    const int64_t selectionType = integerFrom(dictionary->objectForKey("selectionType"));
    project->selection.selType = selectionType >= kRKNothingSelected && selectionType <= kRKAudioSelection
                                     ? static_cast<RKSelectionType>(selectionType)
                                     : kRKNothingSelected;
    const int64_t start = integerFrom(dictionary->objectForKey("selectionStartFrame"));
    const int64_t end = integerFrom(dictionary->objectForKey("selectionEndFrame"));
    // Testing the end against the 32-bit limit covers the start too, since the start may not
    // exceed it. Start 100 with end 50 becomes -1 to -1, and a saved -1 to -1 reads back the same.
    // If both keys are missing, both values are 0 and the range is 0 to 0.
    const bool rangeFits = start >= 0 && end >= start && end <= std::numeric_limits<int32_t>::max();
    project->selection.frameSel.startFrame = rangeFits ? static_cast<int32_t>(start) : -1;
    project->selection.frameSel.endFrame = rangeFits ? static_cast<int32_t>(end) : -1;
    const int64_t playHead = integerFrom(dictionary->objectForKey("playheadPosition"));
    // Clamped while still 64 bits wide; narrowing first could wrap a large value such as
    // 4294967301 to frame 5.
    project->playHead = static_cast<int32_t>(std::clamp<int64_t>(playHead, 0, std::numeric_limits<int32_t>::max()));
    LMObject* zoomValue = dictionary->objectForKey("timelineZoom");
    const float zoom = zoomValue ? floatFrom(zoomValue) : 1.0f;
    // The finite test is needed besides the comparison, because infinity is also greater than 0.
    project->timelineZoom = std::isfinite(zoom) && zoom > 0.0f ? zoom : 1.0f;

    // Tested before any clip is read, so a project that cannot be used is refused early. On CPU
    // type 264 such a format is refused whether or not the tweencode is installed.
    if (RKMediaLayer().formatRequiresTweencode(static_cast<uint8_t>(formatId))) {
        if (RKGetCPUType() == 264) {
            runCriticalAlert("HDVTooSlow-title", "HDVUnsupported-msg");
            return nullptr;
        }
        if (!RKCapture().isTweencodeInstalled()) {
            runCriticalAlert("missingTweencode-title", "missingTweencode-msg");
            return nullptr;
        }
    }

    bool isNumber = false;
    const float relative = floatFrom(dictionary->objectForKey("relativePlayHeadPosition"), &isNumber);
    // A value outside 0 to 1 becomes 0 and is not pulled to the nearer end: 1.5 gives 0, not 1.
    // NaN fails both comparisons and ends as 0 too.
    project->relativePlayHeadPosition = isNumber && relative >= 0.0f && relative <= 1.0f ? relative : 0.0f;
    LMObject* lastID = dictionary->objectForKey("lastClipUniqueID");
    auto* lastNumber = LMCast<LMNumber>(lastID);
    // A number is read unsigned, so identifiers above the signed 64-bit maximum keep their value;
    // other types go through integerFrom.
    project->lastClipUniqueID = lastNumber ? lastNumber->unsignedIntegerValue() : static_cast<uint64_t>(integerFrom(lastID));

    project->videoTrackMuted = project->audioTrack1Muted = project->audioTrack2Muted = 0;
    if (arrayContains(dictionary->objectForKey("mutedVideoTracks"), 1))
        project->videoTrackMuted = 1;
    LMObject* mutedAudio = dictionary->objectForKey("mutedAudioTracks");
    if (arrayContains(mutedAudio, 1))
        project->audioTrack1Muted = 1;
    if (arrayContains(mutedAudio, 2))
        project->audioTrack2Muted = 1;

    // Bookmarks are appended to the array the record already has, and are ignored if it has none.
    // Entries the cells cannot turn into a bookmark are skipped without counting as clips left
    // out.
    if (auto* bookmarks = dictionary->objectForKeyOfClass<LMArray>("bookmarks"); bookmarks && project->bookmarks)
        for (const LMRef<LMObject>& record : *bookmarks)
            if (LMRef<LMObject> bookmark = KXClipCells().bookmarkWithPropertyList(record.get()))
                project->bookmarks->addObject(bookmark);

    LMRef<LMString> name = projectName(project);
    LMRef<LMString> format = StringUtil::localizedString("kProgressLoadProject");
    LMRef<LMString> title = LMString::stringWithFormat(format->utf8().c_str(), name ? name.get() : LMString::string().get());
    const double total = static_cast<double>(countOf(dictionary, "videoClips") + countOf(dictionary, "audioClips") +
                                             countOf(dictionary, "videoTrashClips") +
                                             countOf(dictionary, "audioTrashClips"));
    // Remembers whether this call opened the progress display, so that it closes just what it
    // opened, on success and on failure alike.
    bool openedPanel = false;
    if (RKShell().KXMainProgressCanOpen()) {
        RKShell().KXMainProgressOpen(title.get(), nullptr, nullptr, 0, 1.0, 0, 0);
        openedPanel = true;
    }
    try {
        // Starts at zero for the whole read and keeps growing from list to list, because
        // initCliplist passes it on as the value of the single subtask begun here.
        gRecordsRead = 0;
        RKShell().progressBeginSubtaskWithMaxValue(total);
        RKSetProjectVideoFormat(static_cast<uint8_t>(formatId));
        // The timeline head stands for both shelf and timeline here: initCliplist recognises it
        // and sends each record to one of the two by its "track" value.
        initCliplist(&project->timelineClips, dictionary->objectForKey("videoClips"), project);
        initCliplist(&project->audioClips, dictionary->objectForKey("audioClips"), project);
        initCliplist(&project->videoTrashClips, dictionary->objectForKey("videoTrashClips"), project);
        initCliplist(&project->audioTrashClips, dictionary->objectForKey("audioTrashClips"), project);
        RKShell().progressEndSubtask();
        // Clears the name of the last clip read, which initCliplist left in the upper line.
        RKShell().KXMainProgressSetUpperText(LMString::string().get());
        RKShell().progressBeResponsive();
    } catch (...) {
        // Without this close, an exception such as the one for a list that is not an array would
        // leave the progress display open. The exception then goes on to the caller.
        if (openedPanel)
            RKShell().KXMainProgressClose();
        throw;
    }
    if (openedPanel)
        RKShell().KXMainProgressClose();
    return project;
}

// Holds the result of the last project read until the next one resets it. Records that fail in a
// caller's own list, such as a pasted one, are not included.
int32_t KXProject::clipRecordsLeftOut()
{
    return gRecordsLeftOut;
}

// The match is exact and case-sensitive, and a null name is treated as empty text, which matches
// nothing. The exception raised for an unknown name is caught for each record in initCliplist, so
// there it costs one clip and not the project.
KXClipCellClass KXProject::classForClipClassString(const LMString* name)
{
    const std::string text = name ? name->utf8() : std::string();
    if (text == "video")
        return KXClipCellClass::Video;
    if (text == "audio")
        return KXClipCellClass::Audio;
    if (text == "transition")
        return KXClipCellClass::Transition;
    LMException::raise(LMGenericException, "clipType \"%@\" is not a valid clip type.", name);
}

void KXProject::initCliplist(void* listHead, LMObject* value, _RKProject* project)
{
    // The kind is told by the address of the head: the project's two audio lists are audio, and
    // any other head is taken as video. An audio list outside the project must use the overload
    // with the explicit flag.
    initCliplist(listHead, value, project, listHead == &project->audioClips || listHead == &project->audioTrashClips);
}

// listHead is untyped because it can point to a video or an audio head; audioList decides the
// cast, so it must be right. Each record is built and linked on its own, and one that fails is
// logged and skipped while the rest go on.
void KXProject::initCliplist(void* listHead, LMObject* value, _RKProject* project, bool audioList)
{
    // A missing list is normal and does nothing, whereas a value of the wrong type raises outside
    // the per-record handling and ends the read.
    if (!value)
        return;
    auto* array = LMCast<LMArray>(value);
    if (!array)
        LMException::raise(LMGenericException, "clip list is not an array");
    // Three nested groups steer the loop. Shelf and timeline choose a destination per record;
    // these two and the audio list report progress; with the trash lists added, failures count as
    // clips left out. A pasted list is in none of them, so its failures are just logged.
    const bool shelfOrTimeline = listHead == &project->timelineClips || listHead == &project->shelfClips;
    const bool counted = shelfOrTimeline || listHead == &project->audioClips;
    const bool projectList = counted || listHead == &project->videoTrashClips || listHead == &project->audioTrashClips;
    void* destination = listHead;
    // Each list's last item, so that a record is appended in constant time:
    // a project of many clips opens in time that grows with its size.
    _RKListBaseItem* listTail = audioList ? RKGetLastListItem(*static_cast<_RKAudioClip**>(listHead))
                                          : RKGetLastListItem(*static_cast<_RKClip**>(listHead));
    // Both tails are fetched because one "videoClips" array feeds both lists. Anything that adds
    // to these lists by another route during the loop would leave a tail out of date.
    _RKListBaseItem* timelineTail = RKGetLastListItem(project->timelineClips);
    _RKListBaseItem* shelfTail = RKGetLastListItem(project->shelfClips);
    for (const LMRef<LMObject>& element : *array) {
        // Declared outside the try block because the progress lines after it show the name the
        // cells filled in.
        LMRef<LMString> name;
        try {
            // An element that is not a dictionary leaves the class name null as well, so one test
            // catches both kinds of damage.
            auto* record = LMCast<LMDictionary>(element.get());
            auto* className = record ? record->objectForKeyOfClass<LMString>("class") : nullptr;
            if (!className)
                LMException::raise(LMGenericException, "malformed clip: missing clip class:%@", element.get());
            const KXClipCellClass cellClass = classForClipClassString(className);
            // An audio record in a video list, or the reverse, would link a
            // record of one kind into a list of the other: refused like any
            // damaged record.
            if ((cellClass == KXClipCellClass::Audio) != audioList)
                LMException::raise(LMGenericException, "clip unarchive failed:%@", element.get());
            if (cellClass == KXClipCellClass::Audio) {
                _RKAudioClip* clip = KXClipCells().audioClipFromPropertyList(record, project, &name);
                // A null clip is turned into an exception so that it takes the same log-and-count
                // path as other damaged records.
                if (!clip)
                    LMException::raise(LMGenericException, "clip unarchive failed:%@", element.get());
                RKAddAudioClipToList(static_cast<_RKAudioClip**>(listHead), clip, &listTail);
            } else {
                _RKClip* clip = KXClipCells().videoClipFromPropertyList(cellClass, record, project, &name);
                if (!clip)
                    LMException::raise(LMGenericException, "clip unarchive failed:%@", element.get());
                if (shelfOrTimeline) {
                    LMObject* track = record->objectForKey("track");
                    // A missing or zero "track" means the shelf, any other number the timeline.
                    // This holds even though the caller passed the timeline head, so a record
                    // without the key lands on the shelf.
                    destination = track && integerFrom(track) != 0 ? static_cast<void*>(&project->timelineClips)
                                                                   : static_cast<void*>(&project->shelfClips);
                }
                // The tail must belong to the list the clip goes into; the tail of another list
                // would link the clip behind the wrong item. Lists other than shelf and timeline
                // use listTail.
                _RKListBaseItem** tail = destination == &project->timelineClips ? &timelineTail
                                         : destination == &project->shelfClips  ? &shelfTail
                                                                                : &listTail;
                RKAppendClip(static_cast<_RKClip**>(destination), clip, tail);
            }
        } catch (const LMException& failure) {
            std::fprintf(stderr, "%s\n",
                         LMString::stringWithFormat("problem unarchiving clip:%@", failure.reason())->utf8().c_str());
            gRecordsLeftOut += projectList ? 1 : 0;
            // Skips the progress lines below, so a record left out does not advance the count of
            // records read.
            continue;
        } catch (const RKException& failure) {
            // The core's message can be null, and printing a null pointer with %s is undefined,
            // hence the substitute text.
            std::fprintf(stderr, "problem unarchiving clip:%s\n",
                         failure.errorMessage ? failure.errorMessage : "(core failure)");
            gRecordsLeftOut += projectList ? 1 : 0;
            continue;
        }
        // Value, name and time estimate are set before progressBeResponsive, so they are current
        // when it runs. These calls stand outside the try block: an exception from one of them
        // ends the whole read instead of being counted as a damaged clip.
        if (counted) {
            gRecordsRead += 1;
            RKShell().progressSetSubtaskValue(gRecordsRead);
            RKShell().KXMainProgressSetUpperText(name ? name.get() : LMString::string().get());
            RKShell().KXMainProgressUpdateTimeEstimate();
            RKShell().progressBeResponsive();
        }
    }
}
