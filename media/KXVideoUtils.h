#pragma once
// Operations that depend on the project's video format but are more than
// constants: drawing one frame, making clips, seconds, frames and time code,
// sizes and rectangles for the format's display aspect, re-framing a movie
// of another aspect (KXVideoUtils.cpp); compressing pictures, preparing the
// movie exporter, deciding whether a movie file or a camera matches the
// format, marking DV frames 16:9 (KXVideoUtilsExport.cpp).
//
// One utilities object serves one format object; the video factory makes
// them (KXVideoFactory::initVideoUtils) and replaces them when the format
// changes. Subclasses differ as the DV, 16:9 DV and HDV formats need.
#include "media/KXVideoFormat.h"
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSImageCompression.h"

#include <cstdint>

class KXKSMovie;
struct RKDVDrawPort;

class KXVideoUtils : public LMObject {
public:
    explicit KXVideoUtils(KXVideoFormat* format);
    KXVideoFormat* format() const noexcept { return mFormat.get(); }

    // ---- Frames, clips, time and geometry (KXVideoUtils.cpp) ----

    // A new offscreen port of the frame size, made current (the DV layer's
    // failures pass on as core exceptions).
    RKDVDrawPort* initDrawPort();
    void compressPort(RKDVDrawPort** port, void* destination);
    // Compresses into the buffer when one is given, restores the previous
    // port and frees the draw port.
    void cleanupDrawPort(RKDVDrawPort** port, void* frameBuffer);
    // A clip whose DV sequence holds a decoded frame draws that frame (the
    // frame number is not used) into 80 × 60; otherwise its movie's frame.
    bool drawClipFrameIntoPort(_RKClip* clip, int32_t frameNum, GWorldPtr port, bool ignoreCroppedPixels);
    bool drawMovieFrameIntoPort(Movie movie, int32_t frameNum, GWorldPtr port, bool ignoreCroppedPixels);
    // Records owned by the caller and freed through the core.
    _RKClip* createClip(bool newUniqueID);
    _RKClip* createSpecialClip(int32_t kind);
    // Sets the first visual track's size to the format's.
    void setTrackDimensions(Movie movie);
    // The movie's length in frames of the format; 0 for no movie.
    int64_t getMovieDurationFrames(Movie movie);
    // Rounded up to the next whole frame.
    int64_t secondsToFrames(double seconds);
    void framesToTimecode(int32_t frames, char* timeCode, int32_t flags);

    // Display size of a full-resolution frame: (w, w / a), or (h × a, h)
    // when h is the greater height; below 640 × 480 raised to it unless
    // fullResolution; rounded to whole numbers.
    LMSize getVideoSizeForFullResolutionDisplayGuts(bool fullResolution, double displayAspectRatio, double width,
                                                    double height);
    // The format's size for display; with ignoreCroppedPixels false the
    // hidden edge samples widen it.
    LMSize getVideoSizeForFullResolutionDisplay(bool fullResolution, bool ignoreCroppedPixels);
    LMSize getViewSizeForFullResolutionDisplay();

    // The largest rectangle of the format's shape (widened by the hidden
    // edge samples when adjustForAperture) centred in the rectangle,
    // rounded outward to whole pixels.
    LMRect bestVideoRectWithinRect(const LMRect& rect);
    LMRect bestVideoRectWithinRect(const LMRect& rect, bool adjustForAperture);
    LMRect bestVideoRectWithinRectGuts(const LMRect& rect, double aspectRatio, bool adjustForAperture);

    // The matrix that squeezes the movie's picture, meant to be shown at
    // its display aspect, into the shape the format's frame gives it.
    void getAspectAdjustingMatrix(Movie movie, double displayAspectRatio, MatrixRecord* matrix);
    // The same movie, with a black track behind its picture and the matrix
    // set, boxed at the format's size; unchanged when the aspects agree
    // within 0.1.
    Movie adjustAspectRatio(Movie movie, double displayAspectRatio);
    // Leaves the movie as it is.
    void clipMovie(KXKSMovie* movie);

    // ---- Compression, export and compatibility (KXVideoUtilsExport.cpp) ----

    // The largest compressed frame of the whole pixel map at high quality.
    int32_t getBufferSizeNeededForCompression(PixMapHandle pixels);
    // The coding single pictures take: the format's own where one picture
    // can be coded in it, else uncompressed pixels.
    CodecType pictureCodecType(PixMapHandle pixels, const Rect* sourceRect) const;
    // The coding of a draw port's picture (pictureCodecType over its world).
    CodecType portCodecType(RKDVDrawPort** port) const;
    OSErr getMaxCompressionSize(PixMapHandle pixels, const Rect* sourceRect, int16_t colorDepth, CodecQ quality,
                                CodecComponent codec, long* size);
    // Pictures wider than 719 pixels go through the current format's own
    // compressor (the HDV preset), others through the framework's best.
    OSErr compressImage(PixMapHandle pixels, const Rect* sourceRect, CodecQ quality,
                        ImageDescriptionHandle description, Ptr data);

    // The exporter of the format's subtype ('spit'), or nil when none is
    // installed.
    ComponentInstance openExporterComponent();
    // Hands the format's saved settings resource to the exporter.
    ComponentInstance applyCannedSettings(ComponentInstance exporter);
    virtual KSAtomContainer tweakPalSettings(KSAtomContainer settings);
    KSAtomContainer applyHeightWidthSettings(KSAtomContainer settings, Movie movie, KSAtom videAtom);
    KSAtomContainer applySpatialSettings(KSAtomContainer settings, KSAtom videAtom);
    // The settings steps after the exporter's own: PAL tweak, frame size,
    // spatial and temporal settings of movie-file exports, 48 kHz sound.
    KSAtomContainer prepareExporterSettings(KSAtomContainer settings, Movie movie);
    // Opens and prepares the exporter (the caller closes it); nil when none
    // is installed.
    ComponentInstance openAndPrepareExporterComponent(Movie movie);
    // Resizes the exporter's frame to the best rectangle of its size.
    void adjustExporterAspectRatio(ComponentInstance exporter, Movie movie);

    virtual bool getIsFileTypeCompatible(Movie movie, OSType fileType);
    bool getIsCorrectSize(Movie movie);
    double getMovieAspectRatio(Movie movie);
    // Within 0.1 of each other: b − 0.1 ≤ a ≤ b + 0.1.
    static bool aspectRatiosAreSame(double a, double b);
    virtual bool getIsCorrectAspectRatio(Movie movie, OSType fileType, const FLRef* file);
    bool getIsCompatible(Movie movie, OSType fileType, const FLRef* file);
    // Whether material of a camera in that format may go into the project.
    virtual bool cameraFormatIsCompatible(int32_t cameraFormatId);

    // Sets the frame's 16:9 flag in the 16:9 DV formats; nothing otherwise.
    virtual void setWidescreenBitIfNecessary(uint8_t* frame);
    // Answers NO and changes nothing.
    bool setMovieWidescreenBit(Movie movie, Handle dataRef, OSType dataRefType);
    bool isFormatInterlaced();
    bool formatCanBeDeinterlaced();

protected:
    LMRef<KXVideoFormat> mFormat;
};

class KXVideoUtilsDvCommon : public KXVideoUtils {
public:
    using KXVideoUtils::KXVideoUtils;
    // Raw DV stream files only.
    bool getIsFileTypeCompatible(Movie movie, OSType fileType) override;
    // A raw DV stream of the format's size must carry the format's 16:9 flag.
    bool getIsCorrectAspectRatio(Movie movie, OSType fileType, const FLRef* file) override;
    static bool setMovieWidescreenBitGuts(Movie movie, Handle dataRef, OSType dataRefType, int32_t frameBufSize);

protected:
    virtual bool wantsWidescreenFlag() const { return false; }
};

class KXVideoUtilsDvNtsc : public KXVideoUtilsDvCommon {
public:
    using KXVideoUtilsDvCommon::KXVideoUtilsDvCommon;
    bool cameraFormatIsCompatible(int32_t cameraFormatId) override;
};

class KXVideoUtilsDvNtscWide : public KXVideoUtilsDvNtsc {
public:
    using KXVideoUtilsDvNtsc::KXVideoUtilsDvNtsc;
    void setWidescreenBitIfNecessary(uint8_t* frame) override;

protected:
    bool wantsWidescreenFlag() const override { return true; }
};

class KXVideoUtilsDvPal : public KXVideoUtilsDvCommon {
public:
    using KXVideoUtilsDvCommon::KXVideoUtilsDvCommon;
    bool cameraFormatIsCompatible(int32_t cameraFormatId) override;
    // Sets the DV exporter's 'dvcv' byte to 0.
    KSAtomContainer tweakPalSettings(KSAtomContainer settings) override;
};

class KXVideoUtilsDvPalWide : public KXVideoUtilsDvPal {
public:
    using KXVideoUtilsDvPal::KXVideoUtilsDvPal;
    void setWidescreenBitIfNecessary(uint8_t* frame) override;

protected:
    bool wantsWidescreenFlag() const override { return true; }
};

class KXVideoUtilsNonDvCommon : public KXVideoUtils {
public:
    using KXVideoUtils::KXVideoUtils;
};

class KXVideoUtilsMpeg4 : public KXVideoUtilsNonDvCommon {
public:
    using KXVideoUtilsNonDvCommon::KXVideoUtilsNonDvCommon;
};

class KXVideoUtilsOculet : public KXVideoUtilsNonDvCommon {
public:
    using KXVideoUtilsNonDvCommon::KXVideoUtilsNonDvCommon;
};

// The HDV formats take their own camera's material, except on the one
// processor too slow to decode it (the core's processor type 264).
class KXVideoUtilsHdv : public KXVideoUtilsNonDvCommon {
public:
    using KXVideoUtilsNonDvCommon::KXVideoUtilsNonDvCommon;
    bool cameraFormatIsCompatible(int32_t cameraFormatId) override;
};

class KXVideoUtilsHdv720p2997 : public KXVideoUtilsHdv {
public:
    using KXVideoUtilsHdv::KXVideoUtilsHdv;
};

class KXVideoUtilsHdv1080i2997 : public KXVideoUtilsHdv {
public:
    using KXVideoUtilsHdv::KXVideoUtilsHdv;
};

class KXVideoUtilsHdv720p25 : public KXVideoUtilsHdv {
public:
    using KXVideoUtilsHdv::KXVideoUtilsHdv;
};

class KXVideoUtilsHdv1080i25 : public KXVideoUtilsHdv {
public:
    using KXVideoUtilsHdv::KXVideoUtilsHdv;
};

// Display size from an image description's 'pasp' and 'clap' extensions
// (answering NO), else from its DV codec and size: 640 × 480 for NTSC DV,
// 768 × 576 for PAL DV, adding both extensions when add is set (answering
// YES then); other codecs give their pixel size.
bool KXGetImageDisplaySize(ImageDescriptionHandle description, int16_t* width, int16_t* height, bool add);
// Adds 'pasp' {hSpacing, vSpacing} and 'clap' {displayWidth × vSpacing,
// hSpacing, displayHeight, 1, 0, 1, 0, 1}.
void KXAddAspectExtensions(ImageDescriptionHandle description, int32_t displayWidth, int32_t displayHeight,
                           int32_t hSpacing, int32_t vSpacing);
