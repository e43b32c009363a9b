/*
 * Puts a test project in place of the program's real one, so effect renders can run without a user
 * interface. Constructing a RenderProject fills in the services object's format and media folder,
 * empties the global project and installs the engines; its destructor undoes this in turn. Between
 * the two, tests append clips, step the queue and read back the alerts and panels the services
 * recorded. The services object is held by reference and must outlive the project. The remaining
 * functions make source movies with ffmpeg and count files.
 */
#include "effects/tests/RenderTestHost.h"

#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKUndo.h"
#include "effects/RKEffectRender.h"
#include "media/RKDVAudio.h"
#include "media/RKDVDrawPort.h"
#include "media/KXVideoFactory.h"
#include "media/RKDigitalVideo.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSComponents.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMURL.h"
#include "testsupport/ToolRunner.h"

#include <filesystem>

namespace fs = std::filesystem;

// The argument is ignored: the clip takes the format RenderProject stored in formatId.
_RKClip* RenderTestServices::KXCreateClip(uint8_t) { return RKCreateClip(formatId, true); }

void RenderTestServices::prepareBlackDVFrame() { RKPrepareBlackDVFrame(); }

// Answers 0 when the frame holds no audio information.
int32_t RenderTestServices::dvFrameAudioSampleRate(const uint8_t* frame)
{
    RKDVAudioInfo info{};
    RKReadDVFrameAudioInfo(frame, &info);
    return info.found ? info.sampleRate : 0;
}

LMRef<LMString> RenderTestServices::projectMediaFolderPath(_RKProject*)
{
    return LMString::stringWithUTF8String(mediaFolder.string().c_str());
}

// Records the key and answers 1 at once, so a test never waits for a dialog.
int16_t RenderTestServices::KXAlertWithMessageKey(int16_t, const char* key, bool)
{
    alerts.emplace_back(key);
    return 1;
}

int16_t RenderTestServices::KXAlertWithText(int16_t, LMString* message, bool)
{
    // A null message is recorded as an empty string, so alerts still gains one entry per call.
    alerts.push_back(message ? message->utf8() : std::string());
    return 1;
}

// The explanation is dropped; only the main message can be checked afterwards.
int16_t RenderTestServices::KXAlertWithTextAndExplanation(int16_t, LMString* message, LMString*, bool)
{
    alerts.push_back(message ? message->utf8() : std::string());
    return 1;
}

int32_t RenderTestServices::KXRunAlertPanel(LMString* title, LMString*, LMString*, LMString*, LMString*)
{
    panels.push_back(title ? title->utf8() : std::string());
    return 1;
}

LMRef<LMString> RenderTestServices::localizedStringFromEnumeration(const char* table, int32_t index)
{
    // Names the request instead of looking up a text: table "Errors" with index 3 gives "Errors[3]
    // %@".
    return LMMake<LMString>(std::string(table) + "[" + std::to_string(index) + "] %@");
}

// The new array holds the same item objects as the source, and a null source gives an empty array,
// not null.
LMRef<LMMutableArray> RenderTestServices::deepCopiedMutableArrayFromArray(LMArray* array)
{
    auto copy = LMMutableArray::array();
    if (array)
        for (const LMRef<LMObject>& item : array->objects())
            copy->addObject(item);
    return copy;
}

bool RenderTestServices::isArrayIdenticalToArray(LMArray* a, LMArray* b)
{
    // Two nulls are identical, and one null is not. Arrays of different counts cannot be the same
    // object, so a == b is false for them too.
    if (!a || !b || a->count() != b->count())
        return a == b;
    // Items are compared by address, not by content, which suits copies that share their items.
    for (std::size_t i = 0; i < a->count(); ++i)
        if (a->objects()[i].get() != b->objects()[i].get())
            return false;
    return true;
}

// The leading :: reaches the platform function; without it the method would call itself without
// end.
void RenderTestServices::DisposeGWorld(GWorldPtr world) { ::DisposeGWorld(world); }

int32_t RenderTestServices::movieFileDurationFrames(const FLRef* file)
{
    // An HDV clip is a movie, whose byte size says nothing about its frame count, so the media
    // layer is asked.
    if (Hdv())
        return mediaLayer.movieFileDurationFrames(file);
    std::string path;
    char buffer[1024] = {};
    if (FLRefMakePath(file, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer) != noErr)
        return 0;
    std::error_code error;
    // The error_code form makes a missing file answer 0 instead of throwing. The division drops a
    // partial last frame: 300,000 bytes at 144,000 a frame give 2.
    const auto size = fs::file_size(buffer, error);
    return error ? 0 : static_cast<int32_t>(size / static_cast<std::uintmax_t>(KXGetFrameBufferSize()));
}

LMRef<LMURL> RenderTestMovieServices::urlForFLRef(const FLRef* file)
{
    char buffer[1024] = {};
    if (!file || FLRefMakePath(file, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer) != noErr)
        return nullptr;
    return LMURL::fileURLWithPath(buffer);
}

// Gives text such as "mode 2 status -43 no file in Render:120"; null texts are left blank, as a
// std::string cannot be built from a null pointer.
std::string Describe(const RKException& failure)
{
    return "mode " + std::to_string(failure.failureMode) + " status " + std::to_string(failure.osStatus) + " " +
           (failure.errorMessage ? failure.errorMessage : "") + " in " + (failure.moduleName ? failure.moduleName : "") +
           ":" + std::to_string(failure.lineNumber);
}

RenderProject::RenderProject(RenderTestServices& services, std::uint8_t format) : mServices(services)
{
    RKInitDigitalVideo();
    // Must be set before Hdv() is asked below; the Append methods create their clips with it too.
    services.formatId = format;
    services.mediaFolder = fs::path(mFolder.path()) / "Media";
    fs::create_directories(services.mediaFolder);
    // Keeps the old project's list pointers. The lists are then nulled in the live project, or
    // teardown would dispose of clips that belong to the saved one.
    mSaved = new _RKProject(*RKGetProject());
    _RKProject* project = RKGetProject();
    project->timelineClips = nullptr;
    project->shelfClips = nullptr;
    project->audioClips = nullptr;
    project->videoTrashClips = nullptr;
    project->audioTrashClips = nullptr;
    project->videoStandard = format;
    project->selection = _RKSelection{};
    // Runs once videoStandard is set, and again in the destructor once the old project is back, so
    // the media layer follows the project in force.
    KXVideoFactory::reconfigure();
    // The flag lets the destructor remove only what was installed here; for other formats, movie
    // services a test installed itself are left alone.
    if (services.Hdv()) {
        KXInstallMovieServices(&mMovies);
        mMoviesInstalled = true;
    }
    RKInstallEffectsServices(&mEffects);
    RKInstallAudioServices(&mAudio);
    const ComponentDescription device{kSoundOutputDeviceType, kRKSoundOutputSubType, kRKSoundOutputManufacturer, 0, 0};
    // Teardown does not unregister the component, so a later project in the same process finds it
    // and must not register it twice.
    if (!FindNextComponent(nullptr, &device))
        RegisterComponent(&device, mAudio.RKSoundOutputComponentEntry(), 0);
    RKInitSoundStreams();
    RKInitSoundOutputs();
    try {
        RKResetUndoStack();
    } catch (const RKException& failure) {
        ADD_FAILURE() << Describe(failure);
        throw;
    }
}

// Exceptions are reported rather than passed on, since one leaving a destructor would end the
// whole test run.
RenderProject::~RenderProject()
{
    _RKProject* project = RKGetProject();
    try {
        // The queue goes first, while the clips and the installed services are still there for it.
        RKAbortEffectRenderQueue(1);
    } catch (const RKException& failure) {
        ADD_FAILURE() << "the queue could not be aborted: " << Describe(failure);
        // What is left must not reach the next test's project.
        while (RKEffectRecord* left = RKGetEffectRenderQueue())
            RKUnqueueEffectRender(left);
    }
    // A failing step skips the rest of this block, but the saved project is still restored and the
    // services are still removed.
    try {
        RKClearUndoStack();
        RKDisposeClipList(&project->timelineClips);
        RKDisposeClipList(&project->shelfClips);
        RKDisposeClipList(&project->videoTrashClips);
        RKDisposeRenderGlobals();
        RKDisposeAllClipFileRefs();
    } catch (const RKException& failure) {
        ADD_FAILURE() << "the project could not be closed: " << Describe(failure);
    }
    *project = *mSaved;
    delete mSaved;
    KXVideoFactory::reconfigure();
    if (mMoviesInstalled)
        KXInstallMovieServices(nullptr);
    // The installed services are members of this object, so the core must let go of them before
    // they are destroyed.
    RKInstallEffectsServices(nullptr);
    RKInstallAudioServices(nullptr);
}

// The timeline owns the returned clip and teardown disposes of it, unless a test moves the list
// elsewhere. With in 0 and out 25 the clip has 25 frames.
_RKClip* RenderProject::AppendFileClip(const fs::path& file, std::int64_t in, std::int64_t out, const char* name)
{
    _RKClip* clip = RKCreateClip(mServices.formatId, true);
    clip->kind = kRKFileClip;
    FLRef ref{};
    const std::string path = file.string();
    // A path that yields no reference fails the test without stopping it; the clip is still
    // appended.
    EXPECT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr));
    RKSetClipFileFromFLRef(clip, &ref);
    clip->inPoint = in;
    clip->outPoint = out;
    clip->volume = 256;
    RKSetClipName(LMString::stringWithUTF8String(name).get(), clip);
    RKAppendClip(&RKGetProject()->timelineClips, clip);
    return clip;
}

_RKClip* RenderProject::AppendBlackClip(std::int64_t length, const char* name)
{
    _RKClip* clip = RKCreateClip(mServices.formatId, true);
    clip->kind = kRKBlackClip;
    clip->inPoint = 0;
    clip->outPoint = length;
    clip->volume = 256;
    RKSetClipName(LMString::stringWithUTF8String(name).get(), clip);
    RKAppendClip(&RKGetProject()->timelineClips, clip);
    return clip;
}

// The limit keeps a queue that never empties from hanging the test. An answer equal to limit does
// not prove the queue is empty, so check the queue as well. A step that throws is reported and
// ends the loop.
int StepUntilEmpty(int limit)
{
    int steps = 0;
    while (RKGetEffectRenderQueue() && steps < limit) {
        try {
            RKRenderEffectStep();
        } catch (const RKException& failure) {
            ADD_FAILURE() << Describe(failure);
            throw;
        }
        ++steps;
    }
    return steps;
}

bool MakeHDVClipFile(const fs::path& file, bool pal, int frames, int toneHz, const char* pattern, std::string* failure)
{
    const std::string rate = pal ? "25" : "30000/1001";
    // The length is given in seconds: 25 PAL frames become 1.000000, and 30 NTSC frames at
    // 30000/1001 become 1.001000.
    const auto result = torvel::testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
         std::string(pattern) + "=size=1440x1080:rate=" + rate, "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(toneHz) + ":sample_rate=48000",
         // As long as the pictures, the sound too (a picture count would end
         // the file before the last pictures' sound is written).
         "-t", std::to_string(frames / (pal ? 25.0 : 30000.0 / 1001.0)), "-ac", "2", "-c:a", "pcm_s16le", "-c:v", "mjpeg", "-q:v", "2",
         "-pix_fmt", "yuvj422p", "-field_order", "tt", "-f", "mov", file.string()});
    if (result.status != 0 && failure)
        *failure = result.err;
    return result.status == 0;
}

// Success is judged by the file's size, not by ffmpeg's status. The file may hold more than the
// frames asked for, so a clip needs its own out point.
bool MakeDVClipFile(const fs::path& file, bool pal, int frames, int toneHz, const char* pattern, std::string* failure)
{
    const std::string size = pal ? "720x576" : "720x480";
    const std::string rate = pal ? "25" : "30000/1001";
    const auto result = torvel::testsupport::RunTool(
        {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
         std::string(pattern) + "=size=" + size + ":rate=" + rate, "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(toneHz) + ":sample_rate=48000", "-frames:v", std::to_string(frames + 15),
         "-target", pal ? "pal-dv" : "ntsc-dv", "-ac", "2", "-f", "dv", file.string()});
    // The DV muxer drops the last frames, whose sound the tone source has
    // not yet given when the picture ends: asked for more, the file keeps
    // at least the frames wanted, and its trailer error says nothing more.
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    // A DV frame has a fixed byte size per standard, so 10 PAL frames need at least 1,440,000
    // bytes. A missing file sets error and counts as too short.
    const std::uintmax_t frameSize = pal ? 144000 : 120000;
    const bool enough = !error && bytes >= frameSize * static_cast<std::uintmax_t>(frames);
    if (!enough && failure)
        *failure = result.err;
    return enough;
}

// Counts direct entries, subfolders included, without descending into them; a missing folder
// throws.
std::size_t CountFiles(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

LMRef<LMString> MixingRenderServices::pathForFLRef(const FLRef* file)
{
    char buffer[1024] = {};
    if (FLRefMakePath(file, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer) != noErr)
        return nullptr;
    return LMString::stringWithUTF8String(buffer);
}

bool MixingRenderServices::deleteFileAtPath(LMString* path, bool)
{
    std::error_code error;
    // Answers false for a null path, for a file that is not there and for a failed removal; none
    // of these throws.
    return path && std::filesystem::remove(path->utf8(), error);
}
