#pragma once
// One clip of an HDV capture while its movie is written: the clip record's
// file, emptied so that a movie writer can make it afresh, and whether the
// clip file reference has been tied to the new file and the thumbnail made.
// Finished writers are closed on threads of their own (closing builds the
// movie), counted while they close; each finished clip is then refreshed
// on the main thread, and a close that failed is reported there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct _RKClip;
class KSMovieWriter;
struct ImageDescription;

class HDVCapturingClip {
public:
    // Null when the clip has no clip file reference, the reference gives no
    // path, or the empty file the session made cannot be deleted.
    static std::unique_ptr<HDVCapturingClip> initWithClip(_RKClip* clip);
    HDVCapturingClip(const HDVCapturingClip&) = delete;
    HDVCapturingClip& operator=(const HDVCapturingClip&) = delete;

    _RKClip* clip() const { return mClip; }
    const std::string& path() const { return mPath; }
    // The path as the file system takes it, for the writer.
    const char* unixPath() const { return mPath.c_str(); }
    bool hasFixedFLRef() const { return mHasFixedFLRef; }
    void setHasFixedFLRef(bool fixed) { mHasFixedFLRef = fixed; }
    bool hasGeneratedThumb() const { return mHasGeneratedThumb; }
    void setHasGeneratedThumb(bool made) { mHasGeneratedThumb = made; }

    // Writers handed to closing threads and not closed yet.
    static int32_t hdvClipsPendingCloseCount();
    // Takes the writer (null: nothing happens) and closes it on a new
    // thread with the description; then the clip, when given, is refreshed
    // on the main thread.
    static void closeKSMovieWriterOnOtherThread(std::unique_ptr<KSMovieWriter> writer, ImageDescription** idh,
                                                _RKClip* clip);
    // What a closing thread found: the writer's result (dskFulErr for a
    // full disk) or a thrown failure's status. Called on the main thread,
    // after the clip refresh. The capture installs its own; the default
    // keeps nothing.
    using CloseFailureHandler = std::function<void(int32_t status)>;
    static void setCloseFailureHandler(CloseFailureHandler handler);
    // Closes on the caller's thread (what a closing thread does); answers
    // the close's status. Counted like a closing thread's close.
    static int32_t closeKSMovieWriter(std::unique_ptr<KSMovieWriter> writer, ImageDescription** idh, _RKClip* clip);

private:
    HDVCapturingClip() = default;
    _RKClip* mClip = nullptr;
    std::string mPath;
    bool mHasFixedFLRef = false;
    bool mHasGeneratedThumb = false;
};
