/*
 * Lists the pictures and movies of a root folder and of the folders directly inside it, and makes
 * missing thumbnails on one worker thread. picturesOfAlbum builds the list, marks pictures whose
 * thumbnail is already on disk, and swaps the rest into the queue that worker empties. mLock
 * guards the queue, the pending count and the stop flag, while mWake serves both the sleeping
 * worker and callers of waitForThumbnails, so each change wakes all of them. The ready handler is
 * read without the lock, so set it before asking for the first album.
 */
#include "photos/KXPhotoLibrary.h"

#include "platform/gfx/PictureFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string LowerExtension(const std::string& name)
{
    // The result keeps its dot, so "IMG.JPG" gives ".jpg". The unsigned char parameter matters:
    // tolower is undefined for negative values, which bytes above 127 can be.
    std::string ext = fs::path(name).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The XDG pictures folder from the user's folder list, else ~/Pictures.
std::string XdgPicturesFolder()
{
    const char* home = std::getenv("HOME");
    const std::string homeDir = home && *home ? home : "/";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path list = fs::path(config && *config ? config : homeDir + "/.config") / "user-dirs.dirs";
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_PICTURES_DIR=\"";
        // The key must start the line, so commented-out entries are passed over. A missing file
        // yields no lines and leads to the fallback below.
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        value = value.substr(0, value.find('"'));
        // The five characters of $HOME are replaced: with a home of /home/ann, "$HOME/Images"
        // becomes "/home/ann/Images".
        if (value.rfind("$HOME", 0) == 0)
            value = homeDir + value.substr(5);
        // A relative or empty value is ignored and the search goes on.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return homeDir + "/Pictures";
}

} // namespace

KXPhotoLibrary::KXPhotoLibrary(std::string root, std::string thumbnailFolder)
    : mRoot(std::move(root)), mThumbFolder(std::move(thumbnailFolder))
{
    // The error-code overloads keep an unreadable folder from throwing; the root then remains as
    // the only album.
    std::error_code failed;
    fs::create_directories(mThumbFolder, failed);
    mAlbums.push_back({fs::path(mRoot).filename().string(), mRoot});
    std::vector<KXPhotoAlbum> inner;
    for (fs::directory_iterator it(mRoot, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        // The link test has to come before is_directory, which follows links and would accept a
        // linked folder.
        if (name.empty() || name[0] == '.' || it->is_symlink(failed))
            continue;
        if (it->is_directory(failed))
            inner.push_back({name, it->path().string()});
    }
    // Sorted apart from mAlbums so that the root keeps index 0.
    std::sort(inner.begin(), inner.end(), [](const KXPhotoAlbum& a, const KXPhotoAlbum& b) { return a.name < b.name; });
    mAlbums.insert(mAlbums.end(), inner.begin(), inner.end());
    // Started last, since worker uses the other members at once.
    mThread = std::thread([this] { worker(); });
}

KXPhotoLibrary::~KXPhotoLibrary() { stopWorker(); }

void KXPhotoLibrary::stopWorker()
{
    {
        // Setting the flag under the lock means the worker cannot miss it between testing its
        // condition and falling asleep.
        std::lock_guard<std::mutex> hold(mLock);
        mStop = true;
    }
    mWake.notify_all();
    // Waits for the thumbnail in progress to finish; those still queued are abandoned.
    if (mThread.joinable())
        mThread.join();
}

std::string KXPhotoLibrary::defaultRoot() { return XdgPicturesFolder(); }

std::string KXPhotoLibrary::defaultThumbnailFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset, so the order is XDG_CACHE_HOME, then .cache in the home
    // folder, then /tmp/.cache.
    const std::string base = cache && *cache ? cache : std::string(home && *home ? home : "/tmp") + "/.cache";
    return base + "/torvel/photo-thumbnails";
}

bool KXPhotoLibrary::isPictureName(const std::string& name)
{
    static const char* const kPictures[] = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".gif", ".webp"};
    const std::string ext = LowerExtension(name);
    // Only what can be read here: a picture listed but never shown would
    // leave a blank cell and a clip that cannot render.
    return std::find(std::begin(kPictures), std::end(kPictures), ext) != std::end(kPictures) &&
           GfxCanReadPictureExtension(ext);
}

bool KXPhotoLibrary::isMovieName(const std::string& name)
{
    static const char* const kMovies[] = {".mov", ".mp4", ".m4v", ".avi", ".dv", ".mpg", ".mkv"};
    const std::string ext = LowerExtension(name);
    return std::find(std::begin(kMovies), std::end(kMovies), ext) != std::end(kMovies);
}

std::string KXPhotoLibrary::thumbnailPathFor(const std::string& path) const
{
    struct stat info {};
    // A file that cannot be examined still gets a steady name, from its path and zeros.
    if (::stat(path.c_str(), &info) != 0)
        info = {};
    std::ostringstream key;
    // The line breaks keep neighbouring fields apart: without them, path "a1" with size 2 would
    // read the same as path "a" with size 12. An edited file gets a new key and so a new
    // thumbnail.
    key << path << '\n' << info.st_size << '\n' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec;
    char name[40];
    std::snprintf(name, sizeof name, "%016zx.jpg", std::hash<std::string>{}(key.str()));
    return (fs::path(mThumbFolder) / name).string();
}

std::vector<LMRef<PWSnapvaultPicture>> KXPhotoLibrary::picturesOfAlbum(std::size_t index)
{
    std::vector<LMRef<PWSnapvaultPicture>> pictures;
    // An unknown index leaves the queue as it is, so work for the album shown goes on.
    if (index >= mAlbums.size())
        return pictures;
    std::vector<fs::path> files;
    std::error_code failed;
    for (fs::directory_iterator it(mAlbums[index].path, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        // Regular files only (a link to one counts): never a FIFO or a device.
        if (name.empty() || name[0] == '.' || !it->is_regular_file(failed))
            continue;
        if (isPictureName(name) || isMovieName(name))
            files.push_back(it->path());
    }
    // All paths share one folder, so this orders by file name, byte by byte: "B.jpg" comes before
    // "a.jpg".
    std::sort(files.begin(), files.end());
    std::vector<LMRef<PWSnapvaultPicture>> queued;
    for (const fs::path& file : files) {
        const bool movie = isMovieName(file.filename().string());
        // Movies get an empty thumbnail path and are never queued, so their thumbnailReady stays
        // false.
        auto picture = LMMake<PWSnapvaultPicture>(file.string(), movie ? std::string() : thumbnailPathFor(file.string()),
                                                  file.stem().string(), movie);
        if (!movie) {
            if (fs::is_regular_file(picture->thumbnailPath(), failed))
                picture->setThumbnailReady();
            else
                queued.push_back(picture);
        }
        pictures.push_back(picture);
    }
    {
        // Only the album shown is worked on: what was queued for the album
        // left (or for this one when shown before) gives way to this list.
        std::lock_guard<std::mutex> hold(mLock);
        // mPending also counts the picture the worker has already taken off the queue, so it is
        // adjusted rather than reset. With 5 queued and 1 being made it is 6; an album needing 3
        // gives 6 - 5 + 3 = 4.
        mPending -= mQueue.size();
        mQueue.assign(queued.begin(), queued.end());
        mPending += queued.size();
    }
    // Also wakes waitForThumbnails, since dropping the old queue may have brought the count to 0.
    mWake.notify_all();
    return pictures;
}

std::size_t KXPhotoLibrary::pendingThumbnails()
{
    std::lock_guard<std::mutex> hold(mLock);
    return mPending;
}

bool KXPhotoLibrary::waitForThumbnails(double seconds)
{
    std::unique_lock<std::mutex> hold(mLock);
    // The wait releases the lock while asleep, which lets the worker lower the count. With nothing
    // pending it returns true at once.
    return mWake.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return mPending == 0; });
}

void KXPhotoLibrary::worker()
{
    for (;;) {
        LMRef<PWSnapvaultPicture> next;
        {
            // Asleep while there is nothing to make.
            std::unique_lock<std::mutex> hold(mLock);
            mWake.wait(hold, [this] { return mStop || !mQueue.empty(); });
            // Stopping wins over queued work.
            if (mStop)
                return;
            next = mQueue.front();
            mQueue.pop_front();
        }
        std::string error;
        std::error_code missing;
        // Made already while the album was shown before.
        if (fs::is_regular_file(next->thumbnailPath(), missing) ||
            GfxWriteJPEGThumbnail(next->imagePath(), next->thumbnailPath(), kThumbnailSide, &error))
            next->setThumbnailReady();
        else
            std::fprintf(stderr, "Torvel: no thumbnail of %s (%s)\n", next->imagePath().c_str(), error.c_str());
        {
            std::lock_guard<std::mutex> hold(mLock);
            // Lowered only once the attempt is over, whether it worked or failed, so a count of 0
            // means nothing is still being written.
            --mPending;
        }
        mWake.notify_all();
        // Called with the lock released, so the handler may call pendingThumbnails without
        // deadlock. It also runs after a failed attempt.
        if (mReady)
            mReady();
    }
}
