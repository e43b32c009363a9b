// The timeline movie cache in the project package: the archived builder
// ("<name> Movie Data.plist") and its movie as a reference movie ("<name>
// Movie.mov") in the Cache folder. The archive is read as outside input:
// only the builder, the two snapshot classes, volume markers, arrays,
// strings and numbers are made from it, and anything else makes the read
// fail, after which the movie is built anew.
#include "media/KXMovieBuilder.h"
#include "media/KXTimelineMovieServices.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSMovieStorage.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

LMRef<LMString> KXCachePath(LMString* name, const char* suffix)
{
    LMRef<LMString> base = name ? KXTimelineMovieNeighbours().cacheFolderPathToFileWithName(name) : nullptr;
    return base ? LMString::stringWithFormat(suffix, base.get()) : nullptr;
}

void KXShowSavingStep(const char* key)
{
    RKShellServices& shell = RKShell();
    shell.KXMainProgressSetUpperText(shell.localizedString(key).get());
    shell.progressBeResponsive();
}

[[noreturn]] void KXFail(const char* reason)
{
    LMException::raise(LMGenericException, "%s", reason);
}

// The archive and the movie file come from the same folder but are read
// apart: the tracks the archive names must be there, and the black track
// must be the filler at the back, or the first update would edit the wrong
// tracks.
bool KXArchiveFitsMovie(KXMovieBuilder* builder, Movie movie)
{
    if (builder->blackTrackID()) {
        Track black = GetMovieTrack(movie, builder->blackTrackID());
        if (!black || GetTrackLayer(black) != 32767)
            return false;
    }
    LMMutableArray* audio = builder->audioClipInfoArray();
    for (size_t i = 0; i < audio->count(); ++i) {
        KXAudioClipInfo* info = KXAudioClipInfoAt(audio, i);
        for (int32_t id : {info->soundTrackID(), info->tweenTrackID()})
            if (id && (id == builder->blackTrackID() || !GetMovieTrack(movie, id)))
                return false;
    }
    ClearMoviesStickyError();
    return true;
}

// Copies the file to a temporary name beside the destination and renames it
// into place, so the old destination stays until the new one is whole.
bool KXCopyFileIntoPlace(const fs::path& source, const fs::path& destination)
{
    std::string temporary = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    std::error_code error;
    bool copied = fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error) && !error;
    if (copied)
        copied = std::rename(temporary.c_str(), destination.c_str()) == 0;
    if (!copied)
        fs::remove(temporary, error);
    return copied;
}

} // namespace

void KXMovieBuilder::writeToCache()
{
    try {
        LMRef<LMString> dataPath = KXCachePath(mName.get(), "%@ Movie Data.plist");
        if (!dataPath)
            KXFail("Nil pathToDataFile");
        LMRef<LMString> moviePath = KXCachePath(mName.get(), "%@ Movie.mov");
        if (!moviePath)
            KXFail("Nil pathToMovie");
        KXShowSavingStep("progressSavingTimeline");
        if (!LMKeyedArchiver::archiveRootObject(this, dataPath->utf8()))
            KXFail("archiveRootObject:toFile: failed");
        KXShowSavingStep("progressSavingReferenceMovie");
        // The data file comes first. When the movie cannot be written the
        // data file goes, so the next read fails and the movie is built
        // anew rather than paired with the movie file of an earlier save.
        if (!mMovie || !mMovie->KSMovie() || KSWriteReferenceMovieFile(mMovie->KSMovie(), moviePath->UTF8String())) {
            std::error_code error;
            fs::remove(dataPath->utf8(), error);
            KXFail("writeMovieToPath failed");
        }
    } catch (...) {
        // Silent: a missing or stale cache only costs a rebuild.
    }
}

LMRef<KXMovieBuilder> KXMovieBuilder::readCachedMovieBuilderWithName(LMString* name)
{
    LMRef<LMString> dataPath = KXCachePath(name, "%@ Movie Data.plist");
    if (!dataPath)
        return nullptr;
    try {
        LMRef<LMString> moviePath = KXCachePath(name, "%@ Movie.mov");
        if (!moviePath)
            KXFail("Nil pathToMovie");
        LMRef<LMURL> url = LMURL::fileURLWithPath(moviePath->utf8());
        if (!url)
            KXFail("Nil urlToMovie");
        LMRef<KXMovieBuilder> builder(
            LMCast<KXMovieBuilder>(LMKeyedUnarchiver::unarchiveObjectWithFile(dataPath->utf8(), cacheArchiveClasses())));
        if (!builder)
            return nullptr;
        LMRef<KXKSMovie> movie = KXKSMovie::initWithURL(url.get(), true);
        if (!movie || !movie->KSMovie())
            KXFail("Nil movie");
        if (!KXArchiveFitsMovie(builder.get(), movie->KSMovie()))
            return nullptr;
        builder->setMovie(movie.get());
        return builder;
    } catch (...) {
        return nullptr;
    }
}

bool KXMovieBuilder::makeCopyOfCachedMovieToPath(LMString* destination) const
{
    if (!destination || destination->empty())
        return false;
    try {
        LMRef<LMString> source = KXCachePath(mName.get(), "%@ Movie.mov");
        std::error_code error;
        if (!source || !fs::is_regular_file(source->utf8(), error))
            return false;
        return KXCopyFileIntoPlace(source->utf8(), destination->utf8());
    } catch (...) {
        return false;
    }
}

void KXMovieBuilder::encodeWithCoder(LMKeyedArchiver& coder) const
{
    if (!coder.allowsKeyedCoding())
        return;
    coder.encodeInt32(kMovieBuilderVersion, "movieBuilderVersion");
    coder.encodeObject(mName.get(), "movieBuilderName");
    coder.encodeObject(mVideoClipInfoArray.get(), "videoClipInfoArray");
    coder.encodeObject(mAudioClipInfoArray.get(), "audioClipInfoArray");
    coder.encodeInt32(mBlackTrackID, "blackTrackID");
}

LMRef<LMObject> KXMovieBuilder::initWithCoder(LMKeyedUnarchiver& coder)
{
    try {
        if (!coder.allowsKeyedCoding())
            KXFail("Coder doesn't support keyed coding");
        if (coder.decodeInt32ForKey("movieBuilderVersion") != kMovieBuilderVersion)
            KXFail("Incompatible movie builder version. This is expected sometimes. Not a serious error.");
        auto builder = LMMake<KXMovieBuilder>();
        LMRef<LMObject> name = coder.decodeObjectForKey("movieBuilderName");
        LMRef<LMObject> video = coder.decodeObjectForKey("videoClipInfoArray");
        LMRef<LMObject> audio = coder.decodeObjectForKey("audioClipInfoArray");
        auto* videoInfos = LMCast<LMMutableArray>(video);
        auto* audioInfos = LMCast<LMMutableArray>(audio);
        if ((name && !LMCast<LMString>(name)) || !videoInfos || !audioInfos)
            return nullptr;
        // The arrays are changed in place afterwards, so they hold snapshots
        // of their own kind only.
        for (size_t i = 0; i < videoInfos->count(); ++i)
            if (!KXVideoClipInfoAt(videoInfos, i))
                return nullptr;
        for (size_t i = 0; i < audioInfos->count(); ++i)
            if (!KXAudioClipInfoAt(audioInfos, i))
                return nullptr;
        builder->mName = LMRef<LMString>(LMCast<LMString>(name));
        builder->mVideoClipInfoArray = videoInfos;
        builder->mAudioClipInfoArray = audioInfos;
        builder->mBlackTrackID = coder.decodeInt32ForKey("blackTrackID");
        return builder;
    } catch (...) {
        return nullptr;
    }
}

const LMKeyedUnarchiver::ClassTable& KXMovieBuilder::cacheArchiveClasses()
{
    static const LMKeyedUnarchiver::ClassTable classes = {
        {"KXMovieBuilder", [](LMKeyedUnarchiver& coder) { return KXMovieBuilder::initWithCoder(coder); }},
        {"KXVideoClipInfo", [](LMKeyedUnarchiver& coder) { return KXVideoClipInfo::initWithCoder(coder); }},
        {"KXAudioClipInfo", [](LMKeyedUnarchiver& coder) { return KXAudioClipInfo::initWithCoder(coder); }},
        {kKXMarkerClassName, [](LMKeyedUnarchiver& coder) { return KXTimelineMovieNeighbours().decodeMarker(coder); }},
    };
    return classes;
}
