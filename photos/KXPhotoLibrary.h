#pragma once
// The photo library the photos pane browses: a folder the user picks (the
// desktop's pictures folder until then). Its albums are the folder itself
// and each folder inside it; an album's pictures are its regular files
// that are pictures or movies, by name. Each picture has a JPEG thumbnail,
// made on a worker thread into the user's cache folder and named for the
// file's path, size and time, so a thumbnail made once serves again.
#include "platform/loom/foundation/LMObject.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One picture of the library.
class PWSnapvaultPicture : public LMObject {
public:
    PWSnapvaultPicture(std::string imagePath, std::string thumbnailPath, std::string caption, bool isMovie)
        : mImagePath(std::move(imagePath)), mThumbnailPath(std::move(thumbnailPath)), mCaption(std::move(caption)),
          mIsMovie(isMovie)
    {
    }
    const std::string& imagePath() const noexcept { return mImagePath; }
    // The JPEG thumbnail (it may not have been made yet: thumbnailReady).
    const std::string& thumbnailPath() const noexcept { return mThumbnailPath; }
    const std::string& caption() const noexcept { return mCaption; }
    bool isMovieClip() const noexcept { return mIsMovie; }
    bool thumbnailReady() const noexcept { return mReady.load(); }
    void setThumbnailReady() { mReady = true; }

private:
    std::string mImagePath, mThumbnailPath, mCaption;
    bool mIsMovie;
    std::atomic<bool> mReady{false};
};

struct KXPhotoAlbum {
    std::string name; // the folder's name
    std::string path;
};

class KXPhotoLibrary {
public:
    // The thumbnails' longest side, in pixels.
    static constexpr std::int32_t kThumbnailSide = 320;

    // thumbnailFolder: where thumbnails go (made when missing).
    KXPhotoLibrary(std::string root, std::string thumbnailFolder);
    ~KXPhotoLibrary();
    KXPhotoLibrary(const KXPhotoLibrary&) = delete;
    KXPhotoLibrary& operator=(const KXPhotoLibrary&) = delete;

    // The desktop's pictures folder, and the thumbnails' folder in the
    // user's cache folder.
    static std::string defaultRoot();
    static std::string defaultThumbnailFolder();

    const std::string& root() const noexcept { return mRoot; }
    // The root first, then its folders by name (links to folders are not
    // followed; hidden folders are left out).
    const std::vector<KXPhotoAlbum>& albums() const noexcept { return mAlbums; }

    // The album's pictures by name; thumbnails not made yet are queued for
    // the worker, which calls ready (from its thread) as each is written.
    // The queue holds the last album asked for only: the thumbnails still
    // waiting for another album are dropped. A picture whose thumbnail
    // fails keeps thumbnailReady false.
    std::vector<LMRef<PWSnapvaultPicture>> picturesOfAlbum(std::size_t index);
    void setThumbnailReadyHandler(std::function<void()> ready) { mReady = std::move(ready); }
    // Waits until every queued thumbnail is made or has failed (at most
    // seconds); false on the time-out.
    bool waitForThumbnails(double seconds);
    // Thumbnails queued or being made.
    std::size_t pendingThumbnails();

    // Whether a file name is a picture or a movie the library lists.
    static bool isPictureName(const std::string& name);
    static bool isMovieName(const std::string& name);
    // The thumbnail's path for a file (path, size, time in the name).
    std::string thumbnailPathFor(const std::string& path) const;

private:
    void worker();
    void stopWorker();

    std::string mRoot, mThumbFolder;
    std::vector<KXPhotoAlbum> mAlbums;
    std::function<void()> mReady;
    std::mutex mLock;
    std::condition_variable mWake; // work queued, the worker stopping, or the queue drained
    std::deque<LMRef<PWSnapvaultPicture>> mQueue;
    std::size_t mPending = 0;
    bool mStop = false;
    std::thread mThread;
};
