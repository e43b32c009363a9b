// Compressed exports by export type, their fixed video settings and the size
// estimates of each type.
#include "media/KXMovieExport.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/internal/KXMovieSupport.h"
#include "core/RKCoreState.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSMovieExport.h"

#include <array>
#include <cmath>

namespace {

// Codec component "best compression" and "any codec".
constexpr int32_t kKXBestCompressionCodec = -3;
// Zero leaves the choice of codec component open; the CD-ROM row uses it.
constexpr int32_t kKXAnyCodec = 0;
constexpr uint32_t kKXExportQuality = 512;     // normal quality
constexpr uint32_t kKXExportMinQuality = 256;  // low quality
// File-creation flags of the conversion: replace the file, no resource file.
constexpr long kKXCreateFileFlags = createMovieFileDeleteCurFile | (1L << 28);

// Rows stand in code order without gaps, 291 to 298, because KXExportTypeInfoFor finds its
// fallback row by position. A row inserted or moved ahead of the default one would make unknown
// codes answer a different type.
const std::array<KXExportTypeInfo, 8> kKXExportTypes{{
    {kKXExportToEmail, "exportMovieToEmailInfo", "TheEmailSettings", FourCC("MooV"), 20100, 25500},
    {kKXExportToWeb, "exportMovieToWebInfo", "TheWebSettings", FourCC("MooV"), 39000, 59000},
    {kKXExportToWebStreaming, "exportMovieToWebStreamingInfo", "TheWebStreamingSettings", FourCC("MooV"), 43000,
     63500},
    {kKXExportToCDROM, "exportMovieToCDROMInfo", "TheCDROMSettings", FourCC("MooV"), 102000, 144000},
    {kKXExportToDV, "exportMovieToDVInfo", nullptr, 0, 0, 0},
    {kKXExportDefault, "exportMovieDefaultInfo", nullptr, 0, 0, 0},
    {kKXExportToExpert, "exportMovieToExpertInfo", nullptr, 0, 0, 0},
    {kKXExportTo3GPP, "exportMovieTo3GPPInfo", "The3GPPSettings", FourCC("3gpp"), 0, 12288},
}};

// The fixed video settings of the movie-file types.
struct KXVideoSettingsRow {
    int16_t exportType;
    // Written to the settings as four bytes, so the selector -3 becomes FF FF FF FD there.
    int32_t codecComponent;
    int16_t depth;
    double frameRate;
    // Counted in frames. The rows below set it equal to the frame rate, which asks for one key
    // frame per second of exported video.
    int32_t keyFrameRate;
};
// Only codes with a row here are accepted by KXSetExportVideoSettings; 3GPP, DV, default and
// expert get paramErr from it.
constexpr std::array<KXVideoSettingsRow, 4> kKXVideoSettings{{
    {kKXExportToEmail, kKXBestCompressionCodec, 32, 10.0, 10},
    {kKXExportToWeb, kKXBestCompressionCodec, 32, 12.0, 12},
    {kKXExportToWebStreaming, kKXBestCompressionCodec, 32, 12.0, 12},
    {kKXExportToCDROM, kKXAnyCodec, 24, 15.0, 15},
}};

// The estimates use this test twice: it picks the DV rate of 3604000 bytes a second, and it lowers
// the figures of the other types by 3 percent.
bool KXIsPalFormat(int32_t formatId) { return formatId == 2 || formatId == 6; }

} // namespace

// Searches by code and falls back to index 296 - 291 = 5, the default row. That row has no
// settings name and zero rates, so an unknown code such as 400 is refused by the export and
// estimated at 0. The reference points into a static table and stays valid.
const KXExportTypeInfo& KXExportTypeInfoFor(int32_t exportType)
{
    for (const KXExportTypeInfo& row : kKXExportTypes)
        if (row.code == exportType)
            return row;
    return kKXExportTypes[kKXExportDefault - kKXExportToEmail];
}

// Reads the exporter's settings into a container, overwrites the data of three atoms there and
// hands the container back as the last step. A failure before that step leaves the exporter with
// the settings it had. Atoms are not created here, so the exporter's settings must already hold
// them.
OSErr KXSetExportVideoSettings(ComponentInstance exporter, int16_t exportType)
{
    const KXVideoSettingsRow* row = nullptr;
    for (const KXVideoSettingsRow& r : kKXVideoSettings)
        if (r.exportType == exportType)
            row = &r;
    if (!row)
        return paramErr;
    KSAtomContainer settings = nullptr;
    OSErr status = noErr;
    try {
        status = MovieExportGetSettingsAsAtomContainer(exporter, &settings);
        KXRaiseIfErr(status, "MovieExportGetSettingsAsAtomContainer failed");
        // A missing atom fails with its own text.
        auto find = [&](KSAtom parent, KSAtomType type, const char* missing) {
            // Index 1 asks for the first child of the type, and 0 means there is none. The status
            // is set before the raise because the catch block below keeps only the status, not the
            // text.
            const KSAtom atom = KSFindChildByIndex(settings, parent, type, 1, nullptr);
            status = atom ? noErr : kKXExportSettingsAtomMissing;
            KXRaiseIfErr(status, missing);
            return atom;
        };
        const KSAtom video = find(kParentAtomIsContainer, kExportVideoSettingsType, "Could not get videoAtom");
        const KSAtom spatial = find(video, kExportSpatialSettingsType, "Could not get spatialAtom");
        const KSAtom temporal = find(video, kExportTemporalSettingsType, "Could not get temporalAtom");
        const KSAtom dataRate = find(video, kExportDataRateSettingsType, "Could not get dataRateAtom");

        // Packed big-endian layout: codec type at 0, codec component at 4, depth at 8, quality at
        // 10, 14 bytes in all. The bytes are placed by hand because a plain struct could be padded
        // and would follow the machine's byte order.
        std::array<uint8_t, 14> spatialBytes{};
        KSWriteBE32(spatialBytes.data(), FourCC("h263"));
        KSWriteBE32(spatialBytes.data() + 4, static_cast<uint32_t>(row->codecComponent));
        // High byte first: a depth of 24 gives 00 18, a depth of 32 gives 00 20.
        spatialBytes[8] = static_cast<uint8_t>(row->depth >> 8);
        spatialBytes[9] = static_cast<uint8_t>(row->depth);
        KSWriteBE32(spatialBytes.data() + 10, kKXExportQuality);
        status = KSSetAtomData(settings, spatial, spatialBytes.size(), spatialBytes.data());
        KXRaiseIfErr(status, "Could not set spatialAtom");

        std::array<uint8_t, 12> temporalBytes{};
        KSWriteBE32(temporalBytes.data(), kKXExportQuality);
        // Frames per second as 16.16 fixed point: 12.0 * 65536 = 786432.
        KSWriteBE32(temporalBytes.data() + 4, static_cast<uint32_t>(std::lround(row->frameRate * 65536.0)));
        KSWriteBE32(temporalBytes.data() + 8, static_cast<uint32_t>(row->keyFrameRate));
        status = KSSetAtomData(settings, temporal, temporalBytes.size(), temporalBytes.data());
        KXRaiseIfErr(status, "Could not set temporalAtom");

        // The first eight bytes stay zero; the two minimum qualities follow at offsets 8 and 12.
        std::array<uint8_t, 16> dataRateBytes{};
        KSWriteBE32(dataRateBytes.data() + 8, kKXExportMinQuality);
        KSWriteBE32(dataRateBytes.data() + 12, kKXExportMinQuality);
        status = KSSetAtomData(settings, dataRate, dataRateBytes.size(), dataRateBytes.data());
        KXRaiseIfErr(status, "Could not set dataRateAtom");

        status = MovieExportSetSettingsFromAtomContainer(exporter, settings);
        KXRaiseIfErr(status, "MovieExportSetSettingsFromAtomContainer failed");
    } catch (const LMException&) {
        // An exception that arrives while the last status is noErr must not be answered as
        // success.
        if (status == noErr)
            status = paramErr;
    }
    if (settings)
        DisposeHandle(settings);
    return status;
}

// Failed steps raise, so success and failure meet in one clean-up after the catch block, which
// releases the data reference, the panel and the exporter. The movie's time is moved to 0 and
// stays there, and a progress procedure it had before is not put back.
OSErr KXCompressMovieFile(Movie movie, const FLRef* destination, int16_t exportType, MovieProgressUPP progress)
{
    const KXExportTypeInfo& type = KXExportTypeInfoFor(exportType);
    // Checked before anything is opened or written.
    if (exportType != kKXExportToDV && !type.settingsName)
        LMException::raise(LMGenericException, "Improper export type.");
    OSType subtype = type.subtype;
    if (exportType == kKXExportToDV)
        if (KXVideoFormat* format = KXVideoFactory::format())
            subtype = format->getComponentSubType();

    SetMovieTimeValue(movie, 0);
    OSErr status = noErr;
    ComponentInstance exporter = nullptr;
    Handle dataRef = nullptr;
    bool panelOpened = false;
    SetMovieProgressProc(movie, progress ? progress : KXMovieProgressProc, 0);
    try {
        // After the check above, DV is the one type that takes the else branch.
        if (type.settingsName) {
            exporter = KXOpenComponentByType(MovieExportType, subtype);
            status = exporter ? noErr : badComponentSelector;
            KXRaiseIfErr(status, "Unable to open movie export component");
            Handle settings = KXReadBundleResource(LMString::string(type.settingsName).get());
            status = settings ? noErr : resNotFound;
            KXRaiseIfErr(status, "Could not get theExportContainerSettingsPath path from main bundle");
            status = MovieExportSetSettingsFromAtomContainer(exporter, settings);
            // Disposed before the status is tested, since a raise would jump past it.
            DisposeHandle(settings);
            KXRaiseIfErr(status, "MovieExportSetSettingsFromAtomContainer failed");
            // 3GPP has another subtype and keeps its resource's settings. For the 'MooV' types the
            // answer is not tested: if the fixed settings cannot be written, the conversion goes
            // on with those of the resource.
            if (subtype == FourCC("MooV"))
                KXSetExportVideoSettings(exporter, exportType);
            if (KXVideoUtils* utils = KXVideoFactory::utils())
                utils->adjustExporterAspectRatio(exporter, movie);
        } else {
            KXVideoUtils* utils = KXVideoFactory::utils();
            exporter = utils ? utils->openAndPrepareExporterComponent(movie) : nullptr;
            status = exporter ? noErr : badComponentSelector;
            KXRaiseIfErr(status, "Unable to open movie export component");
        }
        if (RKShell().KXMainProgressCanOpen()) {
            RKShell().KXMainProgressOpen(nullptr, nullptr, nullptr, 0, 100.0, 1, 1);
            // Remembered so that the clean-up closes the panel only when it was opened here.
            panelOpened = true;
        }
        dataRef = KXDataRefForFile(destination);
        status = dataRef ? noErr : fnfErr;
        KXRaiseIfErr(status, "KSNewDataReferenceFromFLRef failed");
        status = ConvertMovieToDataRef(movie, nullptr, dataRef, rAliasType, FourCC("MooV"), FourCC("MVPL"),
                                       kKXCreateFileFlags, exporter);
        KXRaiseIfErr(status, "ConvertMovieToFile failed");
    } catch (const LMException&) {
        if (status == noErr)
            status = paramErr;
    }
    if (dataRef)
        DisposeHandle(dataRef);
    if (panelOpened)
        RKShell().KXMainProgressClose();
    if (exporter)
        CloseComponent(exporter);
    // The movie outlives this call, so the procedure must not stay attached to it.
    SetMovieProgressProc(movie, nullptr, 0);
    return status;
}

// Progress arrives as a 16.16 fraction of 1 while the panel is moved on a scale of 100: 0x8000 is
// 0.5 and sets 50. Messages other than the percentage change nothing.
OSErr KXMovieExportProgress(Movie, short message, short, Fixed percentDone, long)
{
    if (message == movieProgressUpdatePercent) {
        try {
            RKShell().KXMainProgressSetValue(static_cast<double>(percentDone) / 65536.0 * 100.0);
            RKShell().progressBeResponsive();
        } catch (const LMException&) {
            // No panel to move: the write goes on.
        }
    }
    return noErr;
}

// Multiplies bytes per second by whole seconds. For e-mail, 250 frames at 25 frames a second are
// 10 seconds: 201000 to 255000 bytes, or 194970 to 247350 when the video standard is a PAL one.
// Each output pointer may be null.
void KXKSMovie::estimatedDiskUsageForExportType(int32_t exportType, int32_t frameCount, int32_t videoStandard,
                                                double* lowEstimate, double* highEstimate,
                                                LMRef<LMString>* description)
{
    // Zeroed first because the default and expert types, and with them unknown codes, return
    // early.
    if (lowEstimate)
        *lowEstimate = 0;
    if (highEstimate)
        *highEstimate = 0;
    const KXExportTypeInfo& type = KXExportTypeInfoFor(exportType);
    if (description)
        *description = RKShell().localizedString(type.infoKey);
    if (type.code == kKXExportDefault || type.code == kKXExportToExpert)
        return;
    KXVideoFormat* format = KXVideoFactory::format();
    double low = type.lowRate;
    double high = type.highRate;
    if (type.code == kKXExportToDV) {
        if (videoStandard == 1 || videoStandard == 5) {
            low = 0;
            high = 3686400;
        } else if (KXIsPalFormat(videoStandard)) {
            low = 0;
            high = 3604000;
        } else {
            int32_t rate = format ? format->getEstimatedDiskSpacePerSecond() : 0;
            // No format, or one that answers 0, counts as 4000000 bytes a second, which gives
            // 3200000 to 4400000.
            if (rate == 0)
                rate = 4000000;
            low = std::trunc(rate * 0.8);
            high = std::trunc(rate * 1.1);
        }
    }
    double frameRate = format ? format->getFrameRate() : 0.0;
    // Keeps the division below from meeting a zero rate when there is no format.
    if (frameRate < 1.0)
        frameRate = 29.97;
    // Part seconds are dropped: 29 frames at 29.97 give 0 seconds and so an estimate of 0.
    const double seconds = std::trunc(frameCount / frameRate);
    low *= seconds;
    high *= seconds;
    // DV is left out because its PAL rate was already chosen above.
    if (type.code != kKXExportToDV && KXIsPalFormat(videoStandard)) {
        low *= 0.97;
        high *= 0.97;
    }
    if (lowEstimate)
        *lowEstimate = low;
    if (highEstimate)
        *highEstimate = high;
}

void KXKSMovie::estimatedDiskUsageForExportType(int32_t exportType, double* lowEstimate, double* highEstimate,
                                                LMRef<LMString>* description)
{
    estimatedDiskUsageForExportType(exportType, movieFrameCount(), RKGetProjectVideoFormat(), lowEstimate,
                                    highEstimate, description);
}
