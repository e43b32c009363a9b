#pragma once
// Converting a movie into a file: a self-contained movie file of the
// framework's own format, or another format through an export component
// ('spit' components, subtype the file type they write).
//
// Exporters: 'MooV' movie files, 'dvc!' raw DV streams (the DV system
// follows the frame height asked for, else the movie's clock: 25 frames a
// second is 625/50), 'mpg4' MPEG-4 files and '3gpp' 3GPP files, all by
// the platform maker ('vndr'); 'AIFF' sound files by the sound maker
// ('soun'). An exporter draws the movie frame by frame (MoviesTask) and
// hears it through the playback mix (KSSoundMix.h), so what it writes is
// what the movie plays: edits at other rates and gaps inside tracks are
// rendered, not handed over as edit lists. The picture fills the frame
// size asked for; where a codec needs another size (DV's fixed frames,
// sizes on a grid of 4 or 2 pixels) the picture keeps its shape inside the
// codec's frame, with black bars (letterbox or pillarbox).
//
// Settings are an atom container (KSAtomContainers.h), as other exporters
// of the framework keep them; every field is optional and big-endian:
//   'vide' (ID 1):
//     'sptl' 14 bytes: codec type, codec component, depth (16-bit),
//            spatial quality (0 to 1023)
//     'tprl' 12 bytes: temporal quality, frame rate (16.16; 0 the movie's),
//            key-frame rate (frames between key frames; 0 the codec's)
//     'drat' 16 bytes: data rate (bytes a second; 0 none), frame duration,
//            minimum spatial and temporal quality
//     'wdth', 'hegt' 4 bytes each: frame size (16.16; 0 the movie's)
//     'cdec' the compressor's own settings (kept, not read)
//   'soun' (ID 1):
//     'ssct' 4 bytes: sound coding ('twos', 'sowt', 'mp4a'); none: no sound
//     'ssrt' 4 bytes: sample rate (16.16)
//     'ssss' 2 bytes: sample size in bits; 'sscc' 2 bytes: channels
//   'dvcv' 1 byte: kept for the DV exporter (not read)
// Picture codecs: 'dvc ' and 'dvcp' (DV), 'jpeg', 'png ', 'h263', 'mp4v'
// and 'avc1'. The 3GPP exporter writes H.263 (at 176 x 144 unless asked
// otherwise, 15 frames a second) with AAC; the MPEG-4 exporter MPEG-4
// video with AAC. The AIFF exporter writes 16-bit sound of the sample
// description it was given (else of the movie's first sound track).
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

inline constexpr OSType MovieExportType = FourCC("spit");
inline constexpr OSType kSoundManufacturer = FourCC("soun");

// Settings atoms.
inline constexpr KSAtomType kExportVideoSettingsType = FourCC("vide");
inline constexpr KSAtomType kExportSpatialSettingsType = FourCC("sptl");
inline constexpr KSAtomType kExportTemporalSettingsType = FourCC("tprl");
inline constexpr KSAtomType kExportDataRateSettingsType = FourCC("drat");
inline constexpr KSAtomType kExportWidthType = FourCC("wdth");
inline constexpr KSAtomType kExportHeightType = FourCC("hegt");
inline constexpr KSAtomType kExportCodecSettingsType = FourCC("cdec");
inline constexpr KSAtomType kExportSoundSettingsType = FourCC("soun");
inline constexpr KSAtomType kExportSoundCompressionType = FourCC("ssct");
inline constexpr KSAtomType kExportSoundSampleRateType = FourCC("ssrt");
inline constexpr KSAtomType kExportSoundSampleSizeType = FourCC("ssss");
inline constexpr KSAtomType kExportSoundChannelCountType = FourCC("sscc");
inline constexpr KSAtomType kExportDVSettingsType = FourCC("dvcv");

// Without an exporter a file type of 'MooV' writes the movie
// self-contained (movie resource first) into the file, replacing it; any
// other file type is written by the exporter of that subtype. An exporter
// writes what it makes into the file (the same file, truncated). A
// progress procedure that cancels ends it with userCanceledErr; a failed or
// cancelled export removes the partly written file. onlyTrack and flags are
// not used.
OSErr ConvertMovieToDataRef(Movie movie, Track onlyTrack, Handle dataRef, OSType dataRefType, OSType fileType,
                            OSType creator, long flags, ComponentInstance exporter);

// An exporter's settings, an atom container of the framework's standard
// compression settings (above). Set takes a copy and refuses bytes that
// are not a well-formed container (paramErr); Get answers a new copy (the
// caller disposes it), an empty container when none were set. Where the
// settings name nothing, the exporter uses its own defaults.
OSErr MovieExportSetSettingsFromAtomContainer(ComponentInstance exporter, KSAtomContainer settings);
OSErr MovieExportGetSettingsAsAtomContainer(ComponentInstance exporter, KSAtomContainer* settings);
// The sound description the exporter writes (media type 'soun'): its
// channels, sample size and rate.
ComponentResult MovieExportSetSampleDescription(ComponentInstance exporter, SampleDescriptionHandle description,
                                                OSType mediaType);
