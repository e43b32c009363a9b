// The format utilities' compression, movie-exporter settings, compatibility
// tests and 16:9 DV frames, with the subclasses' overrides.
#include "media/KXVideoFactory.h"
#include "media/internal/KXMovieSupport.h"
#include "media/KXVideoUtils.h"
#include "media/KXKSUtils.h"
#include "media/KXMovieHelpers.h"
#include "media/RKDVFrameMetadata.h"
#include "core/RKCoreState.h"
#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSMovieDrawing.h"
#include "platform/media/KSMovieExport.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// The processor too slow for HDV (the core's processor type code).
constexpr int32_t kKXPowerPC750 = 264;
// Saved settings resources are small; anything larger is not ours.
constexpr std::streamsize kKXMaxSettingsResource = 1 << 20;
constexpr OSType kKXVideoSettingsAtom = FourCC("vide");
constexpr OSType kKXSoundSettingsAtom = FourCC("soun");
constexpr OSType kKXWidthAtom = FourCC("wdth");
constexpr OSType kKXHeightAtom = FourCC("hegt");
constexpr OSType kKXSpatialAtom = FourCC("sptl");
constexpr OSType kKXTemporalAtom = FourCC("tprl");
constexpr OSType kKXCodecSettingsAtom = FourCC("cdec");
constexpr OSType kKXSampleRateAtom = FourCC("ssrt");
constexpr OSType kKXDVExporterAtom = FourCC("dvcv");
// 48000.0 Hz as unsigned 16.16.
constexpr uint32_t kKX48kHzFixed = 0xBB800000u;

// Gives the first atom of that type at the top of the container. Callers take a zero result as
// "not there" and test for it before use.
KSAtom KXTopLevel(KSAtomContainer settings, OSType type)
{
    return KSFindChildByIndex(settings, kParentAtomIsContainer, type, 1, nullptr);
}

// A zero parent is passed on as a zero result, so lookups can be chained: when 'vide' is missing,
// 'wdth' under it comes out missing too, without a search being made.
KSAtom KXChild(KSAtomContainer settings, KSAtom parent, OSType type)
{
    return parent ? KSFindChildByIndex(settings, parent, type, 1, nullptr) : 0;
}

// Replaces the data of the parent's first child of that type, adding the
// child when there is none.
void KXSetOrInsertChild(KSAtomContainer settings, KSAtom parent, OSType type, const void* data, long size)
{
    // Only the first child of the type is touched. A new child is put in at index 1, where
    // KXTopLevel and KXChild look.
    if (KSAtom child = KSFindChildByIndex(settings, parent, type, 1, nullptr))
        KSSetAtomData(settings, child, size, data);
    else
        KSInsertChild(settings, parent, type, 1, 0, size, data, nullptr);
}

// Stores a whole number as a big-endian 16.16 value, the form KXReadFixedAtom reads back. A width
// of 720 becomes 0x02D00000, written as the bytes 02 D0 00 00. The atom must already exist, since
// nothing is inserted here.
void KXSetFixedAtom(KSAtomContainer settings, KSAtom atom, int32_t value)
{
    std::array<uint8_t, 4> bytes;
    KSWriteBE32(bytes.data(), static_cast<uint32_t>(KSIntToFixed(value)));
    KSSetAtomData(settings, atom, 4, bytes.data());
}

// The whole part of a 16.16 leaf; 0 when it holds fewer than four bytes.
int32_t KXReadFixedAtom(KSAtomContainer settings, KSAtom atom)
{
    std::array<uint8_t, 4> bytes{};
    long size = 0;
    // The size test is needed as well as the error test: a leaf shorter than four bytes would
    // leave part of the array zero and give a wrong number.
    if (KSCopyAtomDataToPtr(settings, atom, true, 4, bytes.data(), &size) != noErr || size != 4)
        return 0;
    return KSFixedToInt(static_cast<Fixed>(KSReadBE32(bytes.data())));
}

} // namespace

// The caller owns the handle and must dispose of it. Null comes back for a missing name, bundle or
// path, for a read error and for a file above the size limit; an empty file gives an empty handle,
// not null.
Handle KXReadBundleResource(LMString* name)
{
    LMBundle* bundle = LMBundle::mainBundle();
    const auto path = bundle && name ? bundle->pathForResource(name->utf8(), "") : std::nullopt;
    if (!path)
        return nullptr;
    std::ifstream in(*path, std::ios::binary);
    std::vector<char> bytes;
    bytes.reserve(1024);
    char chunk[4096];
    // The loop may run past the limit by up to one chunk. That excess is how the test after the
    // loop tells an oversized file from one that just fits.
    while (in && static_cast<std::streamsize>(bytes.size()) <= kKXMaxSettingsResource) {
        in.read(chunk, sizeof chunk);
        // The last read normally comes up short and ends the loop, but its bytes still count, so
        // gcount decides how much is added and not the chunk size.
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad() || static_cast<std::streamsize>(bytes.size()) > kKXMaxSettingsResource)
        return nullptr;
    Handle handle = NewHandleClear(static_cast<Size>(bytes.size()));
    if (handle && !bytes.empty())
        BlockMove(bytes.data(), *handle, static_cast<Size>(bytes.size()));
    return handle;
}

// An upper bound for the coded picture, worked out for the same codec that compressImage will
// choose. A null pixel map or a failed query gives 0, so callers must not take 0 as a usable
// buffer size.
int32_t KXVideoUtils::getBufferSizeNeededForCompression(PixMapHandle pixels)
{
    if (!pixels)
        return 0;
    Rect bounds;
    GetPixBounds(pixels, &bounds);
    long size = 0;
    if (GetMaxCompressionSize(pixels, &bounds, 0, codecHighQuality, pictureCodecType(pixels, &bounds), anyCodec,
                              &size) != noErr)
        return 0;
    return static_cast<int32_t>(size);
}

// The coding of single pictures (colour clips, stills): the format's own
// where one picture can be coded in it, else uncompressed pixels. A
// format whose coding needs a stream of frames (MPEG-4) would otherwise
// leave its colour clips and stills without a picture, and a shared movie
// would end where its first such clip starts.
CodecType KXVideoUtils::pictureCodecType(PixMapHandle pixels, const Rect* sourceRect) const
{
    // The size is asked for only as a probe and then dropped; what matters is whether the call
    // reports that no codec can do it.
    long size = 0;
    const CodecType own = mFormat->getCodecType();
    // Only noCodecErr leads to raw pixels. After any other error the format's own codec is kept,
    // and the later compression call reports the trouble.
    if (GetMaxCompressionSize(pixels, sourceRect, 0, codecMaxQuality, own, anyCodec, &size) == noCodecErr)
        return kRawCodecType;
    return own;
}

// Passes the query on with the codec type from pictureCodecType, so the answer is for the codec
// that compressImage uses, including the raw fallback.
OSErr KXVideoUtils::getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth,
                                          CodecQ quality, CodecComponent codec, long* size)
{
    return GetMaxCompressionSize(pixels, sourceRect, colorDepth, quality, pictureCodecType(pixels, sourceRect), codec,
                                 size);
}

OSErr KXVideoUtils::compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                                  ImageDescriptionHandle description, Ptr data)
{
    ComponentInstance compressor = nullptr;
    // Frames 720 pixels wide or more try the compressor of the factory's current format, which
    // need not be mFormat. A null source rectangle skips this step.
    if (sourceRect && sourceRect->right - sourceRect->left > 719)
        if (KXVideoFormat* current = KXVideoFactory::format())
            compressor = current->getCompressorComponentInstance();
    const CodecType codecType = pictureCodecType(pixels, sourceRect);
    // After the fallback to raw pixels the opened compressor belongs to another codec, so it is
    // closed. Clearing the pointer makes the call below use bestFidelityCodec and keeps the later
    // close from running twice.
    if (codecType != mFormat->getCodecType() && compressor) {
        CloseComponent(compressor);
        compressor = nullptr;
    }
    // The open instance itself is not handed over; it only decides between anyCodec and
    // bestFidelityCodec. It stays open until the compression has returned.
    const OSErr status = FCompressImage(pixels, sourceRect, 0, quality, codecType,
                                        compressor ? anyCodec : bestFidelityCodec, nullptr, 0, 0, nullptr, nullptr,
                                        description, data);
    if (compressor)
        CloseComponent(compressor);
    return status;
}

// The format's component subtype picks the exporter. The opened instance passes to the caller, who
// has to close it.
ComponentInstance KXVideoUtils::openExporterComponent()
{
    return KXOpenComponentByType(MovieExportType, mFormat->getComponentSubType());
}

// Returns the exporter it was given in every case, null included, so the call can be wrapped
// straight around openExporterComponent. A format without a settings file name leaves the exporter
// as it was opened.
ComponentInstance KXVideoUtils::applyCannedSettings(ComponentInstance exporter)
{
    LMRef<LMString> name = mFormat->getSettingsFileName();
    if (!name || !exporter)
        return exporter;
    Handle settings = KXReadBundleResource(name.get());
    // When the named resource can't be read, an empty atom container is applied in its place.
    if (!settings)
        KSNewAtomContainer(&settings);
    if (settings) {
        MovieExportSetSettingsFromAtomContainer(exporter, settings);
        DisposeHandle(settings);
    }
    return exporter;
}

// The base leaves the settings alone. prepareExporterSettings calls this first, before frame size,
// codec and sound rate are filled in.
KSAtomContainer KXVideoUtils::tweakPalSettings(KSAtomContainer settings)
{
    return settings;
}

// Writes the format's size into the width and height atoms that exist and inserts none. If either
// is missing, the movie's own box is set as well, which changes the caller's movie and not just
// the settings.
KSAtomContainer KXVideoUtils::applyHeightWidthSettings(KSAtomContainer settings, Movie movie, KSAtom videAtom)
{
    const KSAtom width = KXChild(settings, videAtom, kKXWidthAtom);
    if (width)
        KXSetFixedAtom(settings, width, mFormat->getWidth());
    const KSAtom height = KXChild(settings, videAtom, kKXHeightAtom);
    if (height)
        KXSetFixedAtom(settings, height, mFormat->getHeight());
    if (!videAtom || !width || !height) {
        // Without a frame size in the settings the exporter takes the
        // movie's box.
        const Rect box{0, 0, static_cast<int16_t>(mFormat->getHeight()), static_cast<int16_t>(mFormat->getWidth())};
        if (movie)
            SetMovieBox(movie, &box);
    }
    return settings;
}

KSAtomContainer KXVideoUtils::applySpatialSettings(KSAtomContainer settings, KSAtom videAtom)
{
    if (!videAtom)
        return settings;
    const CodecType codec = mFormat->getCodecType();
    // Fourteen bytes, big-endian: the codec type at 0, a 16-bit value at 8 and the quality at 10.
    // Bytes not written below stay zero.
    std::array<uint8_t, 14> spatial{};
    KSWriteBE32(spatial.data(), codec);
    // Other codecs need only the codec type and normal quality. Their temporal and 'cdec' atoms
    // are left as they were found.
    if (codec != kKXTweencodeCodecType) {
        KSWriteBE32(spatial.data() + 10, codecNormalQuality);
        KXSetOrInsertChild(settings, videAtom, kKXSpatialAtom, spatial.data(), spatial.size());
        return settings;
    }
    // The intermediate codec with its preset, and the compressor's own
    // settings carried in 'cdec'.
    Handle codecSettings = nullptr;
    if (ComponentInstance compressor = OpenDefaultComponent(compressorComponentType, kKXTweencodeCodecType)) {
        const int32_t id = mFormat->getId();
        // Format ids 4 and 9 take the 720p preset, and every other id takes 1080i. The preset has
        // to be set before the settings are read from the compressor, or they would not carry it.
        const OSType preset = id == 4 || id == 9 ? kKXTweencodePreset720p : kKXTweencodePreset1080i;
        SetComponentProperty(compressor, kKXTweencodeCodecType, kKXTweencodePresetProperty, sizeof preset, &preset);
        // Starts as an empty handle for the codec to fill. If that fails it is disposed of and
        // cleared, so that no 'cdec' atom is made from it below.
        codecSettings = NewHandle(0);
        if (codecSettings && ImageCodecGetSettings(compressor, codecSettings) != noErr) {
            DisposeHandle(codecSettings);
            codecSettings = nullptr;
        }
        CloseComponent(compressor);
    }
    KSWriteBE16(spatial.data() + 8, 24);
    KSWriteBE32(spatial.data() + 10, codecMaxQuality);
    KXSetOrInsertChild(settings, videAtom, kKXSpatialAtom, spatial.data(), spatial.size());
    std::array<uint8_t, 12> temporal{};
    // The frame rate goes in as 16.16 with the fraction cut off: 25 gives 0x00190000, and 29.97
    // gives 0x001DF851. The bytes before and after it stay zero.
    KSWriteBE32(temporal.data() + 4, static_cast<uint32_t>(static_cast<int64_t>(mFormat->getFrameRate() * 65536.0)));
    KXSetOrInsertChild(settings, videAtom, kKXTemporalAtom, temporal.data(), temporal.size());
    // Old codec settings go even if no new ones were obtained, so none from an earlier codec
    // remain. A failed removal must end the loop, because the same child would be found again for
    // ever.
    while (KSAtom old = KXChild(settings, videAtom, kKXCodecSettingsAtom))
        if (KSRemoveAtom(settings, old) != noErr)
            break;
    if (codecSettings) {
        const long size = GetHandleSize(codecSettings);
        static const uint8_t none = 0;
        // A settings handle of size zero still produces an atom; the static byte gives the call a
        // real address to point at.
        KSInsertChild(settings, videAtom, kKXCodecSettingsAtom, 1, 0, size, size ? static_cast<const void*>(*codecSettings) : &none, nullptr);
        DisposeHandle(codecSettings);
    }
    return settings;
}

KSAtomContainer KXVideoUtils::prepareExporterSettings(KSAtomContainer settings, Movie movie)
{
    if (!settings)
        return settings;
    settings = tweakPalSettings(settings);
    const KSAtom vide = KXTopLevel(settings, kKXVideoSettingsAtom);
    settings = applyHeightWidthSettings(settings, movie, vide);
    // Only the movie file exporter gets codec settings. 'vide' is looked up afresh because the
    // size step before it has written to the container.
    if (mFormat->getComponentSubType() == kKXMovieFileType)
        settings = applySpatialSettings(settings, KXTopLevel(settings, kKXVideoSettingsAtom));
    if (movie && KXKSUtils::getSoundMedia(movie)) {
        // Exports are at 48 kHz, whatever the movie's own sound rate.
        KSAtom rate = KXChild(settings, KXTopLevel(settings, kKXSoundSettingsAtom), kKXSampleRateAtom);
        // The sample rate may sit inside 'soun' or at the top level; the inner one wins. If
        // neither exists, no rate is added.
        if (!rate)
            rate = KXTopLevel(settings, kKXSampleRateAtom);
        if (rate) {
            std::array<uint8_t, 4> bytes;
            // Written directly and not through KXSetFixedAtom, which takes its number through a
            // signed Fixed: 48000 is above 32767, the largest whole part that type can hold.
            KSWriteBE32(bytes.data(), kKX48kHzFixed);
            KSSetAtomData(settings, rate, 4, bytes.data());
        }
    }
    return settings;
}

// Opens the exporter, applies the canned settings, then reads them back to adjust them for this
// format and movie. The caller closes the result. Null means only that no exporter opened; if the
// settings can't be read back, the exporter is still returned without the adjustments.
ComponentInstance KXVideoUtils::openAndPrepareExporterComponent(Movie movie)
{
    ComponentInstance exporter = applyCannedSettings(openExporterComponent());
    if (!exporter)
        return nullptr;
    KSAtomContainer settings = nullptr;
    if (MovieExportGetSettingsAsAtomContainer(exporter, &settings) == noErr && settings) {
        settings = prepareExporterSettings(settings, movie);
        MovieExportSetSettingsFromAtomContainer(exporter, settings);
        KSDisposeAtomContainer(settings);
    }
    return exporter;
}

// Reads the frame size from the exporter's settings, fits the best video rectangle into it and
// writes that size back. Call it after the exporter is prepared, since it works from the size
// already there; without both atoms nothing changes.
void KXVideoUtils::adjustExporterAspectRatio(ComponentInstance exporter, Movie)
{
    KSAtomContainer settings = nullptr;
    if (!exporter || MovieExportGetSettingsAsAtomContainer(exporter, &settings) != noErr || !settings)
        return;
    const KSAtom vide = KXTopLevel(settings, kKXVideoSettingsAtom);
    const KSAtom width = KXChild(settings, vide, kKXWidthAtom);
    const KSAtom height = KXChild(settings, vide, kKXHeightAtom);
    if (width && height) {
        const LMRect frame{{0, 0},
                           {static_cast<float>(KXReadFixedAtom(settings, width)),
                            static_cast<float>(KXReadFixedAtom(settings, height))}};
        const LMRect best = bestVideoRectWithinRect(frame);
        // Rounded, not cut off, so that a width of 719.9 becomes 720 and not 719.
        KXSetFixedAtom(settings, width, static_cast<int32_t>(std::nearbyint(best.size.width)));
        // Setting same-sized data leaves the other atoms where they were.
        KXSetFixedAtom(settings, KXChild(settings, vide, kKXHeightAtom),
                       static_cast<int32_t>(std::nearbyint(best.size.height)));
        MovieExportSetSettingsFromAtomContainer(exporter, settings);
    }
    KSDisposeAtomContainer(settings);
}

// A movie file, or an unknown type given as 0, can hold many codings, so the video codec decides.
// For other types the file type alone decides and the movie is not looked at.
bool KXVideoUtils::getIsFileTypeCompatible(Movie movie, OSType fileType)
{
    if (fileType == 0 || fileType == kKXMovieFileType)
        return KXKSUtils::getVideoCodecType(movie) == mFormat->getCodecType();
    return fileType == mFormat->getFileType();
}

bool KXVideoUtils::getIsCorrectSize(Movie movie)
{
    int32_t width = 0, height = 0;
    KXKSUtils::getMovieResolution(movie, &width, &height);
    return width == mFormat->getWidth() && height == mFormat->getHeight();
}

double KXVideoUtils::getMovieAspectRatio(Movie movie)
{
    int32_t width = 0, height = 0;
    KXKSUtils::getMovieResolution(movie, &width, &height);
    // A movie without a picture has no shape; 0 equals no format's aspect.
    return height ? static_cast<double>(width) / static_cast<double>(height) : 0.0;
}

// Allows 0.1 either way, both ends included. Thus 1.78 matches 1.85 but not 1.33.
bool KXVideoUtils::aspectRatiosAreSame(double a, double b)
{
    return b - 0.1 <= a && a <= b + 0.1;
}

// The exact size is accepted first because the pixel ratio can differ from the display ratio: 720
// by 480 gives 1.5, which is more than 0.1 away from a 4:3 display at 1.33.
bool KXVideoUtils::getIsCorrectAspectRatio(Movie movie, OSType, const FLRef*)
{
    return getIsCorrectSize(movie) || aspectRatiosAreSame(getMovieAspectRatio(movie), mFormat->getDisplayAspectRatio());
}

// With the base's aspect test the last condition follows from the size test. It matters for
// overrides such as the DV one, which also look at the widescreen flag.
bool KXVideoUtils::getIsCompatible(Movie movie, OSType fileType, const FLRef* file)
{
    return getIsFileTypeCompatible(movie, fileType) && getIsCorrectSize(movie) &&
           getIsCorrectAspectRatio(movie, fileType, file);
}

bool KXVideoUtils::cameraFormatIsCompatible(int32_t cameraFormatId)
{
    return cameraFormatId == mFormat->getId();
}

// Does nothing here; the wide DV classes override it to mark the frame.
void KXVideoUtils::setWidescreenBitIfNecessary(uint8_t*) {}

bool KXVideoUtils::setMovieWidescreenBit(Movie, Handle, OSType)
{
    return false;
}

bool KXVideoUtils::isFormatInterlaced()
{
    return mFormat->formatIsInterlaced();
}

bool KXVideoUtils::formatCanBeDeinterlaced()
{
    return mFormat->formatCanBeDeinterlaced();
}

// Unlike the base, this never looks at the codec: a movie file or an unknown type is refused even
// if it holds DV.
bool KXVideoUtilsDvCommon::getIsFileTypeCompatible(Movie, OSType fileType)
{
    return fileType != 0 && fileType != kKXMovieFileType && fileType == kKXRawDVFileType;
}

// Normal and wide DV share one pixel size, so the size can't tell them apart. For raw DV of the
// right size the flag in the media is compared with the one this class wants; anything else goes
// to the base test.
bool KXVideoUtilsDvCommon::getIsCorrectAspectRatio(Movie movie, OSType fileType, const FLRef* file)
{
    if (getIsCorrectSize(movie) && getIsFileTypeCompatible(movie, fileType))
        return RKDVMovieIsWidescreen(KXKSUtils::getVideoMediaGuts(movie)) == wantsWidescreenFlag();
    return KXVideoUtils::getIsCorrectAspectRatio(movie, fileType, file);
}

bool KXVideoUtilsDvCommon::setMovieWidescreenBitGuts(Movie, Handle, OSType, int32_t)
{
    return false;
}

// Camera formats 1 and 5 are both accepted, whichever the format's own id is.
bool KXVideoUtilsDvNtsc::cameraFormatIsCompatible(int32_t cameraFormatId)
{
    return cameraFormatId == 1 || cameraFormatId == 5;
}

// Changes the frame's bytes in place; a null frame is ignored.
void KXVideoUtilsDvNtscWide::setWidescreenBitIfNecessary(uint8_t* frame)
{
    if (frame)
        RKSetDVFrameWidescreen(frame, true);
}

// The same pairing as for NTSC, here with camera formats 2 and 6.
bool KXVideoUtilsDvPal::cameraFormatIsCompatible(int32_t cameraFormatId)
{
    return cameraFormatId == 2 || cameraFormatId == 6;
}

// Replaces the data of 'dvcv' with a single zero byte. Settings without that atom stay as they
// are.
KSAtomContainer KXVideoUtilsDvPal::tweakPalSettings(KSAtomContainer settings)
{
    if (KSAtom atom = KXTopLevel(settings, kKXDVExporterAtom)) {
        const uint8_t zero = 0;
        KSSetAtomData(settings, atom, 1, &zero);
    }
    return settings;
}

void KXVideoUtilsDvPalWide::setWidescreenBitIfNecessary(uint8_t* frame)
{
    if (frame)
        RKSetDVFrameWidescreen(frame, true);
}

// Besides the matching id, the processor must not be the one named as too slow, so the same camera
// format can be refused on one machine and accepted on another.
bool KXVideoUtilsHdv::cameraFormatIsCompatible(int32_t cameraFormatId)
{
    return cameraFormatId == mFormat->getId() && RKGetCPUType() != kKXPowerPC750;
}
