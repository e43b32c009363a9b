/*
 * Resolves an import item to a URL and, for a file, opens and examines it as a movie.
 * infoForObject goes step by step and returns at the first problem, leaving a status in the
 * record. The record owns the opened movie and disposes of it when destroyed.
 */
#include "import/KXImportableObject.h"
#include "import/KXImportCodes.h"

#include "media/KXMovieHelpers.h"
#include "platform/flint/FLFiles.h"

#include <cstring>
#include <sys/stat.h>

namespace {

using namespace KXImportCodes;

} // namespace

KXImportableInfo::~KXImportableInfo()
{
    closeMovie();
}

// Clears the pointer, so a second call, such as the destructor's, does nothing.
void KXImportableInfo::closeMovie()
{
    if (file.movie)
        KXDisposeMovie(&file.movie);
    file.movie = nullptr;
}

LMRef<LMURL> KXImportableObject::urlForItem(const KXImportItem& item)
{
    switch (item.kind) {
    case KXImportItem::Kind::Path:
    case KXImportItem::Kind::Picture:
        return LMURL::fileURLWithPath(item.text);
    case KXImportItem::Kind::URL:
        return LMURL::URLWithString(item.text);
    case KXImportItem::Kind::FileSpecification: {
        // Only a record of exactly a file record's size, whose name
        // fits its 63 bytes, is read.
        if (item.specification.size() != sizeof(FLSpec))
            return nullptr;
        // The bytes are copied into a real record, which avoids reading them at a wrong alignment.
        // name[0] is the length of the name.
        FLSpec spec{};
        std::memcpy(&spec, item.specification.data(), sizeof spec);
        if (spec.name[0] > 63)
            return nullptr;
        FLRef ref{};
        if (FLpMakeFLRef(&spec, &ref) != noErr)
            return nullptr;
        uint8_t path[4096] = {};
        if (FLRefMakePath(&ref, path, sizeof path) != noErr)
            return nullptr;
        return LMURL::fileURLWithPath(reinterpret_cast<const char*>(path));
    }
    }
    return nullptr;
}

std::unique_ptr<KXImportableInfo> KXImportableObject::infoForObject(const KXImportItem& item)
{
    auto info = std::make_unique<KXImportableInfo>();
    LMRef<LMURL> url = urlForItem(item);
    // No URL, or one that is not a file's, returns with status 0 and no movie, so callers must
    // check the URL as well as the status.
    if (!url || !url->isFileURL()) {
        info->url = url;
        info->file.url = url.get();
        return info;
    }
    LMRef<LMString> path = url->path();
    Boolean isDirectory = false;
    if (!path || FLPathMakeRef(reinterpret_cast<const uint8_t*>(path->utf8().c_str()), &info->file.fileRef,
                               &isDirectory) != noErr) {
        info->status = kFileNotFound;
        return info;
    }
    // Set only once the file is found; a kFileNotFound record has no URL.
    info->url = url;
    info->file.url = url.get();
    // Only a regular file (a link is followed) is opened: reading a FIFO
    // or a device would wait for, or never reach, an end.
    struct stat fileInfo {};
    if (::stat(path->utf8().c_str(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) {
        info->status = kNoMovieFound;
        return info;
    }
    info->soundAuthorized = true;
    info->videoAuthorized = true;
    // This host has no protected media: nothing to ask beyond opening it.
    const OSErr opened = RKOpenMovieFromFLRef(&info->file.fileRef, &info->file.movie);
    if (opened != noErr || !info->file.movie) {
        info->file.movie = nullptr;
        // An open that reports success but yields no movie becomes kNoMovieFound.
        info->status = opened != noErr ? static_cast<int16_t>(opened) : kNoMovieFound;
        return info;
    }
    const OSErr examined = RKCanImportMovieFile(&info->file);
    if (examined != noErr) {
        // The movie stays open here although the examination failed.
        info->status = static_cast<int16_t>(examined);
        return info;
    }
    info->durationFrames = KXGetMovieDurationFrames(info->file.movie);
    return info;
}
