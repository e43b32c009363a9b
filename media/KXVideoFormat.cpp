// The video formats' derived answers, the frame-buffer-size cache, the
// silent movies and the HDV compressor.
#include "media/KXVideoFormat.h"
#include "media/KXKSMovie.h"
#include "media/KXMovieHelpers.h"
#include "media/RKDVDrawPort.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"

#include <atomic>

namespace {

// 0 until measured. Written only on the thread that finds it 0; the DV
// capture thread reads it through the bridge.
std::atomic<int32_t> gFrameBufferSize{0};

} // namespace

KXVideoFormat::KXVideoFormat()
{
    // Factory lookups construct formats as well, so even a search by name empties the cache.
    resetFrameBufferSize();
    runSelfTest();
}

void KXVideoFormat::runSelfTest() const
{
    // Asks each constant once and checks nothing (the answers of a format
    // under construction are its base's).
    (void)getId();
    (void)getCodecType();
    (void)getName();
    (void)getFrameRate();
    (void)getTimescale();
    (void)getWidth();
    (void)getHeight();
    (void)getDisplayAspectRatio();
    (void)getPixelWidth();
    (void)getPixelHeight();
    (void)getComponentSubType();
    (void)getXmlName();
    (void)getSamplesActivePerLine();
    (void)getSamplesDisplayedPerLine();
    (void)getSamplesNotDisplayedPerLine();
}

void KXVideoFormat::resetFrameBufferSize()
{
    // Relaxed order is enough: the number stands alone and no other data is published through it.
    gFrameBufferSize.store(0, std::memory_order_relaxed);
}

LMRef<LMString> KXVideoFormat::getName() const
{
    // While the base constructor runs, nameKey is still the base's and gives nullptr, so making a
    // format does not ask the shell for a string.
    const char* key = nameKey();
    return key ? RKShell().localizedString(key) : nullptr;
}

int32_t KXVideoFormat::getTimescale() const
{
    // In double arithmetic 29.97 × 100 rounds to exactly 2997, so the truncation loses nothing; 25
    // gives 2500.
    return static_cast<int32_t>(getFrameRate() * 100.0);
}

double KXVideoFormat::getPixelAspectRatio() const
{
    // The casts matter: as integers 10 / 11 would be 0 instead of about 0.909. The wide NTSC
    // format gives 40 / 33, about 1.212.
    return static_cast<double>(getPixelWidth()) / static_cast<double>(getPixelHeight());
}

bool KXVideoFormat::isHighDefinition() const
{
    // The limit is 414720 pixels, which DV PAL meets exactly without exceeding, so it is not high
    // definition; 1280 by 720 has 921600 and is.
    return static_cast<int64_t>(getWidth()) * getHeight() > 720 * 576;
}

int32_t KXVideoFormat::getFrameBufferSize() const
{
    // The measurement is of the current project format, whatever format
    // object asks.
    if (gFrameBufferSize.load(std::memory_order_relaxed) == 0)
        gFrameBufferSize.store(RKMeasureFrameBufferSize(), std::memory_order_relaxed);
    // A measured 0 looks like an empty cache, so the next call measures again.
    return gFrameBufferSize.load(std::memory_order_relaxed);
}

LMRef<LMString> KXVideoFormat::getXmlName() const
{
    const char* name = xmlName();
    return name ? LMString::string(name) : nullptr;
}

LMRef<KXKSMovie> KXVideoFormat::getSilentAudioMovie() const
{
    return nullptr;
}

LMRef<KXKSMovie> KXVideoFormat::silentMovieInSlot(LMRef<KXKSMovie>& slot, const char* resourceName) const
{
    // Once filled, the slot hands the same movie object to every caller, so a change made to it is
    // seen by all of them.
    if (!slot) {
        slot = KXKSMovie::createMovieFromFileInBundleWithName(LMString::string(resourceName).get(),
                                                              LMString::string("mov").get());
        // A slot shared by two classes keeps the time scale of whichever
        // loaded it first.
        if (slot && slot->KSMovie())
            SetMovieTimeScale(slot->KSMovie(), getTimescale());
    }
    return slot;
}

ComponentInstance KXVideoFormat::openTweencodeCompressor(OSType preset)
{
    ComponentInstance compressor = KXOpenComponentByType(compressorComponentType, kKXTweencodeCodecType);
    // The preset is set before the caller sees the instance; 720p and 1080i share one codec type
    // and differ only in this property.
    if (compressor)
        SetComponentProperty(compressor, kKXTweencodeCodecType, kKXTweencodePresetProperty, sizeof preset, &preset);
    return compressor;
}

LMRef<LMString> KXVideoFormatDvNtsc::getSettingsFileName() const
{
    return LMString::string("TheFullQualityDVSettings");
}

LMRef<KXKSMovie> KXVideoFormatDvNtsc::getSilentAudioMovie() const
{
    // The slot belongs to this function, so the wide NTSC format, which inherits it, shares the
    // movie; both run at 2997.
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_DV_NTSC");
}

LMRef<KXKSMovie> KXVideoFormatDvPal::getSilentAudioMovie() const
{
    // Shared with the wide PAL format in the same way, both at 2500.
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_DV_PAL");
}

LMRef<LMString> KXVideoFormatMpeg4::getSettingsFileName() const
{
    return LMString::string("TheMPEG4Settings");
}

LMRef<KXKSMovie> KXVideoFormatMpeg4::getSilentAudioMovie() const
{
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_MPEG4");
}

ComponentInstance KXVideoFormatHdv720p2997::getCompressorComponentInstance() const
{
    // Format 9 inherits this preset; its 25 frames per second play no part in the choice.
    return openTweencodeCompressor(kKXTweencodePreset720p);
}

LMRef<KXKSMovie> KXVideoFormatHdv720p2997::getSilentAudioMovie() const
{
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_HDV");
}

ComponentInstance KXVideoFormatHdv1080i2997::getCompressorComponentInstance() const
{
    return openTweencodeCompressor(kKXTweencodePreset1080i);
}

LMRef<KXKSMovie> KXVideoFormatHdv1080i2997::getSilentAudioMovie() const
{
    // A separate slot from the 720p one, so the same resource is loaded once for each of the two
    // HDV sizes.
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_HDV");
}

LMRef<KXKSMovie> KXVideoFormatOculet::getSilentAudioMovie() const
{
    static LMRef<KXKSMovie> slot;
    return silentMovieInSlot(slot, "Silence_Oculet");
}
