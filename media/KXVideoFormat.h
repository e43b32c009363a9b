#pragma once
// The project's video formats: one class per format, answering constants.
// A format that differs from a sibling in a few values derives from it and
// overrides only those (the 16:9 DV formats from their 4:3 parents, the 25
// frames-per-second HDV formats from their 29.97 parents). Format objects
// hold no state; the video factory (KXVideoFactory.h) keeps the current one.
//
// Process-wide state: the frame-buffer-size cache (cleared whenever any
// format object is made, refilled by the next getFrameBufferSize) and one
// silent-movie slot per class that loads its own silence.
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSComponents.h"

#include <cstdint>

class KXKSMovie;

// 4:3 and 16:9 as the formats answer them.
inline constexpr double kKXAspect4x3 = 4.0 / 3.0;
inline constexpr double kKXAspect16x9 = 16.0 / 9.0;
// The frame rate of the 29.97 formats: the double nearest 29.97, not 30000/1001.
inline constexpr double kKXNTSCFrameRate = 29.97;

// Exporter subtypes and file types: raw DV stream, MPEG-4 file, movie file.
inline constexpr OSType kKXRawDVFileType = FourCC("dvc!");
inline constexpr OSType kKXMPEG4FileType = FourCC("mpg4");
inline constexpr OSType kKXMovieFileType = FourCC("MooV");
// The intermediate codec of the HDV formats and its preset property.
inline constexpr OSType kKXTweencodeCodecType = FourCC("twnc");
inline constexpr OSType kKXTweencodePresetProperty = FourCC("hpre");
inline constexpr OSType kKXTweencodePreset720p = FourCC("720p");
inline constexpr OSType kKXTweencodePreset1080i = FourCC("108i");

// What every format answers, in the order the formats declare it.
class KXVideoFormatProtocol {
public:
    virtual ~KXVideoFormatProtocol() = default;
    virtual int32_t getId() const = 0;
    virtual uint32_t getCodecType() const = 0;
    // The localized display name; nil when the format has none.
    virtual LMRef<LMString> getName() const = 0;
    virtual double getFrameRate() const = 0;
    virtual int32_t getWidth() const = 0;
    virtual int32_t getHeight() const = 0;
    virtual double getDisplayAspectRatio() const = 0;
    virtual int32_t getPixelWidth() const = 0;
    virtual int32_t getPixelHeight() const = 0;
    virtual OSType getComponentSubType() const = 0;
    // The name stored in project files and preferences; nil for none.
    virtual LMRef<LMString> getXmlName() const = 0;
    // A movie holding a silent sound track at the format's time scale; nil
    // when the resource cannot be loaded (a later call tries again).
    virtual LMRef<KXKSMovie> getSilentAudioMovie() const = 0;
    virtual int32_t getSamplesActivePerLine() const = 0;
    virtual int32_t getSamplesDisplayedPerLine() const = 0;
    virtual int32_t getSamplesNotDisplayedPerLine() const = 0;
    virtual bool formatIsInterlaced() const = 0;
};

// The base: neutral answers (0, nil, false, subtype 'dvc!', extension "mov").
class KXVideoFormat : public LMObject, public KXVideoFormatProtocol {
public:
    // Clears the frame-buffer-size cache and asks every constant once.
    KXVideoFormat();

    void runSelfTest() const;
    static void resetFrameBufferSize();

    int32_t getId() const override { return 0; }
    uint32_t getCodecType() const override { return 0; }
    // An open compressor instance for the format's frames (the caller
    // closes it); nil when the framework may pick any compressor of the
    // codec type, or when the format's compressor is not installed.
    virtual ComponentInstance getCompressorComponentInstance() const { return nullptr; }
    LMRef<LMString> getName() const override;
    double getFrameRate() const override { return 0.0; }
    // The frame rate × 100, truncated: 100 movie units per frame.
    int32_t getTimescale() const;
    int32_t getWidth() const override { return 0; }
    int32_t getHeight() const override { return 0; }
    double getDisplayAspectRatio() const override { return 0.0; }
    int32_t getPixelWidth() const override { return 0; }
    int32_t getPixelHeight() const override { return 0; }
    double getPixelAspectRatio() const;
    // Width × height above 720 × 576.
    bool isHighDefinition() const;
    OSType getComponentSubType() const override { return kKXRawDVFileType; }
    OSType getFileType() const { return getComponentSubType(); }
    // The bundle resource of saved exporter settings; nil for none.
    virtual LMRef<LMString> getSettingsFileName() const { return nullptr; }
    // Bytes of one compressed frame of the current project format (not of
    // this object's format), measured once and cached for every format.
    int32_t getFrameBufferSize() const;
    virtual int32_t getEstimatedDiskSpacePerSecond() const { return 0; }
    LMRef<LMString> getXmlName() const override;
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 0; }
    int32_t getSamplesDisplayedPerLine() const override { return 0; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 0; }
    bool formatIsInterlaced() const override { return false; }
    virtual bool formatCanBeDeinterlaced() const { return formatIsInterlaced(); }
    // The extension a full-quality movie file of the format must have.
    virtual const char* getFilePathExtension() const { return "mov"; }

protected:
    // The localized-name key and the stored name (nullptr: none).
    virtual const char* nameKey() const { return nullptr; }
    virtual const char* xmlName() const { return nullptr; }
    // Loads the silence resource into the slot when it is empty.
    LMRef<KXKSMovie> silentMovieInSlot(LMRef<KXKSMovie>& slot, const char* resourceName) const;
    // The HDV compressor: 'twnc' with its preset.
    static ComponentInstance openTweencodeCompressor(OSType preset);
};

class KXVideoFormatDvNtsc : public KXVideoFormat {
public:
    int32_t getId() const override { return 1; }
    uint32_t getCodecType() const override { return FourCC("dvc "); }
    double getFrameRate() const override { return kKXNTSCFrameRate; }
    int32_t getWidth() const override { return 720; }
    int32_t getHeight() const override { return 480; }
    double getDisplayAspectRatio() const override { return kKXAspect4x3; }
    int32_t getPixelWidth() const override { return 10; }
    int32_t getPixelHeight() const override { return 11; }
    LMRef<LMString> getSettingsFileName() const override;
    int32_t getEstimatedDiskSpacePerSecond() const override { return 3600000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 720; }
    int32_t getSamplesDisplayedPerLine() const override { return 704; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 16; }
    bool formatIsInterlaced() const override { return true; }
    const char* getFilePathExtension() const override { return "dv"; }

protected:
    const char* nameKey() const override { return "_loc_DV_NTSC_Format"; }
    const char* xmlName() const override { return "DV-NTSC"; }
};

class KXVideoFormatDvNtscWide : public KXVideoFormatDvNtsc {
public:
    int32_t getId() const override { return 5; }
    double getDisplayAspectRatio() const override { return kKXAspect16x9; }
    int32_t getPixelWidth() const override { return 40; }
    int32_t getPixelHeight() const override { return 33; }

protected:
    const char* nameKey() const override { return "_loc_DV_NTSC_Wide_Format"; }
    const char* xmlName() const override { return "DV-NTSC-WIDE"; }
};

class KXVideoFormatDvPal : public KXVideoFormat {
public:
    int32_t getId() const override { return 2; }
    uint32_t getCodecType() const override { return FourCC("dvcp"); }
    double getFrameRate() const override { return 25.0; }
    int32_t getWidth() const override { return 720; }
    int32_t getHeight() const override { return 576; }
    double getDisplayAspectRatio() const override { return kKXAspect4x3; }
    int32_t getPixelWidth() const override { return 59; }
    int32_t getPixelHeight() const override { return 54; }
    int32_t getEstimatedDiskSpacePerSecond() const override { return 3400000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 720; }
    int32_t getSamplesDisplayedPerLine() const override { return 704; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 16; }
    bool formatIsInterlaced() const override { return true; }
    const char* getFilePathExtension() const override { return "dv"; }

protected:
    const char* nameKey() const override { return "_loc_DV_PAL_Format"; }
    const char* xmlName() const override { return "DV-PAL"; }
};

class KXVideoFormatDvPalWide : public KXVideoFormatDvPal {
public:
    int32_t getId() const override { return 6; }
    double getDisplayAspectRatio() const override { return kKXAspect16x9; }
    int32_t getPixelWidth() const override { return 118; }
    int32_t getPixelHeight() const override { return 81; }

protected:
    const char* nameKey() const override { return "_loc_DV_PAL_Wide_Format"; }
    const char* xmlName() const override { return "DV-PAL-WIDE"; }
};

class KXVideoFormatMpeg4 : public KXVideoFormat {
public:
    int32_t getId() const override { return 3; }
    uint32_t getCodecType() const override { return FourCC("mp4v"); }
    double getFrameRate() const override { return kKXNTSCFrameRate; }
    int32_t getWidth() const override { return 640; }
    int32_t getHeight() const override { return 480; }
    double getDisplayAspectRatio() const override { return kKXAspect4x3; }
    int32_t getPixelWidth() const override { return 1; }
    int32_t getPixelHeight() const override { return 1; }
    OSType getComponentSubType() const override { return kKXMPEG4FileType; }
    LMRef<LMString> getSettingsFileName() const override;
    int32_t getEstimatedDiskSpacePerSecond() const override { return 300000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 640; }
    int32_t getSamplesDisplayedPerLine() const override { return 640; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 0; }
    const char* getFilePathExtension() const override { return "mp4"; }

protected:
    const char* nameKey() const override { return "_loc_MPEG4_Format"; }
    const char* xmlName() const override { return "MPEG"; }
};

class KXVideoFormatHdv720p2997 : public KXVideoFormat {
public:
    int32_t getId() const override { return 4; }
    uint32_t getCodecType() const override { return kKXTweencodeCodecType; }
    ComponentInstance getCompressorComponentInstance() const override;
    double getFrameRate() const override { return kKXNTSCFrameRate; }
    int32_t getWidth() const override { return 1280; }
    int32_t getHeight() const override { return 720; }
    double getDisplayAspectRatio() const override { return kKXAspect16x9; }
    int32_t getPixelWidth() const override { return 1; }
    int32_t getPixelHeight() const override { return 1; }
    OSType getComponentSubType() const override { return kKXMovieFileType; }
    int32_t getEstimatedDiskSpacePerSecond() const override { return 6500000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 1280; }
    int32_t getSamplesDisplayedPerLine() const override { return 1280; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 0; }

protected:
    const char* nameKey() const override { return "_loc_HDV_720_P_2997_Format"; }
    const char* xmlName() const override { return "HDV720P2997"; }
};

class KXVideoFormatHdv720p25 : public KXVideoFormatHdv720p2997 {
public:
    int32_t getId() const override { return 9; }
    double getFrameRate() const override { return 25.0; }

protected:
    const char* nameKey() const override { return "_loc_HDV_720_P_25_Format"; }
    const char* xmlName() const override { return "HDV720P25"; }
};

class KXVideoFormatHdv1080i2997 : public KXVideoFormat {
public:
    int32_t getId() const override { return 7; }
    uint32_t getCodecType() const override { return kKXTweencodeCodecType; }
    ComponentInstance getCompressorComponentInstance() const override;
    double getFrameRate() const override { return kKXNTSCFrameRate; }
    int32_t getWidth() const override { return 1440; }
    int32_t getHeight() const override { return 1080; }
    double getDisplayAspectRatio() const override { return kKXAspect16x9; }
    int32_t getPixelWidth() const override { return 4; }
    int32_t getPixelHeight() const override { return 3; }
    OSType getComponentSubType() const override { return kKXMovieFileType; }
    int32_t getEstimatedDiskSpacePerSecond() const override { return 12500000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 1440; }
    int32_t getSamplesDisplayedPerLine() const override { return 1440; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 0; }
    bool formatIsInterlaced() const override { return true; }
    // Interlaced, but its fields are never blended.
    bool formatCanBeDeinterlaced() const override { return false; }

protected:
    const char* nameKey() const override { return "_loc_HDV_1080_I_2997_Format"; }
    const char* xmlName() const override { return "HDV1080I2997"; }
};

class KXVideoFormatHdv1080i25 : public KXVideoFormatHdv1080i2997 {
public:
    int32_t getId() const override { return 10; }
    double getFrameRate() const override { return 25.0; }

protected:
    const char* nameKey() const override { return "_loc_HDV_1080_I_25_Format"; }
    const char* xmlName() const override { return "HDV1080I25"; }
};

// The built-in web camera's format.
class KXVideoFormatOculet : public KXVideoFormat {
public:
    int32_t getId() const override { return 8; }
    uint32_t getCodecType() const override { return FourCC("jpeg"); }
    double getFrameRate() const override { return kKXNTSCFrameRate; }
    int32_t getWidth() const override { return 640; }
    int32_t getHeight() const override { return 480; }
    double getDisplayAspectRatio() const override { return kKXAspect4x3; }
    int32_t getPixelWidth() const override { return 1; }
    int32_t getPixelHeight() const override { return 1; }
    OSType getComponentSubType() const override { return kKXMovieFileType; }
    int32_t getEstimatedDiskSpacePerSecond() const override { return 1200000; }
    LMRef<KXKSMovie> getSilentAudioMovie() const override;
    int32_t getSamplesActivePerLine() const override { return 640; }
    int32_t getSamplesDisplayedPerLine() const override { return 640; }
    int32_t getSamplesNotDisplayedPerLine() const override { return 0; }

protected:
    const char* nameKey() const override { return "_loc_OCULET-II-DC_Format"; }
    const char* xmlName() const override { return "OCULET"; }
};
