// Conversion of movies into files: self-contained copies, and the movie
// exporters with their settings.
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/internal/ComponentModel.h"
#include "platform/media/internal/MovieExportEngine.h"
#include "platform/media/internal/MovieModel.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// Guards every entry point that takes an exporter: a null instance or one without a component
// gives false, so KSExporterSubType, KSExportSettings and KSPlanExport can follow
// instance->component unchecked afterwards.
bool KSIsExporter(ComponentInstance instance)
{
    return instance && instance->component && instance->component->description.componentType == MovieExportType;
}

// Needs an instance that passed KSIsExporter or came from OpenComponent, since neither pointer is
// tested here.
OSType KSExporterSubType(ComponentInstance exporter) { return exporter->component->description.componentSubType; }

void KSPut32(std::uint8_t* p, std::uint32_t v) { KSWriteBE32(p, v); }

// Adds a data atom with ID 1. The settings hold one leaf of each type under a parent, which is why
// KSReadLeafOf can fetch it as the first child of that type.
OSErr KSInsertLeaf(KSAtomContainer container, KSAtom parent, KSAtomType type, const void* data, long size)
{
    return KSInsertChild(container, parent, type, 1, 0, size, data, nullptr);
}

// The settings an exporter starts with.
OSErr KSDefaultSettings(OSType subtype, KSAtomContainer* out)
{
    // Built locally and handed to the caller only once every leaf is in. On success the caller
    // owns the container and must dispose of it; on failure it is disposed of here and *out stays
    // untouched.
    KSAtomContainer settings = nullptr;
    if (OSErr status = KSNewAtomContainer(&settings))
        return status;
    struct Defaults {
        OSType codec;
        CodecQ quality;
        Fixed rate;
        std::uint32_t keyRate;
        int width, height;
        OSType sound;
        int soundRate, soundChannels;
    };
    // All zero for a subtype not listed below. Zero is a meaningful default too: no codec means no
    // video leaves, and a zero frame rate, sound rate or channel count makes KSPlanExport fall
    // back on the movie's own values.
    Defaults d{};
    if (subtype == FourCC("MooV"))
        d = {FourCC("jpeg"), codecNormalQuality, 0, 0, 0, 0, k16BitBigEndianFormat, 48000, 2};
    else if (subtype == FourCC("dvc!"))
        d = {kDVCNTSCCodecType, codecMaxQuality, 0, 0, 0, 0, k16BitLittleEndianFormat, 48000, 2};
    else if (subtype == FourCC("mpg4"))
        d = {FourCC("mp4v"), codecNormalQuality, 0, 0, 0, 0, kMPEG4AudioFormat, 0, 2};
    else if (subtype == FourCC("3gpp"))
        d = {FourCC("h263"), codecNormalQuality, KSIntToFixed(15), 15, 176, 144, kMPEG4AudioFormat, 16000, 1};
    else if (subtype == FourCC("AIFF"))
        d = {0, 0, 0, 0, 0, 0, k16BitBigEndianFormat, 0, 0};
    // Each leaf goes under its parent, looked up again after every insert.
    auto leaf = [&](KSAtomType parentType, KSAtomType type, const void* data, long size) {
        // The parent is created by the first leaf that needs it and found again by the later ones,
        // so the video and sound groups each exist once.
        KSAtom parent = KSFindChildByIndex(settings, kParentAtomIsContainer, parentType, 1, nullptr);
        if (!parent)
            if (OSErr status = KSInsertChild(settings, kParentAtomIsContainer, parentType, 1, 0, 0, nullptr, &parent))
                return status;
        return KSInsertLeaf(settings, parent, type, data, size);
    };
    OSErr status = noErr;
    if (d.codec) {
        // Byte positions are a contract with KSPlanExport, which reads the codec from byte 0 and
        // the quality from byte 10. Bytes 4 to 7 stay zero.
        std::uint8_t spatial[14] = {};
        KSPut32(spatial, d.codec);
        KSWriteBE16(spatial + 8, 24);
        KSPut32(spatial + 10, d.quality);
        // Quality at byte 0, frame rate as 16.16 fixed point at byte 4, key frame rate at byte 8.
        // KSPlanExport reads the last two and takes the quality from the spatial leaf instead.
        std::uint8_t temporal[12] = {};
        KSPut32(temporal, d.quality);
        KSPut32(temporal + 4, static_cast<std::uint32_t>(d.rate));
        KSPut32(temporal + 8, d.keyRate);
        const std::uint8_t dataRate[16] = {};
        status = leaf(kExportVideoSettingsType, kExportSpatialSettingsType, spatial, sizeof spatial);
        if (!status)
            status = leaf(kExportVideoSettingsType, kExportTemporalSettingsType, temporal, sizeof temporal);
        if (!status)
            status = leaf(kExportVideoSettingsType, kExportDataRateSettingsType, dataRate, sizeof dataRate);
        // Only a subtype with a frame of its own gets size leaves. Without them KSPlanExport keeps
        // the size of the movie's box. Sizes are stored as 16.16, so 176 becomes 176 << 16 and is
        // read back with >> 16.
        if (!status && d.width) {
            std::uint8_t w[4], h[4];
            KSPut32(w, static_cast<std::uint32_t>(KSIntToFixed(d.width)));
            KSPut32(h, static_cast<std::uint32_t>(KSIntToFixed(d.height)));
            status = leaf(kExportVideoSettingsType, kExportWidthType, w, 4);
            if (!status)
                status = leaf(kExportVideoSettingsType, kExportHeightType, h, 4);
        }
    }
    // Sound leaves are written for every subtype, even when the format is zero.
    std::uint8_t format[4], rate[4], size[2], channels[2];
    KSPut32(format, d.sound);
    // The cast comes before the shift because 48000 << 16 does not fit a signed 32-bit integer.
    // The reader shifts back as unsigned for the same reason.
    KSPut32(rate, static_cast<std::uint32_t>(d.soundRate) << 16);
    KSWriteBE16(size, 16);
    KSWriteBE16(channels, static_cast<std::uint16_t>(d.soundChannels));
    if (!status)
        status = leaf(kExportSoundSettingsType, kExportSoundCompressionType, format, 4);
    if (!status)
        status = leaf(kExportSoundSettingsType, kExportSoundSampleRateType, rate, 4);
    if (!status)
        status = leaf(kExportSoundSettingsType, kExportSoundSampleSizeType, size, 2);
    if (!status)
        status = leaf(kExportSoundSettingsType, kExportSoundChannelCountType, channels, 2);
    // One test serves all the inserts above: after the first failure each later step is skipped,
    // and the half-built container is released here.
    if (status) {
        KSDisposeAtomContainer(settings);
        return status;
    }
    *out = settings;
    return noErr;
}

// A leaf's bytes: the atom's data when it is at least `size` bytes long.
bool KSReadLeafOf(KSAtomContainer settings, KSAtomType parentType, KSAtomType type, void* out, long size)
{
    // An exporter that was given no settings has a null container. Returning false sends
    // KSExportSettings::Read on to the defaults.
    if (!settings)
        return false;
    KSAtom parent = kParentAtomIsContainer;
    // A parentType of zero looks for the leaf at the top level of the container.
    if (parentType) {
        parent = KSFindChildByIndex(settings, kParentAtomIsContainer, parentType, 1, nullptr);
        if (!parent)
            return false;
    }
    const KSAtom atom = KSFindChildByIndex(settings, parent, type, 1, nullptr);
    long actual = 0;
    // The copy accepts an atom shorter than the buffer, so the length is compared afterwards: a
    // 10-byte atom read as a 14-byte spatial leaf counts as missing. A longer atom passes and only
    // its first `size` bytes are used.
    return atom && KSCopyAtomDataToPtr(settings, atom, true, size, out, &actual) == noErr && actual >= size;
}

// The exporter's settings, with its defaults where they name nothing.
class KSExportSettings {
public:
    // The given container is borrowed from the exporter and must outlive this object; the defaults
    // are built and owned here. A constructor cannot return an error, so it is kept for Status(),
    // which KSPlanExport checks before any Read.
    explicit KSExportSettings(ComponentInstance exporter) : mGiven(exporter->settings)
    {
        mStatus = KSDefaultSettings(exporter->component->description.componentSubType, &mDefaults);
    }
    ~KSExportSettings()
    {
        if (mDefaults)
            KSDisposeAtomContainer(mDefaults);
    }
    // Copying is forbidden because two objects would dispose of the same defaults container.
    KSExportSettings(const KSExportSettings&) = delete;
    KSExportSettings& operator=(const KSExportSettings&) = delete;
    OSErr Status() const { return mStatus; }
    // Falls back leaf by leaf: settings that name only a sound rate still get the default codec,
    // quality and channels. Fields inside a leaf are not merged, so a given temporal leaf replaces
    // the default one whole, zeros included.
    bool Read(KSAtomType parentType, KSAtomType type, void* out, long size) const
    {
        return KSReadLeafOf(mGiven, parentType, type, out, size) || KSReadLeafOf(mDefaults, parentType, type, out, size);
    }

private:
    KSAtomContainer mGiven;
    KSAtomContainer mDefaults = nullptr;
    OSErr mStatus = noErr;
};

// What KSPlanExport needs to know of the picture. A rateNum of zero means no rate has been found
// yet; KSDescribeMovieVideo replaces it before returning when a picture is present.
struct KSVideoOfMovie {
    bool present = false;
    int width = 0, height = 0;
    int rateNum = 0, rateDen = 1;
};

// The common frame rates as exact fractions (29.97 is 30000/1001).
void KSSnapRate(double rate, int* num, int* den)
{
    static constexpr std::pair<int, int> kKnown[] = {{24000, 1001}, {24, 1},     {25, 1},  {30000, 1001},
                                                     {30, 1},       {50, 1},     {60000, 1001}, {60, 1},
                                                     {15, 1},       {12, 1},     {10, 1}};
    for (const auto& [n, d] : kKnown)
        if (std::fabs(rate - static_cast<double>(n) / d) < 0.002 * rate) {
            *num = n;
            *den = d;
            return;
        }
    *den = 1000;
    *num = static_cast<int>(std::lround(rate * 1000));
    // A rate that matches no known fraction keeps three decimals, so 12.5 gives 12500/1000. One
    // that rounds to zero or less, such as 0.0004, would make an unusable fraction and becomes
    // 30000/1001.
    if (*num <= 0) {
        *num = 30000;
        *den = 1001;
    }
}

// Takes the size from the movie and the rate from the first enabled video track that has samples
// with a positive duration. Width and height are filled in even when no picture is present.
KSVideoOfMovie KSDescribeMovieVideo(MovieRecord* movie)
{
    KSVideoOfMovie v;
    // The frame is the movie's box: the size it is shown at, which a
    // conversion sets to the project's frame (its natural bounds when no
    // box was set).
    Rect bounds{};
    GetMovieBox(movie, &bounds);
    v.width = bounds.right - bounds.left;
    v.height = bounds.bottom - bounds.top;
    for (const auto& track : movie->tracks) {
        // Disabled tracks and tracks without samples do not count as a picture, so a movie holding
        // only those has present == false.
        if (!track->enabled || !track->media || track->media->handlerType != VideoMediaType || track->media->runs.empty())
            continue;
        v.present = true;
        // The rate of the track's most common sample duration.
        std::map<std::int32_t, std::int64_t> durations;
        // Weighs each duration by its sample count, so one long last frame does not change the
        // rate. With a time scale of 600, 99 samples of 24 and one of 300 give 600 / 24 = 25
        // frames a second.
        for (const auto& run : track->media->runs)
            if (run.duration > 0)
                durations[run.duration] += run.count;
        // The track still counts as a picture, but a later one may supply the rate.
        if (durations.empty())
            continue;
        // The map is sorted by duration and max_element returns the first maximum, so a tie goes
        // to the shorter duration, that is, the higher rate.
        const auto common = std::max_element(durations.begin(), durations.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        KSSnapRate(static_cast<double>(track->media->timeScale) / common->first, &v.rateNum, &v.rateDen);
        break;
    }
    // Samples exist but none has a positive duration. A default rate keeps the numerator from
    // staying zero in the plan.
    if (v.present && !v.rateNum) {
        v.rateNum = 30000;
        v.rateDen = 1001;
    }
    return v;
}

// Zero rate or channels means the movie did not tell; KSPlanExport then puts in its own values.
struct KSSoundOfMovie {
    bool present = false;
    int rate = 0;
    int channels = 0;
};

// Unlike the video search this also requires trackUsageInMovie. The first matching track alone
// decides rate and channels, though later tracks also pass through the loop.
KSSoundOfMovie KSDescribeMovieSound(MovieRecord* movie)
{
    KSSoundOfMovie s;
    for (const auto& track : movie->tracks) {
        if (!track->enabled || !(track->usage & trackUsageInMovie) || !track->media ||
            track->media->handlerType != SoundMediaType || track->media->runs.empty())
            continue;
        // The present flag is set after this test, so only the first matching track is asked. If
        // its description is missing or too short, rate and channels stay zero.
        if (!s.present && !track->media->descriptions.empty() &&
            track->media->descriptions.front().size() >= sizeof(SoundDescription)) {
            SoundDescription d;
            // Copied out because the description is a plain byte vector, which promises no
            // alignment for the struct.
            std::memcpy(&d, track->media->descriptions.front().data(), sizeof d);
            // The rate comes from the media's time scale, not from the description's sampleRate
            // field.
            s.rate = track->media->timeScale;
            s.channels = d.numChannels;
        }
        s.present = true;
    }
    return s;
}

// Turns settings and movie into the engine's plan. Precedence is the exporter's own settings, then
// the subtype's defaults, then the movie, with fixed rules for DV and AIFF applied last. On an
// error the plan may be partly filled and must not be used.
OSErr KSPlanExport(ComponentInstance exporter, MovieRecord* movie, ksexport::ExportPlan* plan)
{
    const KSExportSettings settings(exporter);
    if (OSErr status = settings.Status())
        return status;
    const OSType subtype = KSExporterSubType(exporter);
    const KSVideoOfMovie video = KSDescribeMovieVideo(movie);
    const KSSoundOfMovie sound = KSDescribeMovieSound(movie);
    if (subtype == FourCC("MooV"))
        plan->container = "mov";
    else if (subtype == FourCC("dvc!"))
        plan->container = "dv";
    else if (subtype == FourCC("mpg4"))
        plan->container = "mp4";
    else if (subtype == FourCC("3gpp"))
        plan->container = "3gp";
    else if (subtype == FourCC("AIFF"))
        plan->container = "aiff";
    else
        return badComponentSelector;

    // An AIFF file has no picture, so its video settings are not read even if the movie has video.
    if (subtype != FourCC("AIFF") && video.present) {
        plan->video = true;
        std::uint8_t spatial[14] = {}, temporal[12] = {}, dataRate[16] = {}, width[4] = {}, height[4] = {};
        if (settings.Read(kExportVideoSettingsType, kExportSpatialSettingsType, spatial, sizeof spatial)) {
            plan->codec = KSReadBE32(spatial);
            // Capped because the value comes from the caller's settings and may exceed the highest
            // quality.
            plan->quality = std::min<CodecQ>(KSReadBE32(spatial + 10), codecLosslessQuality);
        }
        // Zero here means no rate was asked for, and the movie's rate is used below.
        Fixed rate = 0;
        if (settings.Read(kExportVideoSettingsType, kExportTemporalSettingsType, temporal, sizeof temporal)) {
            rate = static_cast<Fixed>(KSReadBE32(temporal + 4));
            // Compared as unsigned, so a negative value such as 0xFFFFFFFF ends at the cap of
            // 10000 instead of passing through.
            plan->keyFrameRate = static_cast<long>(std::min<std::uint32_t>(KSReadBE32(temporal + 8), 10000));
        }
        if (settings.Read(kExportVideoSettingsType, kExportDataRateSettingsType, dataRate, sizeof dataRate))
            plan->dataRate = static_cast<long>(std::min<std::uint32_t>(KSReadBE32(dataRate), 100000000));
        plan->width = video.width;
        plan->height = video.height;
        // Both sizes must be readable, and both must have a whole part from 1 to 4096; otherwise
        // the movie's box stays. They fall back separately, so for 3gpp a given width alone is
        // paired with the default height of 144.
        if (settings.Read(kExportVideoSettingsType, kExportWidthType, width, 4) &&
            settings.Read(kExportVideoSettingsType, kExportHeightType, height, 4)) {
            const int w = static_cast<std::int32_t>(KSReadBE32(width)) >> 16;
            const int h = static_cast<std::int32_t>(KSReadBE32(height)) >> 16;
            if (w > 0 && h > 0 && w <= 4096 && h <= 4096) {
                plan->width = w;
                plan->height = h;
            }
        }
        // Converts 16.16 to a plain number: the 3gpp default of 15 << 16 divides to 15.0 and
        // becomes 15/1.
        if (rate > 0)
            KSSnapRate(rate / 65536.0, &plan->rateNum, &plan->rateDen);
        else {
            plan->rateNum = video.rateNum;
            plan->rateDen = video.rateDen;
        }
        if (subtype == FourCC("dvc!")) {
            // The DV system: the frame height asked for, else the movie's clock.
            bool pal = false;
            // The height is read afresh because the size test above skips it when there is no
            // width. An asked height of 576 or more selects PAL, a smaller positive one NTSC.
            if (settings.Read(kExportVideoSettingsType, kExportHeightType, height, 4) &&
                (static_cast<std::int32_t>(KSReadBE32(height)) >> 16) > 0)
                pal = (static_cast<std::int32_t>(KSReadBE32(height)) >> 16) >= 576;
            else
                pal = movie->timeScale == 2500 || (video.rateNum == 25 && video.rateDen == 1);
            // Overrides the codec, frame rate and key frame rate read above, so DV settings cannot
            // ask for another codec or rate.
            plan->codec = pal ? kDVCPALCodecType : kDVCNTSCCodecType;
            plan->rateNum = pal ? 25 : 30000;
            plan->rateDen = pal ? 1 : 1001;
            plan->keyFrameRate = 1;
        }
        // Reached when the movie's box is empty and no usable size was set.
        if (plan->width <= 0 || plan->height <= 0)
            return invalidRect;
    }
    // Sound: the exporter's coding, at its rate and channels, else the movie's.
    std::uint8_t format[4] = {}, rate[4] = {}, size[2] = {}, channels[2] = {};
    // A format of zero means no sound. A zero in the given settings counts as found and hides the
    // default, so it turns sound off.
    if (sound.present && settings.Read(kExportSoundSettingsType, kExportSoundCompressionType, format, 4) &&
        KSReadBE32(format) != 0) {
        plan->sound = true;
        plan->soundFormat = KSReadBE32(format);
        // Starting values from the movie, replaced below when the settings name usable ones.
        // Channels are held to one or two: an unknown 0 becomes 1, and 6 becomes 2.
        plan->soundRate = sound.rate > 0 ? sound.rate : 48000;
        plan->soundChannels = std::clamp(sound.channels, 1, 2);
        // Rates below 8000 are ignored, which is how the zero default of mpg4 and AIFF keeps the
        // movie's rate.
        if (settings.Read(kExportSoundSettingsType, kExportSoundSampleRateType, rate, 4) &&
            (KSReadBE32(rate) >> 16) >= 8000)
            plan->soundRate = static_cast<int>(KSReadBE32(rate) >> 16);
        if (settings.Read(kExportSoundSettingsType, kExportSoundChannelCountType, channels, 2) &&
            KSReadBE16(channels) > 0)
            plan->soundChannels = std::clamp<int>(KSReadBE16(channels), 1, 2);
        if (settings.Read(kExportSoundSettingsType, kExportSoundSampleSizeType, size, 2))
            plan->soundBits = KSReadBE16(size) == 8 || KSReadBE16(size) == 24 ? KSReadBE16(size) : 16;
    }
    // Applies even if the movie has no sound or the settings turned it off, and replaces
    // everything read above. A rate below 8000 in the description becomes 44100.
    if (subtype == FourCC("AIFF") && exporter->exportSoundDescription.size() >= sizeof(SoundDescription)) {
        // The sound description given to the exporter decides the file's sound.
        SoundDescription d;
        std::memcpy(&d, exporter->exportSoundDescription.data(), sizeof d);
        plan->sound = true;
        plan->soundFormat = k16BitBigEndianFormat;
        plan->soundRate = static_cast<int>(d.sampleRate >> 16) >= 8000 ? static_cast<int>(d.sampleRate >> 16) : 44100;
        plan->soundChannels = std::clamp<int>(d.numChannels, 1, 2);
        plan->soundBits = d.sampleSize == 8 || d.sampleSize == 24 ? d.sampleSize : 16;
    }
    if (subtype == FourCC("dvc!") && plan->sound) {
        // DV frames carry 16-bit stereo sound at 48 kHz.
        plan->soundFormat = k16BitLittleEndianFormat;
        plan->soundRate = 48000;
        plan->soundChannels = 2;
        plan->soundBits = 16;
    }
    // AIFF is let through because it gets an empty sound file below.
    if (!plan->video && !plan->sound && subtype != FourCC("AIFF"))
        return invalidMovie; // nothing to see or hear
    if (subtype == FourCC("AIFF") && !plan->sound) {
        // A movie without sound makes an empty sound file of the coding asked for.
        plan->sound = true;
        plan->soundFormat = k16BitBigEndianFormat;
        plan->soundRate = sound.rate > 0 ? sound.rate : 44100;
        plan->soundChannels = 2;
    }
    return noErr;
}

// Resolves the target before planning, so an unusable destination fails before any settings are
// read. Only a file reference (rAliasType) is accepted, because the engine is handed a path.
OSErr KSRunExporter(ComponentInstance exporter, MovieRecord* movie, Handle dataRef, OSType dataRefType)
{
    ksmodel::DataRef target;
    if (OSErr status = ksmodel::DataRefFromHandle(dataRef, dataRefType, &target))
        return status;
    if (target.type != rAliasType)
        return featureUnsupported;
    ksexport::ExportPlan plan;
    if (OSErr status = KSPlanExport(exporter, movie, &plan))
        return status;
    return ksexport::RunMovieExport(movie, target.path, plan);
}

} // namespace

// Chooses among three routes: the exporter passed in, an exporter found by file type, or a
// flattened copy for MooV. Each return goes through ksmodel::Fail, successful ones included.
OSErr ConvertMovieToDataRef(Movie movie, Track, Handle dataRef, OSType dataRefType, OSType fileType, OSType creator,
                            long, ComponentInstance exporter)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    // A given exporter wins over fileType, which is then not looked at.
    if (exporter) {
        if (!KSIsExporter(exporter))
            return ksmodel::Fail(badComponentSelector);
        return ksmodel::Fail(KSRunExporter(exporter, movie, dataRef, dataRefType));
    }
    if (fileType != FourCC("MooV")) {
        // Another file type is the work of its exporter.
        const ComponentDescription want{MovieExportType, fileType, 0, 0, 0};
        Component component = FindNextComponent(nullptr, &want);
        if (!component)
            return ksmodel::Fail(cantFindHandler);
        ComponentInstance instance = OpenComponent(component);
        if (!instance)
            return ksmodel::Fail(badComponentSelector);
        // Nothing here gives this instance settings or a sound description. The status is held so
        // that the instance is closed on success and failure alike.
        const OSErr status = KSRunExporter(instance, movie, dataRef, dataRefType);
        CloseComponent(instance);
        return ksmodel::Fail(status);
    }
    // FlattenMovieData returns the new file opened as a movie. It ignores the flags, creator and
    // script arguments, writing the resource first and replacing an existing file in any case.
    Movie written = FlattenMovieData(movie, flattenAddMovieToDataFork | flattenForceMovieResourceBeforeMovieData,
                                     dataRef, dataRefType, creator, 0, createMovieFileDeleteCurFile);
    // Read before DisposeMovie, so the status reported is that of the flattening. The opened copy
    // is not wanted here and only the file remains; a null result without an error is still
    // reported as a failure.
    const OSErr status = GetMoviesError();
    if (written)
        DisposeMovie(written);
    else if (status == noErr)
        return ksmodel::Fail(invalidMovie);
    return ksmodel::Fail(status);
}

// Stores the sound format that KSPlanExport applies to AIFF exports, so it must be called before
// the conversion. Other subtypes accept the call, but their plans do not use it.
ComponentResult MovieExportSetSampleDescription(ComponentInstance exporter, SampleDescriptionHandle description,
                                                OSType mediaType)
{
    if (!KSIsExporter(exporter))
        return badComponentSelector;
    if (mediaType != SoundMediaType)
        return paramErr;
    // The handle and its master pointer are tested before the size is asked for and the bytes are
    // read.
    if (!description || !*description ||
        GetHandleSize(reinterpret_cast<Handle>(description)) < static_cast<Size>(sizeof(SoundDescription)))
        return paramErr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(*description);
    // Keeps a copy of the fixed part only, dropping any extensions behind it. The caller keeps
    // ownership of the handle, and a second call replaces the first description.
    exporter->exportSoundDescription.assign(bytes, bytes + sizeof(SoundDescription));
    return noErr;
}
