#pragma once
// The atom families of a movie resource. Each family's writer and reader
// sit side by side in one file and mirror each other field for field.
#include "platform/media/internal/MovieModel.h"
#include "platform/media/movfile/AtomIO.h"

#include <string>

namespace ksmov {

// The longest time a file may give: what a TimeValue holds. Edits, tracks
// and media that last longer are refused when read.
inline constexpr std::int64_t kLargestTime = 0x7FFFFFFF;

// What the reader needs besides the bytes: the path of the file being read
// (for self references) and a place to say why it gave up.
struct ReadContext {
    std::string selfPath;
};

// mvhd, tkhd, mdhd, hdlr and the media information headers.
void WriteMovieHeader(AtomWriter& w, const MovieRecord& movie);
bool ReadMovieHeader(const Atom& atom, MovieRecord* movie);
void WriteTrackHeader(AtomWriter& w, const TrackRecord& track);
bool ReadTrackHeader(const Atom& atom, TrackRecord* track);
void WriteMediaHeader(AtomWriter& w, const MediaRecord& media);
bool ReadMediaHeader(const Atom& atom, MediaRecord* media);
void WriteHandler(AtomWriter& w, OSType componentType, OSType subtype);
bool ReadHandler(const Atom& atom, OSType* componentType, OSType* subtype);
void WriteMediaInformationHeader(AtomWriter& w, OSType handlerType);

// edts/elst and tref.
void WriteEditList(AtomWriter& w, const TrackRecord& track);
bool ReadEditList(const Atom& atom, TrackRecord* track);
void WriteTrackReferences(AtomWriter& w, const TrackRecord& track);
// The track's load settings ('load'), written only when any is set.
void WriteLoadSettings(AtomWriter& w, const TrackRecord& track);
bool ReadLoadSettings(const Atom& load, TrackRecord* track);
bool ReadTrackReferences(const Atom& atom, TrackRecord* track);

// dinf/dref.
void WriteDataReferences(AtomWriter& w, const MediaRecord& media, const std::string& selfPath);
bool ReadDataReferences(const Atom& atom, MediaRecord* media, const ReadContext& context);

// stbl: sample descriptions, time to sample, sync samples, sample to chunk,
// sizes and chunk offsets.
void WriteSampleTable(AtomWriter& w, const MediaRecord& media);
// *shownFrom: the media's first showing time in the file's time line (its
// edits' media times count from it).
bool ReadSampleTable(const Atom& atom, MediaRecord* media, std::int64_t* shownFrom);

// imap: the media's input map (the atom container's bytes as the payload).
void WriteInputMap(AtomWriter& w, const MediaRecord& media);
bool ReadInputMap(const Atom& atom, std::vector<std::uint8_t>* inputMap);

// udta.
void WriteUserData(AtomWriter& w, const UserDataRecord& userData);
bool ReadUserData(const Atom& atom, UserDataRecord* userData);

// The whole moov atom.
std::vector<std::uint8_t> WriteMovieResource(const MovieRecord& movie, const std::string& selfPath);
OSErr ReadMovieResource(const Atom& moov, const ReadContext& context, std::unique_ptr<MovieRecord>* movie);

} // namespace ksmov
