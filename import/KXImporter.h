#pragma once
// The import engine: one importer per request turns a list of items (files,
// folders, web addresses, photo-library pictures, file specifications) into
// clips of the open project. A run first examines every item (folders are
// expanded, web items downloaded, a file the media layer cannot read refuses
// the whole request unless it came from a folder), records one undo step,
// then imports the accepted files one by one: movies are copied into the
// project's "Media" folder when they fit its format and converted
// otherwise, stills copied with a JPEG thumbnail beside them, sound files
// placed end to end on an audio track. It reports through three
// notifications posted with the importer as object and has no interface of
// its own; after a failure of one file it asks its observer whether to go on.
//
// A run on the calling thread (import) delivers every notification inside
// the post; a run in the background (importInBackground) posts on its own
// thread and hands every change of the core's lists to the main thread.
#include "core/RKForeignTypes.h"
#include "import/KXImportItem.h"
#include "import/KXImportableObject.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMGeometry.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _RKListBaseItem;

inline constexpr std::string_view KXImportProgressNotification = "KXImportProgressNotification";
inline constexpr std::string_view KXImportErrorNotification = "KXImportErrorNotification";
inline constexpr std::string_view KXImportIsCompleteNotification = "KXImportIsCompleteNotification";
// Keys of the progress dictionary.
inline constexpr std::string_view KXImportProgressFilename = "KXImportProgressFilename";
inline constexpr std::string_view KXImportProgressTitle = "KXImportProgressTitle";
inline constexpr std::string_view KXImportProgressCount = "KXImportProgressCount";
// Keys of the failure notice.
inline constexpr std::string_view KXImportErrorException = "KXImportErrorException";
inline constexpr std::string_view KXImportErrorIsWaiting = "KXImportErrorIsWaiting";
// Posted after a sound file became an audio clip (the clip's address as a
// number object, 0 when none was made).
inline constexpr std::string_view KXAudioClipImportedNotification = "AudioClipImported";

// What an import asks of the program's interface; the program installs
// one, and without one the answers below are given.
class KXImporterNeighbours {
public:
    virtual ~KXImporterNeighbours() = default;
    // The shelf frees the place `offset` places on from the point, pushing
    // the cells there on, and answers that place; the point itself without
    // a shelf.
    virtual LMPoint shelfPushDisplaceAtPoint(LMPoint point, int32_t offset) { return point; }
    // The frame where files were dropped on an audio track; -1 for none.
    virtual int64_t audioTrackDropStartFrame() { return -1; }
    // The clip viewer after an import, and before sound clips are shown.
    virtual void clipViewerTracksDidChange() {}
    virtual void clipViewerToTimelineMode() {}
    // The play head to the movie's beginning.
    virtual void playHeadToMovieBegin() {}
    // The still's move by the pan-and-zoom preferences; answers whether a
    // render of the moving picture is wanted.
    virtual bool applyStillMove(_RKClip* clip, uint8_t panZoomSettings) { return false; }
    virtual void renderStillInBackground(_RKClip* clip, const std::string& imagePath, bool fromPhotoLibrary) {}
    // The timeline movie brought up to date.
    virtual void updateTimelineMovie() {}
};
void KXInstallImporterNeighbours(KXImporterNeighbours* neighbours);
KXImporterNeighbours& KXImporterNeighbour();

// The results of a run: the path of each imported file and the record made
// from it (a video or still clip, or an audio clip).
using KXImportResults = std::map<std::string, _RKListBaseItem*>;

class LMPasteboard;

class KXImporter : public LMObject {
public:
    // Pan-and-zoom choices of new still clips.
    enum PanZoomSettings : uint8_t { kScaleCurrentSettings = 0, kNoMotion = 1, kLogoClip = 2 };

    explicit KXImporter(std::vector<KXImportItem> items);
    ~KXImporter() override;
    static LMRef<KXImporter> importerWithFiles(std::vector<KXImportItem> items);

    void setVideoDestinationList(_RKClip** list) { mVideoDestinationList = list; }
    _RKClip** videoDestinationList() const noexcept { return mVideoDestinationList; }
    void setAudioDestinationList(_RKAudioClip** list) { mAudioDestinationList = list; }
    _RKAudioClip** audioDestinationList() const noexcept { return mAudioDestinationList; }
    void setImportAudioBar(uint8_t bar) { mImportAudioToBar = bar; }
    uint8_t importAudioBar() const noexcept { return mImportAudioToBar; }
    void setImportLocation(LMPoint location) { mImportLocation = location; }
    void setImportTitles(std::vector<std::string> titles) { mTitlesToShow = std::move(titles); }
    void setPanZoomSettings(uint8_t settings) { mPanZoomSettings = settings; }
    uint8_t panZoomSettings() const noexcept { return mPanZoomSettings; }

    // The whole import on the calling thread.
    KXImportResults import();
    // The same on a thread of its own; the results are dropped. The caller
    // keeps the importer until the completion notice.
    void importInBackground();
    // One movie that is already open (the caller keeps it).
    void importMovie(Movie movie, const LMURL* sourceURL);

    void cancelImport() { mCancelRequested = true; }
    // The observer's answer to a failure: 0 stops, anything else goes on.
    void setShouldContinueAfterError(int8_t answer) { mShouldContinue = answer; }
    bool isImporting() const noexcept { return mIsImporting; }
    bool isImportingInBackground() const noexcept { return mIsImporting && mIsBackgrounding; }
    int32_t currentImportCount() const noexcept { return mImportedFileCount; }
    // The current number of items (after folders were expanded).
    int32_t totalFilesToImport() const noexcept { return mItemCount; }
    const std::string& currentFilename() const noexcept { return mCurrentFilename; }
    const std::string& currentTitle() const noexcept { return mCurrentTitle; }
    const std::vector<KXImportItem>& items() const noexcept { return mFilesToImport; }

    // Renames the clip's media file with the prefix in front and binds the
    // clip to it; raises "importGenericError" (the clip kept on its
    // original file) when the rename fails.
    static FLRef prefixFilename(const FLRef& file, const std::string& prefix, _RKClip* clip);

    // Clips of the project converted to another display aspect ratio with
    // black bars (KXImporterBoxing.cpp): each video clip with a media file
    // has its file renamed with the prefix "x", is converted from it into a
    // new file of the project's format under the old name, and the new clip
    // (a copy of the old one's settings) takes its place in the shelf or
    // timeline list; the old record, out of the list, is left to the caller.
    static void changeAspectRatio(const std::vector<_RKClip*>& clips, double oldRatio, double newRatio);
    // 16:9 to 4:3, and 4:3 to 16:9, under the progress panel.
    static void letterboxVideoClips(const std::vector<_RKClip*>& clips);
    static void pillarboxVideoClips(const std::vector<_RKClip*>& clips);
    // The clips' DV files rewritten with the widescreen flag set in the
    // widescreen DV formats (5 and 6) and cleared in the others.
    static void updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips);

    // The music library's own drag flavour ("Tracks" and "Playlists" in the
    // library's property-list form) as the track records of its playlists,
    // in order (a track of two playlists is listed twice); nil when the
    // pasteboard has none.
    static LMRef<LMMutableArray> importArrayFromSongbankPasteboard(LMPasteboard* pasteboard);

private:
    friend class KXImporterTestAccess;
    using Records = std::vector<std::unique_ptr<KXImportableInfo>>;

    void runImport(KXImportResults* results);
    void postProgress(bool withInfo = true);
    void postError(const LMException& failure, bool waiting);
    void setProgress(std::string_view key, LMRef<LMObject> value);
    void removeProgress(std::string_view key);
    void setCount(int64_t count);

    // Preflight (KXImporterPreflight.cpp).
    void expandDirectoryPathsToContents();
    void preflight(Records* records, int32_t* images, int32_t* sounds, int32_t* videos);
    // Per file.
    void importArrayOfFiles(Records& records, int32_t images, int32_t sounds, int32_t videos, KXImportResults* results);
    void importOneFile(size_t index, KXImportableInfo& record, int32_t images, int32_t sounds, int32_t videos,
                       KXImportResults* results);
    void updateClipList(_RKClip* clip);
    // Movies (KXImporterVideo.cpp).
    void importVideoFile(KXImportableInfo& record, KXImportResults* results);
    _RKClip* copyVideoFileToClip(KXImportableInfo& record);
    static _RKClip* transcodeVideoFile(Movie movie, LMURL* url, const FLRef& source, double startAspectRatio,
                                       double endAspectRatio, const std::string& filename, int32_t fileNumber,
                                       int32_t fileCount, OSType resultFileType, _RKClip* templateClip = nullptr);
    // Stills (KXImporterStill.cpp).
    void importStillFile(KXImportableInfo& record, const std::string& thumbnailPath, KXImportResults* results);
    // Sound files (KXImporterAudio.cpp).
    void importAudioFile(KXImportableInfo& record, uint8_t bar, KXImportResults* results);
    // Web items (KXImporterDownload.cpp).
    LMRef<LMURL> downloadURL(const LMURL* url);
    void removeDownloads();

    // Runs a change of the core's lists on the main thread.
    void onMainThread(const std::function<void()>& work);

    std::atomic<bool> mIsBackgrounding{false};
    std::atomic<bool> mIsImporting{false};
    std::atomic<bool> mCancelRequested{false};
    bool mHasMixedAudioAndVideo = false;
    std::atomic<int32_t> mImportedFileCount{0};
    int32_t mCurrentFileNum = 0;
    int32_t mTotalFileCount = 0;
    std::atomic<int32_t> mItemCount{0};
    int64_t mPlayheadOffset = 0;
    std::atomic<int8_t> mShouldContinue{-1};
    uint8_t mPanZoomSettings = kScaleCurrentSettings;
    std::vector<KXImportItem> mFilesToImport;
    std::vector<std::string> mTitlesToShow;
    LMRef<LMMutableDictionary> mProgressDict;
    uint8_t mImportAudioToBar = 1;
    _RKClip** mVideoDestinationList = nullptr;
    _RKAudioClip** mAudioDestinationList = nullptr;
    LMPoint mImportLocation{-1, -1};
    LMPoint mLastImportLocation{-1, -1};
    std::string mCurrentFilename;
    std::string mCurrentTitle;
    std::vector<std::string> mDownloads; // files this run downloaded, removed at its end
    std::string mDownloadFolder;
};

// A generic framework exception whose reason is the localized text of the
// key used as a format.
[[noreturn]] void KXRaiseImportFailure(std::string_view key);
std::string KXLocalizedImportText(std::string_view key);
// The same with the text's "%@" and "%d" filled in.
template <typename... Args>
[[noreturn]] void KXRaiseImportFailureWith(std::string_view key, const Args&... args)
{
    LMException::raise(LMGenericException, KXLocalizedImportText(key).c_str(), args...);
}
