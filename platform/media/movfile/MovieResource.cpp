// The movie resource (moov): the tree of movie, tracks and media.
#include "platform/media/movfile/MovieAtoms.h"

#include <algorithm>

namespace ksmov {

std::vector<std::uint8_t> WriteMovieResource(const MovieRecord& movie, const std::string& selfPath)
{
    AtomWriter w;
    const std::size_t moov = w.Begin(FourCC("moov"));
    WriteMovieHeader(w, movie);
    // Some players take every 'chap' atom they meet for the chapter list, a
    // track's user data item of that type too, and keep the last one: the
    // tracks that name a chapter list are written after all the others.
    // Reading puts the tracks back in the order of their identifiers.
    std::vector<const TrackRecord*> order;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& track : movie.tracks)
            if (track->references.count(FourCC("chap")) == static_cast<std::size_t>(pass))
                order.push_back(track.get());
    for (const TrackRecord* track : order) {
        if (!track->media)
            continue;
        const MediaRecord& media = *track->media;
        const std::size_t trak = w.Begin(FourCC("trak"));
        WriteTrackHeader(w, *track);
        WriteEditList(w, *track);
        WriteTrackReferences(w, *track);
        WriteLoadSettings(w, *track);
        const std::size_t mdia = w.Begin(FourCC("mdia"));
        WriteMediaHeader(w, media);
        WriteHandler(w, FourCC("mhlr"), media.handlerType);
        const std::size_t minf = w.Begin(FourCC("minf"));
        WriteMediaInformationHeader(w, media.handlerType);
        WriteHandler(w, FourCC("dhlr"), rAliasType);
        WriteDataReferences(w, media, selfPath);
        WriteSampleTable(w, media);
        w.End(minf);
        w.End(mdia);
        WriteInputMap(w, media);
        WriteUserData(w, track->userData);
        w.End(trak);
    }
    WriteUserData(w, movie.userData);
    w.End(moov);
    return w.Data();
}

namespace {

bool ReadMediaInformation(const Atom& minf, MediaRecord* media, const ReadContext& context, std::int64_t* shownFrom)
{
    AtomReader children(minf.payload, minf.size);
    Atom atom;
    bool haveTable = false;
    while (NextAtom(children, &atom)) {
        if (atom.type == FourCC("dinf")) {
            if (!ReadDataReferences(atom, media, context))
                return false;
        } else if (atom.type == FourCC("stbl")) {
            if (haveTable || !ReadSampleTable(atom, media, shownFrom))
                return false;
            haveTable = true;
        }
    }
    return !children.Failed() && haveTable;
}

bool ReadMedia(const Atom& mdia, TrackRecord* track, const ReadContext& context, std::int64_t* shownFrom)
{
    auto media = std::make_unique<MediaRecord>();
    media->track = track;
    AtomReader children(mdia.payload, mdia.size);
    Atom atom;
    bool haveHeader = false;
    bool haveInformation = false;
    while (NextAtom(children, &atom)) {
        if (atom.type == FourCC("mdhd")) {
            haveHeader = ReadMediaHeader(atom, media.get());
            if (!haveHeader)
                return false;
        } else if (atom.type == FourCC("hdlr")) {
            OSType component = 0, subtype = 0;
            if (!ReadHandler(atom, &component, &subtype))
                return false;
            // The media handler names the media type; the data handler's
            // entry inside minf is not the media's.
            if (component == FourCC("mhlr") || (component == 0 && media->handlerType == 0))
                media->handlerType = subtype;
        } else if (atom.type == FourCC("minf")) {
            if (haveInformation || !ReadMediaInformation(atom, media.get(), context, shownFrom))
                return false;
            haveInformation = true;
        }
    }
    if (children.Failed() || !haveHeader || !haveInformation || media->handlerType == 0)
        return false;
    track->media = std::move(media);
    return true;
}

bool ReadTrack(const Atom& trak, MovieRecord* movie, const ReadContext& context)
{
    auto track = std::make_unique<TrackRecord>();
    track->movie = movie;
    AtomReader children(trak.payload, trak.size);
    Atom atom;
    bool haveHeader = false;
    bool haveEdits = false;
    std::int64_t shownFrom = 0;
    std::vector<std::uint8_t> inputMap;
    while (NextAtom(children, &atom)) {
        bool ok = true;
        switch (atom.type) {
        case FourCC("tkhd"):
            ok = ReadTrackHeader(atom, track.get());
            haveHeader = ok;
            break;
        case FourCC("edts"):
            ok = ReadEditList(atom, track.get());
            haveEdits = true;
            break;
        case FourCC("tref"):
            ok = ReadTrackReferences(atom, track.get());
            break;
        case FourCC("load"):
            ok = ReadLoadSettings(atom, track.get());
            break;
        case FourCC("mdia"):
            ok = !track->media && ReadMedia(atom, track.get(), context, &shownFrom);
            break;
        case FourCC("udta"):
            ok = ReadUserData(atom, &track->userData);
            break;
        case FourCC("imap"):
            ok = ReadInputMap(atom, &inputMap);
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    if (children.Failed() || !haveHeader || !track->media)
        return false;
    track->media->inputMap = std::move(inputMap);
    // The edits name showing times; the media's time line starts at its
    // first picture's.
    for (auto& edit : track->edits)
        if (edit.mediaTime != -1)
            edit.mediaTime = std::max<std::int64_t>(0, edit.mediaTime - shownFrom);
    for (const auto& other : movie->tracks)
        if (other->trackID == track->trackID)
            return false;
    if (!haveEdits) {
        // Without an edit list the whole media plays once from the start.
        const std::int64_t mediaDuration = track->media->Duration();
        if (mediaDuration > 0)
            track->edits.push_back(
                {ksmodel::Rescale(mediaDuration, track->media->timeScale, movie->timeScale), 0, kFixed1});
    }
    for (const auto& edit : track->edits)
        if (edit.mediaTime != -1 && edit.mediaTime > track->media->Duration())
            return false;
    // Each edit fits a TimeValue; their sum must too.
    if (track->Duration() > kLargestTime)
        return false;
    movie->tracks.push_back(std::move(track));
    return true;
}

} // namespace

OSErr ReadMovieResource(const Atom& moov, const ReadContext& context, std::unique_ptr<MovieRecord>* result)
{
    auto movie = std::make_unique<MovieRecord>();
    SetIdentityMatrix(&movie->matrix);
    AtomReader children(moov.payload, moov.size);
    Atom atom;
    bool haveHeader = false;
    while (NextAtom(children, &atom)) {
        if (atom.type == FourCC("mvhd")) {
            if (!ReadMovieHeader(atom, movie.get()))
                return badPublicMovieAtom;
            haveHeader = true;
        } else if (atom.type == FourCC("trak")) {
            if (!haveHeader)
                return badPublicMovieAtom; // track times need the movie's scale
            if (!ReadTrack(atom, movie.get(), context))
                return badPublicMovieAtom;
        } else if (atom.type == FourCC("udta")) {
            ReadUserData(atom, &movie->userData);
        }
    }
    if (children.Failed() || !haveHeader)
        return badPublicMovieAtom;
    std::stable_sort(movie->tracks.begin(), movie->tracks.end(),
                     [](const auto& a, const auto& b) { return a->trackID < b->trackID; });
    long highest = 0;
    for (const auto& track : movie->tracks)
        highest = std::max(highest, track->trackID);
    if (movie->nextTrackID <= highest)
        movie->nextTrackID = highest + 1;
    // New media of a movie read from a file keep their samples in memory
    // until the movie is written: the file read is not written behind the
    // caller's back.
    *result = std::move(movie);
    return noErr;
}

} // namespace ksmov
