// The reader of old text projects (version 0.9): one keyword line at a
// time, building clips, audio clips, markers and bookmarks straight into the
// current project, with nested replaced and filtered lists on a bounded
// stack. Media names are entries of the project's Media folder only.
#include "core/RKProjectFile.h"

#include "core/KXObjectBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKEffectsServices.h"
#include "core/RKFileUtilities.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMediaNames.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bit of a clip file reference's flags: its missing file was reported.
constexpr uint32_t kMissingFileReported = 0x40;

// What popList puts back when a nested list ends: the list being filled before, the clip that owns
// the nested list, and the list that clip itself stands in.
struct ListLevel {
    _RKClip** target;
    _RKClip* clip;
    _RKClip** clipList;
};

// What the lines read so far have set up for the next one. The pointers are borrowed: the clips,
// audio clips and bookmarks belong to the project's lists, so a record that is disposed must also
// be cleared here. At most one of clip, audioClip and bookmark is set, because beginRecord clears
// all three before a new one is stored.
struct ReadState {
    _RKClip* clip = nullptr;
    _RKAudioClip* audioClip = nullptr;
    LMObject* bookmark = nullptr;
    RKMarkerReadState markers{};
    // The list that the next clip line appends to. At depth 0 beginClip chooses it anew for each
    // clip; deeper down it is the nested list opened last.
    _RKClip** target = nullptr;
    // The list the current clip was appended to: after an end line at depth
    // 0 the target list need not be it.
    _RKClip** clipList = nullptr;
    _RKAudioClip** audioTarget = nullptr;
    // Entry 0 describes the latest clip begun at depth 0; entries from 1 up to depth are the open
    // nested lists, each saved by pushList.
    ListLevel stack[kRKMaxNestedLists]{};
    int16_t depth = 0;
    _RKProject* project = nullptr;
};

// The largest frame count and speed value a clip record may hold.
constexpr long long kMostFrames = INT32_MAX;
// Speeds run from -4 to 4, both included; readAttributeLine refuses a line outside that range.
constexpr long kMostSpeed = 4;

// There is one state for the whole reader, so projects are read one after the other: a line for a
// different project starts the state afresh.
ReadState gState;
// Fades wait here until their record is complete, since the lines giving their flags and lengths
// come separately.
RKPendingFades gFades{};
// Set by a "VolumeMarkerVersion: " line above 0. Until then readLine does not offer lines to the
// volume marker reader, so that line has to precede the markers.
bool gVolumeMarkerVersion = false;
// Creation times of old clips keep their file order.
double gNextCreationTime = -94608000.0;
// The failing line, kept for the failure's message.
char gFailedLine[512];

// Ends the load: RKReadVersion09ProjectLine passes this failure on to its caller. The line is
// copied because the message must not depend on the reader's line buffer; a line over 511
// characters is cut.
[[noreturn]] void parseFailure(const char* line)
{
    std::snprintf(gFailedLine, sizeof gFailedLine, "%s", line);
    RKThrowFailure(kRKParseFailure, 0, gFailedLine);
}

// Skips one line rather than ending the load: RKReadVersion09ProjectLine catches this failure mode
// and reports the line as read.
[[noreturn]] void missingFile()
{
    RKThrowFailure(kRKMissingMediaFileFailure, 0, "missing file");
}

// The value after the keyword when the line begins with it, else null.
const char* valueOf(const char* line, const char* keyword)
{
    // The colon and space are part of most keywords, which keeps longer ones apart:
    // "ClipVolumeMarker: " does not match "ClipVolumeMarkerLocation: 12". For "File: a" the answer
    // points at "a"; with nothing after the keyword it points at the terminator and is still not
    // null.
    const size_t length = std::strlen(keyword);
    return std::strncmp(line, keyword, length) == 0 ? line + length : nullptr;
}

void applyPendingFades()
{
    // A bookmark, or a record dropped for its missing file, leaves both pointers null; its fades
    // are then discarded by the reset below.
    if (gState.clip != nullptr || gState.audioClip != nullptr)
        RKTimeline().adjustMarkersForFades(gState.clip, gState.audioClip, gFades.fadeIn != 0, gFades.fadeOut != 0,
                                           gFades.fadeInFrames, gFades.fadeOutFrames);
    // Without the reset the next record would inherit these fades.
    RKResetPendingFades();
}

// Starts a new record: the previous one's fades are applied and the reader
// forgets what it was describing.
void beginRecord()
{
    // This must come first, as the fades belong to the record whose pointers are cleared next.
    applyPendingFades();
    gState.clip = nullptr;
    gState.clipList = nullptr;
    gState.audioClip = nullptr;
    gState.bookmark = nullptr;
    gState.markers = {};
    gState.audioTarget = nullptr;
}

// Appends an empty clip to the list being filled and makes it current; the lines that follow fill
// it in. The count includes clips that bindFile drops later.
void beginClip(const char* line, const char* name, bool shelf, int16_t* clipLineCount)
{
    // Shelf clips exist only at the outermost level; one inside a replaced or filtered list is a
    // malformed project.
    if (shelf && gState.depth != 0)
        parseFailure(line);
    beginRecord();
    ++*clipLineCount;
    _RKProject* project = gState.project;
    // With no file the new clip has in and out points of 0; the "File: " and "Frames: " lines
    // supply the rest. The format is the project's video standard, so a "VideoStandard: " line
    // affects only clips that come after it.
    _RKClip* clip = RKNewClipFromMediaFile(nullptr, project->videoStandard, 0, true);
    RKSetClipNameFromText(name, clip);
    if (gState.depth == 0) {
        gState.target = shelf ? &project->shelfClips : &project->timelineClips;
        // The outermost entry is renewed for each clip at depth 0; nested clips leave it alone.
        gState.stack[0] = {gState.target, clip, gState.target};
    }
    RKAppendClip(gState.target, clip);
    // Remembered apart from the target, so that bindFile can remove the clip from the list it
    // really stands in.
    gState.clipList = gState.target;
    // Each clip is dated one second after the one before, so sorting by time gives file order. A
    // "Timestamp:" line replaces the value.
    clip->creationTime = gNextCreationTime;
    gNextCreationTime += 1.0;
    gState.clip = clip;
}

// Starts an audio record in the project's audio list. A negative track, as for "SoundFX: ", keeps
// the track that RKCreateAudioClip gave; an "AudioInfo: " line may set it later.
void beginAudioClip(const char* line, const char* name, int track)
{
    beginRecord();
    _RKAudioClip* clip = RKCreateAudioClip();
    if (clip == nullptr)
        parseFailure(line);
    RKSetAudioClipNameFromText(name, clip);
    if (track >= 0)
        clip->track = static_cast<RKAudioTrack>(track);
    RKAddAudioClipToList(&gState.project->audioClips, clip);
    gState.audioClip = clip;
    gState.audioTarget = &gState.project->audioClips;
}

// Directs the following clip lines into a list owned by the current clip. That clip stays current
// until the next record line, so attribute lines directly after the push still describe it.
void pushList(_RKClip** list, const char* line)
{
    // An audio record owns no nested lists; the null list passed in that case is never stored.
    if (gState.clip == nullptr)
        return;
    // Entry 0 is not a nested level, so a limit of N allows N - 1 open lists. The check comes
    // before the write to keep the index inside the stack.
    if (gState.depth + 1 >= kRKMaxNestedLists)
        parseFailure(line);
    // The current target is saved before it is replaced; popList reads the same entry back.
    gState.stack[gState.depth + 1] = {gState.target, gState.clip, gState.clipList};
    ++gState.depth;
    gState.target = list;
}

// Makes the owning clip current again, so that attribute lines after the end line describe it and
// not the last clip of the nested list.
void popList()
{
    // The markers being described belong to a clip of the list that ends:
    // a marker line after the end line must not reach them.
    gState.markers = {};
    if (gState.depth > 0) {
        gState.target = gState.stack[gState.depth].target;
        gState.clip = gState.stack[gState.depth].clip;
        gState.clipList = gState.stack[gState.depth].clipList;
        --gState.depth;
    } else {
        // An end line with no open list is accepted: the timeline becomes the target and the
        // current record stays.
        gState.target = &gState.project->timelineClips;
    }
}

// "File: ": binds the current record to its file in the Media folder; a
// record whose file is missing (or whose name leads outside the folder) is
// reported and dropped.
void bindFile(const char* line, const char* value)
{
    char token[256];
    try {
        // Any RKException from the decoding comes out as a parse failure with this line. That
        // matters because a failure in the missing-file mode would be swallowed by the caller and
        // the bad line would pass unnoticed.
        if (RKDecodeNameToken(value, token) != 1)
            parseFailure(line);
    } catch (const RKException&) {
        parseFailure(line);
    }
    LMRef<LMString> folder = RKShell().projectMediaFolderPath(gState.project);
    std::string path;
    // A project without a Media folder path gets the same answer as a name that leads outside the
    // folder.
    const RKMediaNameAnswer answer =
        folder ? RKResolveMediaName(folder->utf8(), token, &path) : RKMediaNameAnswer::Refused;
    FLRef file{};
    // The name must resolve and the resulting path must also yield a file reference; if either
    // step fails, the record counts as missing its file.
    bool found = answer == RKMediaNameAnswer::Found &&
                 FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &file, nullptr) == noErr;
    if (answer == RKMediaNameAnswer::Refused)
        std::fprintf(stderr, "Torvel: the media name \"%s\" does not name a file of the Media folder\n", token);
    if (!found) {
        // This failure is filled in only for the report and is not thrown; reading goes on with
        // the next line.
        RKException failure{};
        failure.failureMode = kRKMissingMediaFileFailure;
        if (_RKClip* clip = gState.clip) {
            _RKClipFileRef* ref = clip->clipFileRef;
            // The flag on the file reference prevents a second report. A record without a file
            // reference has nowhere to keep it and is reported at once.
            if (ref == nullptr || (ref->flags & kMissingFileReported) == 0)
                RKReportMissingFileOnLoad(failure, token, gState.project);
            if (ref != nullptr)
                ref->flags |= kMissingFileReported;
            // Lists this clip opened and has not closed go with it: reading
            // goes on in the list that was the target when the first opened.
            for (int16_t level = 1; level <= gState.depth; ++level)
                if (gState.stack[level].clip == clip) {
                    // The lowest level the clip opened decides. If it opened level 2, the target
                    // goes back to the one saved in entry 2 and the depth becomes 1, leaving level
                    // 1 open.
                    gState.target = gState.stack[level].target;
                    gState.depth = static_cast<int16_t>(level - 1);
                    break;
                }
            // Entry 0 would otherwise keep a pointer to a disposed clip.
            if (gState.stack[0].clip == clip)
                gState.stack[0].clip = nullptr;
            // Unlinked before it is disposed, since the list must not hold a freed clip.
            if (gState.clipList != nullptr)
                RKRemoveListItem(gState.clipList, clip);
            DisposeClip(clip);
            // With no current record, the clip's remaining attribute lines end in missingFile and
            // are skipped one by one until the next record line.
            gState.clip = nullptr;
            gState.clipList = nullptr;
        } else if (_RKAudioClip* audio = gState.audioClip) {
            _RKClipFileRef* ref = audio->clipFile;
            if (ref == nullptr || (ref->flags & kMissingFileReported) == 0)
                RKReportMissingFileOnLoad(failure, token, gState.project);
            if (ref != nullptr)
                ref->flags |= kMissingFileReported;
            // As for clips, removal from the list precedes disposal.
            if (gState.audioTarget != nullptr)
                RKRemoveListItem(gState.audioTarget, audio);
            DisposeAudioClip(audio);
            gState.audioClip = nullptr;
        }
        return;
    }
    if (_RKClip* clip = gState.clip) {
        RKSetClipFileFromFLRef(clip, &file);
        // A name from the record line is kept; the file's name serves only when that one was
        // empty.
        if (clip->name == nullptr || clip->name->length() == 0)
            RKSetClipName(KXFileNameFromFLRef(&file).get(), clip);
    } else if (_RKAudioClip* audio = gState.audioClip) {
        RKSetAudioClipFile(audio, &file, FourCC("????"));
        if (audio->name == nullptr || audio->name->length() == 0)
            RKSetAudioClipName(KXFileNameFromFLRef(&file).get(), audio);
    }
}

// Record attribute lines; false when the line is none of them.
bool readAttributeLine(const char* line)
{
    // When a clip is current it is the one described; the audio record is used only without a
    // clip. A known keyword gives true even if its value does not apply to this kind of record.
    _RKClip* clip = gState.clip;
    _RKAudioClip* audio = gState.audioClip;
    if (clip == nullptr && audio == nullptr)
        missingFile();
    const char* v = nullptr;
    long a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    if ((v = valueOf(line, "Type: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        if (clip)
            clip->kind = static_cast<RKClipKind>(a & 0xFF);
    } else if ((v = valueOf(line, "Selected: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        (clip ? static_cast<_RKListBaseItem*>(clip) : audio)->selected = a != 0 ? 1 : 0;
    } else if ((v = valueOf(line, "Frames: "))) {
        long long frames = 0, in = 0, out = 0;
        long thumb = 0;
        const int n = std::sscanf(v, "%lld In:%lld Out:%lld Thumb:%ld", &frames, &in, &out, &thumb);
        // A record the core could not hold (a negative point, an out point
        // before its in point, more frames than a clip can count) is refused.
        if (n < 3 || frames < 0 || in < 0 || out < in || out > kMostFrames || frames > kMostFrames)
            parseFailure(line);
        // For a clip, "Frames: 300 In:10 Out:110 Thumb:150" sets the points 10 and 110. The thumb
        // must lie below the span of 100, so it becomes 99.
        if (clip) {
            // Two zeros mean no trimming was stored, so the existing points stay.
            if (in != 0 || out != 0)
                RKChangeClipInOutPoints(clip, in, out);
            clip->thumb = thumb < out - in ? static_cast<int32_t>(thumb) : static_cast<int32_t>(out - in - 1);
            // A span of 0 gives a thumb of -1 above, which is brought back to 0; negative thumbs
            // in the file end here too.
            if (clip->thumb < 0)
                clip->thumb = 0;
        } else {
            // The frame count belongs to the file, so it is set only once a "File: " line has
            // bound one.
            if (audio->clipFile != nullptr)
                RKSetAudioClipFileFrameCount(audio, frames);
            if (in != 0 || out != 0)
                RKSetAudioClipInOutPoints(audio, in, out);
            // An end still at 0 means no trim was given, and the whole length is used.
            if (audio->trimmedEndFrame == 0)
                audio->trimmedEndFrame = static_cast<int32_t>(frames);
        }
    } else if ((v = valueOf(line, "ShelfXY: "))) {
        if (std::sscanf(v, "%ld %ld", &a, &b) != 2)
            parseFailure(line);
        if (clip) {
            clip->shelfX = static_cast<int16_t>(a);
            clip->shelfY = static_cast<int16_t>(b);
        }
    } else if ((v = valueOf(line, "StillImage:"))) {
        char name[256];
        float s[6];
        // All seven fields are needed: the name, start x and y, end x and y, then start and end
        // zoom. A shorter line is ignored and does not fail the load.
        if (clip && clip->clipFileRef &&
            std::sscanf(v, "%255s %f %f %f %f %f %f", name, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]) == 7) {
            LMRef<LMString> text = RKStringFromOldProjectText(name);
            // The file reference owns its name: the old one is released, and detach hands over the
            // new one without a release at the end of the block.
            KXReleaseObject(clip->clipFileRef->stillImageName);
            clip->clipFileRef->stillImageName = text.detach();
            clip->stillStartX = s[0];
            clip->stillStartY = s[1];
            clip->stillEndX = s[2];
            clip->stillEndY = s[3];
            clip->stillStartZoom = s[4];
            clip->stillEndZoom = s[5];
        }
    } else if ((v = valueOf(line, "StillImageThumb:"))) {
        char name[256];
        // The thumbnail name needs a file reference to hold it, so it is ignored before the clip
        // has one.
        if (clip && clip->clipFileRef && std::sscanf(v, "%255s", name) == 1) {
            LMRef<LMString> text = RKStringFromOldProjectText(name);
            KXReleaseObject(clip->clipFileRef->stillThumbName);
            clip->clipFileRef->stillThumbName = text.detach();
        }
    } else if ((v = valueOf(line, "Timestamp:"))) {
        float time = 0;
        if (clip && std::sscanf(v, "%f", &time) == 1)
            clip->creationTime = time;
    } else if ((v = valueOf(line, "RecordDate:"))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        if (clip)
            clip->recordDate = static_cast<uint32_t>(a);
    } else if ((v = valueOf(line, "AudioInfo: "))) {
        if (!audio)
            parseFailure(line);
        float seconds = 0;
        int n = std::sscanf(v, "%ld %f %ld TrimStart:%ld TrimEnd:%ld", &a, &seconds, &b, &c, &d);
        // The comparison with seconds is negated so that a value that is not a number is refused
        // along with negative ones.
        if ((n == 5 && (c < 0 || d < c || d > kMostFrames)) || a < 0 || a > kMostFrames || !(seconds >= 0.0f))
            parseFailure(line);
        // Lines carry either three values or five with the trim points; another count that passes
        // the check above changes nothing.
        if (n == 5 || n == 3) {
            audio->startFrame = static_cast<int32_t>(a);
            audio->durationSeconds = seconds;
            audio->track = static_cast<RKAudioTrack>(b & 0xFF);
            // The clip was added before its start frame was known. It is taken out and inserted
            // again so that its place in the list follows the values just read.
            RKRemoveAudioClipFromList(&gState.project->audioClips, audio);
            RKInsertAudioClipSorted(&gState.project->audioClips, audio);
            audio->trimmedStartFrame = n == 5 ? static_cast<int32_t>(c) : 0;
            // The short form leaves the end at 0, which a later "Frames: " line replaces with the
            // frame count.
            audio->trimmedEndFrame = n == 5 ? static_cast<int32_t>(d) : 0;
        }
    } else if ((v = valueOf(line, "AudioPushPins: "))) {
        if (!audio)
            parseFailure(line);
        RKParseAudioPins(v, audio);
    } else if ((v = valueOf(line, "FileType: "))) {
        unsigned long type = 0;
        // The type is hexadecimal and is stored on the bound file, so this line has to follow the
        // audio record's "File: " line.
        if (!audio || !audio->clipFile || std::sscanf(v, "%lX", &type) != 1)
            parseFailure(line);
        RKSetAudioClipFileType(audio, static_cast<OSType>(type));
    } else if (valueOf(line, "Volume/Fade: ")) {
        // The whole line is passed, not the value, because that function checks the keyword
        // itself.
        if (!RKReadVolumeFadeLine(line, clip, audio, &gFades))
            parseFailure(line);
    } else if ((v = valueOf(line, "FadeIn: "))) {
        // Both lengths must be present; otherwise the defaults from RKResetPendingFades stay in
        // force.
        if (std::sscanf(v, "%ld FadeOut:%ld", &a, &b) == 2) {
            gFades.fadeInFrames = static_cast<int32_t>(a);
            gFades.fadeOutFrames = static_cast<int32_t>(b);
        }
    } else if ((v = valueOf(line, "FramesTaken: "))) {
        if (std::sscanf(v, "%ld %ld", &a, &b) != 2)
            parseFailure(line);
        if (clip) {
            clip->framesTakenBefore = static_cast<int32_t>(a);
            clip->framesTakenAfter = static_cast<int32_t>(b);
        }
    } else if ((v = valueOf(line, "RGBColor:"))) {
        unsigned r = 0, g = 0, bl = 0;
        if (clip && std::sscanf(v, "%u %u %u", &r, &g, &bl) == 3)
            clip->color = {static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(bl)};
    } else if ((v = valueOf(line, "Attributes: "))) {
        const int n = std::sscanf(v, "%ld %ld %ld %ld %ld %ld", &a, &b, &c, &d, &e, &f);
        // Five values are enough for the flags below.
        if (n < 5)
            parseFailure(line);
        if (clip) {
            const struct {
                long value;
                uint32_t bit;
            } bits[] = {{a, kRKClipEatenByFilter},
                        {b, kRKClipNonInterlaced},
                        {c, kRKClipSingleFieldRendered},
                        {d, kRKClipNeedsFwdRerender},
                        {e, kRKClipIsFullColorClip}};
            // Each value decides its bit both ways: nonzero sets it and 0 clears it, while bits
            // not in the table are kept.
            for (const auto& bit : bits)
                clip->clipFlags = bit.value != 0 ? clip->clipFlags | bit.bit : clip->clipFlags & ~bit.bit;
        }
    } else if ((v = valueOf(line, "Backwards: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        if (clip)
            clip->reverseDirection = a != 0 ? 1 : 0;
    } else if ((v = valueOf(line, "FrameSpeed: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        // For example, -4 is accepted and 5 ends the load.
        if (a < -kMostSpeed || a > kMostSpeed)
            parseFailure(line);
        if (clip)
            clip->clipSpeed = static_cast<float>(a);
    } else {
        return false;
    }
    return true;
}

// Effect lines and the nested lists; false when the line is none of them.
bool readEffectLine(const char* line, FILE* stream, int16_t indentation)
{
    // Keywords handed on to the effects service together with the stream and the line's
    // indentation.
    static const char* const kEffectKeywords[] = {
        "BeginEffectInfo", "Plugin: ",         "EffectInfo: ",          "TitleInfo: ",    "BeginTitlePairs: ",
        "BeginTitleBlock: ", "TransitionInfo: ", "BeginFilterEffectInfo", "FilterPlugin: ", "FilterEffectInfo: ",
        "FilterInfo: "};
    if (valueOf(line, "BeginReplacedList")) {
        pushList(gState.clip ? &gState.clip->replacedClips : nullptr, line);
        return true;
    }
    if (valueOf(line, "BeginFilteredList")) {
        pushList(gState.clip ? &gState.clip->filteredClips : nullptr, line);
        return true;
    }
    if (valueOf(line, "EndReplacedList") || valueOf(line, "EndFilteredList")) {
        popList();
        return true;
    }
    for (const char* keyword : kEffectKeywords) {
        if (const char* value = valueOf(line, keyword)) {
            // Effects belong to clips, so such a line inside an audio record ends the load.
            if (gState.clip == nullptr)
                parseFailure(line);
            RKEffects().RKReadVersion09EffectLine(keyword, value, gState.clip, stream, indentation);
            return true;
        }
    }
    return false;
}

// Tries the groups of keywords in turn: project, record, marker, file, then attribute and effect
// lines. Leading spaces are stripped for matching, and their number is kept for the effect reader.
void readLine(FILE* stream, const char* text, _RKProject* project, int16_t* clipLineCount)
{
    int16_t indentation = 0;
    while (text[indentation] == ' ')
        ++indentation;
    const char* line = text + indentation;
    const char* v = nullptr;
    long a = 0, b = 0, c = 0;
    float real = 0;
    // Project lines.
    if ((v = valueOf(line, "VolumeMarkerVersion: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        if (a > 0)
            gVolumeMarkerVersion = true;
    } else if ((v = valueOf(line, "VideoStandard: "))) {
        // Only the beginning is compared, so a line ending after the name does no harm; any other
        // standard ends the load.
        if (std::strncmp(v, "NTSC", 4) == 0)
            project->videoStandard = 1;
        else if (std::strncmp(v, "PAL", 3) == 0)
            project->videoStandard = 2;
        else
            parseFailure(line);
    } else if ((v = valueOf(line, "ProjectSelection: "))) {
        if (std::sscanf(v, "%ld %ld %ld", &a, &b, &c) != 3)
            parseFailure(line);
        const auto kind = static_cast<uint8_t>(a & 0xFF);
        // Kinds 4 and 5 are stored as 3; others keep their number.
        project->selection.selType = static_cast<RKSelectionType>(kind == 4 || kind == 5 ? 3 : kind);
        project->selection.frameSel.startFrame = static_cast<int32_t>(b);
        project->selection.frameSel.endFrame = static_cast<int32_t>(c);
        // The range is valid only when it is not empty and not negative: 10 to 20 is valid, 10 to
        // 10 is not.
        project->selection.frameSel.isValid = c > b && b >= 0 && c >= 0 ? 1 : 0;
    } else if ((v = valueOf(line, "PlayHead: "))) {
        if (std::sscanf(v, "%ld", &a) != 1)
            parseFailure(line);
        project->playHead = static_cast<int32_t>(a);
    } else if ((v = valueOf(line, "TimelineZoom: "))) {
        if (std::sscanf(v, "%f", &real) != 1) {
            // The default is stored before the failure is thrown, so the project record holds a
            // usable zoom even when the load stops here.
            project->timelineZoom = 1.0f;
            parseFailure(line);
        }
        project->timelineZoom = real;
    } else if ((v = valueOf(line, "TimelineRelativePlayHeadPos: "))) {
        if (std::sscanf(v, "%f", &real) != 1) {
            project->relativePlayHeadPosition = 0.0f;
            parseFailure(line);
        }
        project->relativePlayHeadPosition = real;
    } else if ((v = valueOf(line, "AudioTrackMute: "))) {
        if (std::sscanf(v, "%ld %ld %ld", &a, &b, &c) != 3)
            parseFailure(line);
        project->videoTrackMuted = static_cast<uint8_t>(a);
        project->audioTrack1Muted = static_cast<uint8_t>(b);
        project->audioTrack2Muted = static_cast<uint8_t>(c);
    }
    // Record lines.
    else if ((v = valueOf(line, "Clip: "))) {
        beginClip(line, v, false, clipLineCount);
    } else if ((v = valueOf(line, "Shelf: "))) {
        beginClip(line, v, true, clipLineCount);
    } else if ((v = valueOf(line, "Music: "))) {
        beginAudioClip(line, v, 0);
    } else if ((v = valueOf(line, "Voice: "))) {
        beginAudioClip(line, v, 1);
    } else if ((v = valueOf(line, "SoundFX: "))) {
        beginAudioClip(line, v, -1);
    } else if (valueOf(line, "Bookmark: ")) {
        beginRecord();
        LMRef<LMObject> bookmark = RKTimeline().createBookmarkAtLocation(0);
        if (!bookmark || project->bookmarks == nullptr)
            parseFailure(line);
        project->bookmarks->addObject(bookmark);
        // The state holds a plain pointer for the location line that follows. No clip or audio
        // clip is current now, which is why that line is tested ahead of the check for a missing
        // record.
        gState.bookmark = bookmark.get();
    }
    // Marker lines.
    else if (gState.clip && gVolumeMarkerVersion && RKReadClipVolumeMarkerLine(&gState.markers, gState.clip, nullptr, line)) {
    } else if (gState.clip && RKReadChapterMarkerLine(&gState.markers, gState.clip, nullptr, line)) {
    } else if (gState.audioClip && gVolumeMarkerVersion &&
               RKReadClipVolumeMarkerLine(&gState.markers, nullptr, gState.audioClip, line)) {
    } else if (gState.audioClip && RKReadChapterMarkerLine(&gState.markers, nullptr, gState.audioClip, line)) {
    } else if (RKReadBookmarkLocationLine(gState.bookmark, line)) {
    } else if ((v = valueOf(line, "File: "))) {
        bindFile(line, v);
    } else if (gState.clip == nullptr && gState.audioClip == nullptr) {
        // The attribute lines of a record whose file was missing.
        missingFile();
    } else if (!readAttributeLine(line)) {
        // The answer is not looked at: a line that no reader knows is passed over without failing
        // the load.
        readEffectLine(line, stream, indentation);
    }
}

// Returns the field itself, not a copy of the pointer, so a caller that finds it null can create
// the array in place. One of the two records must be given, as the audio clip is used unchecked
// when there is no clip.
LMMutableArray*& markerArray(_RKClip* clip, _RKAudioClip* audioClip, bool chapters)
{
    if (clip)
        return chapters ? clip->chapterMarkers : clip->volumeMarkers;
    return chapters ? audioClip->chapterMarkers : audioClip->volumeMarkers;
}

} // namespace

// Reads one line into the project. The answer is 1 whether the line was used or skipped; a
// malformed line leaves by exception.
uint8_t RKReadVersion09ProjectLine(FILE* stream, char* line, _RKProject* project, int16_t* clipLineCount)
{
    if (stream == nullptr || line == nullptr || project == nullptr || clipLineCount == nullptr)
        RKThrowArgumentFailure();
    // The first line for a project starts the state by itself. Reading again into the same record
    // needs RKBeginVersion09Project or RKFinishVersion09Project in between, because the pointer
    // alone shows no change.
    if (gState.project != project)
        RKBeginVersion09Project(project);
    // One or two characters, such as a bare line ending, hold no keyword.
    if (std::strlen(line) <= 2)
        return 1;
    try {
        readLine(stream, line, project, clipLineCount);
    } catch (const RKException& failure) {
        // Only a missing media file is forgiven, and it costs just this line; other failures go to
        // the caller.
        if (failure.failureMode != kRKMissingMediaFileFailure)
            throw;
    }
    return 1;
}

// Forgets any earlier record without applying its fades; RKFinishVersion09Project is the one that
// applies them.
void RKBeginVersion09Project(_RKProject* project)
{
    gState = ReadState{};
    gState.project = project;
    gState.target = project != nullptr ? &project->timelineClips : nullptr;
    RKResetPendingFades();
}

// Must follow the last line: fades are otherwise applied when the next record begins, and the last
// record has none after it.
void RKFinishVersion09Project()
{
    applyPendingFades();
    gState = ReadState{};
}

void RKResetPendingFades()
{
    // Default fades last one and a half seconds, rounded down to whole frames: a rate of 25 gives
    // 37. The flags are cleared, so the lengths count only once a fade is switched on.
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    gFades.fadeIn = gFades.fadeOut = 0;
    gFades.fadeInFrames = gFades.fadeOutFrames = static_cast<int32_t>(1.5 * rate);
}

// Gives 1 when the line was a volume marker line and 0 when it was not, so readLine can try the
// next reader. A known keyword with a bad value throws instead.
uint8_t RKReadClipVolumeMarkerLine(RKMarkerReadState* markerState, _RKClip* clip, _RKAudioClip* audioClip,
                                   const char* line)
{
    if (markerState == nullptr || line == nullptr)
        RKThrowArgumentFailure();
    const char* v = nullptr;
    if (valueOf(line, "ClipVolumeMarker: ")) {
        if (clip == nullptr && audioClip == nullptr)
            parseFailure(line);
        // The marker starts at frame 0; the location, volume and flags lines that follow adjust it
        // through the marker state.
        LMRef<LMObject> marker = RKTimeline().markerAtLocation(0);
        if (!marker)
            parseFailure(line);
        LMMutableArray*& markers = markerArray(clip, audioClip, false);
        if (markers == nullptr)
            markers = KXNewMutableArray();
        markers->addObject(marker);
        markerState->volumeMarker = marker.get();
        return 1;
    }
    int location = 0;
    float volume = 0;
    unsigned long flags = 0;
    if ((v = valueOf(line, "ClipVolumeMarkerLocation: "))) {
        // These lines need a marker begun earlier in the same record. beginRecord and popList
        // clear the state, so a stray one ends the load.
        if (!markerState->volumeMarker || std::sscanf(v, "%d", &location) != 1)
            parseFailure(line);
        RKTimeline().setMarkerLocation(markerState->volumeMarker, location);
        return 1;
    }
    if ((v = valueOf(line, "ClipVolumeMarkerVolume: "))) {
        if (!markerState->volumeMarker || std::sscanf(v, "%f", &volume) != 1)
            parseFailure(line);
        // Volumes above 1.5 are lowered to 1.5, so 2.0 is stored as 1.5.
        RKTimeline().setMarkerVolume(markerState->volumeMarker, volume > 1.5f ? 1.5f : volume);
        return 1;
    }
    if ((v = valueOf(line, "ClipVolumeMarkerFlags: "))) {
        if (!markerState->volumeMarker || std::sscanf(v, "%lu", &flags) != 1)
            parseFailure(line);
        RKTimeline().setMarkerFlagsUnselectedUnprotected(markerState->volumeMarker, static_cast<uint32_t>(flags));
        return 1;
    }
    return 0;
}

// Works like the volume marker reader, with its own entry in the marker state, so the two kinds
// can be mixed within a record. These lines are read whatever the volume marker version.
uint8_t RKReadChapterMarkerLine(RKMarkerReadState* markerState, _RKClip* clip, _RKAudioClip* audioClip,
                                const char* line)
{
    if (markerState == nullptr || line == nullptr)
        RKThrowArgumentFailure();
    const char* v = nullptr;
    if (valueOf(line, "ChapterMarker: ")) {
        if (clip == nullptr && audioClip == nullptr)
            parseFailure(line);
        LMRef<LMObject> marker = RKTimeline().chapterMarkerAtLocation(0, LMString::string().get());
        if (!marker)
            parseFailure(line);
        // The array is made with the first marker; a record without chapters keeps its null
        // pointer.
        LMMutableArray*& markers = markerArray(clip, audioClip, true);
        if (markers == nullptr)
            markers = KXNewMutableArray();
        markers->addObject(marker);
        markerState->chapterMarker = marker.get();
        return 1;
    }
    int location = 0;
    if ((v = valueOf(line, "ChapterMarkerLocation: "))) {
        if (!markerState->chapterMarker || std::sscanf(v, "%d", &location) != 1)
            parseFailure(line);
        RKTimeline().setChapterMarkerLocation(markerState->chapterMarker, location);
        return 1;
    }
    if ((v = valueOf(line, "ChapterMarkerTitle: "))) {
        if (!markerState->chapterMarker)
            parseFailure(line);
        // The title goes through the same conversion as other old project text, because its
        // encoding depends on the version that wrote the file.
        RKTimeline().setChapterMarkerTitle(markerState->chapterMarker, RKStringFromOldProjectText(v).get());
        return 1;
    }
    return 0;
}

// Is called with a null bookmark for ordinary lines too; null is an error only when the keyword
// matches.
uint8_t RKReadBookmarkLocationLine(LMObject* bookmark, const char* line)
{
    if (line == nullptr)
        RKThrowArgumentFailure();
    const char* v = valueOf(line, "BookmarkLocation: ");
    if (v == nullptr)
        return 0;
    int location = 0;
    if (bookmark == nullptr || std::sscanf(v, "%d", &location) != 1)
        parseFailure(line);
    RKTimeline().setBookmarkLocation(bookmark, location);
    return 1;
}

// Sets the volume at once but only notes the fades, which applyPendingFades carries out when the
// record ends. For "Volume/Fade: 500 1 0" the volume becomes 384, the fade-in is switched on and
// the fade-out off.
uint8_t RKReadVolumeFadeLine(const char* line, _RKClip* clip, _RKAudioClip* audioClip, RKPendingFades* pendingFades)
{
    if (line == nullptr || pendingFades == nullptr)
        RKThrowArgumentFailure();
    const char* v = valueOf(line, "Volume/Fade: ");
    if (v == nullptr)
        return 0;
    long volume = 0, fadeIn = 0, fadeOut = 0;
    if (std::sscanf(v, "%ld %ld %ld", &volume, &fadeIn, &fadeOut) != 3)
        parseFailure(line);
    // Limited before the conversion, so a large number cannot wrap around in 16 bits.
    const auto kept = static_cast<int16_t>(volume > 384 ? 384 : volume);
    if (audioClip != nullptr)
        audioClip->volume = kept;
    else if (clip != nullptr)
        clip->volume = kept;
    // Only the switches are set here; the lengths come from the defaults or from a "FadeIn: "
    // line.
    pendingFades->fadeIn = fadeIn != 0 ? 1 : 0;
    pendingFades->fadeOut = fadeOut != 0 ? 1 : 0;
    return 1;
}
