#pragma once
// Compressed exports by export type, the size estimates shown before an
// export, and the helpers of the movie writer (KXKSMovie::writeMovie and
// the sound-only AIFF writers, KXKSMovieWriting.cpp).
//
// Export types (16-bit codes): 291 e-mail, 292 web, 293 web streaming,
// 294 CD-ROM (movie files, settings from the bundle resources
// "TheEmailSettings", "TheWebSettings", "TheWebStreamingSettings",
// "TheCDROMSettings", then the fixed video settings below), 295 DV (the
// current format's own exporter, prepared by the format's utilities), 298
// 3GPP ("The3GPPSettings"); 296 (default) and 297 (expert) are not
// exportable. Movies are written with the creator 'MVPL'.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

#include <cstdint>

struct FLRef;

inline constexpr int16_t kKXExportToEmail = 291;
inline constexpr int16_t kKXExportToWeb = 292;
inline constexpr int16_t kKXExportToWebStreaming = 293;
inline constexpr int16_t kKXExportToCDROM = 294;
inline constexpr int16_t kKXExportToDV = 295;
inline constexpr int16_t kKXExportDefault = 296;
inline constexpr int16_t kKXExportToExpert = 297;
inline constexpr int16_t kKXExportTo3GPP = 298;

// Status of a settings container without the atoms the video settings need.
inline constexpr OSErr kKXExportSettingsAtomMissing = -2101;

// One row of the export-type table: the estimate's text key, the settings
// resource (NULL: none), the exporter subtype (0: the format's for DV, none
// for the types that are not exportable) and the bytes a second of the low
// and high estimates.
struct KXExportTypeInfo {
    int16_t code;
    const char* infoKey;
    const char* settingsName;
    OSType subtype;
    int32_t lowRate;
    int32_t highRate;
};
// The row of a code; codes outside the table answer the default row.
const KXExportTypeInfo& KXExportTypeInfoFor(int32_t exportType);

// Exports the movie into the file through the exporter the export type
// names, with the caller's progress procedure or the main progress panel's.
// Answers 0 or the status of the failing step (userCanceledErr when the
// user cancelled); a type other than DV without a settings resource raises
// "Improper export type." before anything is opened or written.
OSErr KXCompressMovieFile(Movie movie, const FLRef* destination, int16_t exportType, MovieProgressUPP progress);

// Writes the fixed video settings of the movie-file types 291 to 294 into
// the exporter's settings; the failing step's status (never raises).
OSErr KXSetExportVideoSettings(ComponentInstance exporter, int16_t exportType);

// Default load hints of the movie's video tracks (for reference movies):
// high quality, with field deinterlacing where the media framework has it
// and the field-blending preference is on, else single field.
void KXSetVideoTrackLoadHints(Movie movie);

// The progress procedure of the AIFF writers: moves the main progress
// panel and keeps it responsive; answers 0 (these writes do not cancel).
OSErr KXMovieExportProgress(Movie movie, short message, short operation, Fixed percentDone, long refcon);
