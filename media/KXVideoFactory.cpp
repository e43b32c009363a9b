// The video factory: the current format, lookups by value, the format guess
// for imported movie files and the format changes of empty projects.
#include "media/KXVideoFactory.h"
#include "media/KXKSUtils.h"
#include "media/RKDVFrameMetadata.h"
#include "core/RKCoreState.h"

#include <cmath>
#include <limits>

namespace {

KXVideoFactory* gFactory = nullptr;
// Goes back to 0 for a moment during a reconfigure, which is why instance() also tests gFactory
// before making a factory.
int32_t gSetUpCount = 0;

// Walks identifiers 1 to 10, making each format, until match answers true.
template <class Match>
LMRef<KXVideoFormat> KXFirstFormatWhere(Match match)
{
    // The upper bound must follow the switch in initVideoFormatWithId: a format numbered 11 would
    // be invisible to the lookups until it is raised. Each candidate built here also clears the
    // frame-buffer-size cache, so finding identifier 5 clears it five times.
    for (int32_t id = 1; id <= 10; ++id) {
        LMRef<KXVideoFormat> candidate = KXVideoFactory::initVideoFormatWithId(id);
        if (candidate && match(*candidate))
            return candidate;
    }
    return nullptr;
}

} // namespace

KXVideoFactory* KXVideoFactory::instance()
{
    if (gSetUpCount == 0 && !gFactory) {
        // Kept for the life of the process: the reference is never given up.
        gFactory = new KXVideoFactory;
        // Must come after the assignment, since privateInit stores the format and utilities
        // through gFactory.
        privateInit();
    }
    return gFactory;
}

KXVideoFormat* KXVideoFactory::format()
{
    // The first call from anywhere builds the factory and reads the project format; later calls
    // just return the stored pointer.
    return instance()->getFormat();
}

KXVideoUtils* KXVideoFactory::utils()
{
    return instance()->getUtils();
}

int32_t KXVideoFactory::formatId()
{
    KXVideoFormat* current = format();
    return current ? current->getId() : 0;
}

void KXVideoFactory::reconfigure()
{
    // Makes sure gFactory exists, because privateDestroy uses it unchecked. When this is the very
    // first use, the format is therefore built, dropped and built again.
    instance();
    // Pointers got earlier from format() or utils() must not be used past this point unless the
    // caller holds its own reference.
    privateDestroy();
    privateInit();
}

void KXVideoFactory::privateInit()
{
    LMRef<KXVideoFormat> current = initVideoFormat();
    gFactory->setFormat(current.get());
    // The temporary reference lives to the end of this statement, long enough for setUtils to
    // store the object in mUtils. With no format, initVideoUtils gives nil and both members end up
    // nil.
    gFactory->setUtils(initVideoUtils(current.get()).get());
    ++gSetUpCount;
}

void KXVideoFactory::privateDestroy()
{
    // Utilities are built from the format, so they are let go before it.
    gFactory->setUtils(nullptr);
    gFactory->setFormat(nullptr);
    --gSetUpCount;
}

int32_t KXVideoFactory::setUpCount()
{
    return gSetUpCount;
}

LMRef<KXVideoFormat> KXVideoFactory::initVideoFormat()
{
    // The only place where the factory asks the core for the project format; an identifier outside
    // 1 to 10 leaves the project without a format.
    return initVideoFormatWithId(RKGetProjectVideoFormat());
}

LMRef<KXVideoFormat> KXVideoFactory::initVideoFormatWithId(int32_t formatId)
{
    // These numbers are also written out in initVideoUtils, the switch table for empty projects
    // and guessFormatId, so a new or renumbered format has to be changed in all of them.
    switch (formatId) {
    case 1: return LMMake<KXVideoFormatDvNtsc>();
    case 2: return LMMake<KXVideoFormatDvPal>();
    case 3: return LMMake<KXVideoFormatMpeg4>();
    case 4: return LMMake<KXVideoFormatHdv720p2997>();
    case 5: return LMMake<KXVideoFormatDvNtscWide>();
    case 6: return LMMake<KXVideoFormatDvPalWide>();
    case 7: return LMMake<KXVideoFormatHdv1080i2997>();
    case 8: return LMMake<KXVideoFormatOculet>();
    case 9: return LMMake<KXVideoFormatHdv720p25>();
    case 10: return LMMake<KXVideoFormatHdv1080i25>();
    default: return nullptr;
    }
}

LMRef<KXVideoUtils> KXVideoFactory::initVideoUtils(KXVideoFormat* format)
{
    if (!format)
        return nullptr;
    // Chosen by identifier, not by class: a derived format that forgot to override getId would get
    // its parent's utilities.
    switch (format->getId()) {
    case 1: return LMMake<KXVideoUtilsDvNtsc>(format);
    case 2: return LMMake<KXVideoUtilsDvPal>(format);
    case 3: return LMMake<KXVideoUtilsMpeg4>(format);
    case 4: return LMMake<KXVideoUtilsHdv720p2997>(format);
    case 5: return LMMake<KXVideoUtilsDvNtscWide>(format);
    case 6: return LMMake<KXVideoUtilsDvPalWide>(format);
    case 7: return LMMake<KXVideoUtilsHdv1080i2997>(format);
    case 8: return LMMake<KXVideoUtilsOculet>(format);
    case 9: return LMMake<KXVideoUtilsHdv720p25>(format);
    case 10: return LMMake<KXVideoUtilsHdv1080i25>(format);
    default: return nullptr;
    }
}

LMRef<LMString> KXVideoFactory::xmlNameForFormatId(int32_t formatId)
{
    LMRef<KXVideoFormat> found = KXFirstFormatWhere([&](const KXVideoFormat& f) { return f.getId() == formatId; });
    return found ? found->getXmlName() : nullptr;
}

int32_t KXVideoFactory::formatIdForXmlName(const LMString* name)
{
    if (!name)
        return 0;
    // The whole name has to match, so "DV-NTSC-WIDE" passes over format 1, "DV-NTSC", and is found
    // at 5.
    LMRef<KXVideoFormat> found = KXFirstFormatWhere([&](const KXVideoFormat& f) {
        LMRef<LMString> stored = f.getXmlName();
        return stored && stored->isEqualToString(name);
    });
    return found ? found->getId() : 0;
}

int32_t KXVideoFactory::formatIdForCodecType(OSType codecType)
{
    LMRef<KXVideoFormat> found = formatForCodecType(codecType);
    return found ? found->getId() : 0;
}

LMRef<KXVideoFormat> KXVideoFactory::formatForCodecType(OSType codecType)
{
    // Several formats share a codec type and the lowest identifier wins: 'twnc' gives 4 although
    // 7, 9 and 10 use it too, and 'dvc ' gives 1, not 5. Callers that need the exact format must
    // also look at size and rate.
    return KXFirstFormatWhere([&](const KXVideoFormat& f) { return f.getCodecType() == codecType; });
}

bool KXVideoFactory::formatRequiresTweencode(int32_t formatId)
{
    LMRef<KXVideoFormat> found = initVideoFormatWithId(formatId);
    // True for 4 and 7, and for 9 and 10, which inherit their codec type.
    return found && found->getCodecType() == kKXTweencodeCodecType;
}

double KXVideoFactory::frameRateForFormatId(int32_t formatId)
{
    LMRef<KXVideoFormat> found = KXFirstFormatWhere([&](const KXVideoFormat& f) { return f.getId() == formatId; });
    return found ? found->getFrameRate() : 25.0;
}

double KXVideoFactory::widthForFormatId(int32_t formatId)
{
    LMRef<KXVideoFormat> found = KXFirstFormatWhere([&](const KXVideoFormat& f) { return f.getId() == formatId; });
    return found ? found->getWidth() : 0.0;
}

double KXVideoFactory::heightForFormatId(int32_t formatId)
{
    LMRef<KXVideoFormat> found = KXFirstFormatWhere([&](const KXVideoFormat& f) { return f.getId() == formatId; });
    return found ? found->getHeight() : 0.0;
}

bool KXVideoFactory::sameFrameRate(double fr1, double fr2)
{
    // 29.97 and 30000/1001 both round to 30 and count as the same; 25 stays apart from them.
    return std::nearbyint(fr1) == std::nearbyint(fr2);
}

bool KXVideoFactory::allowEmptyProjectToSwitchFormat(int32_t proposedId, uint8_t* betterChoice) const
{
    struct Switch {
        int32_t current, proposed;
        uint8_t better;
    };
    // An empty DV project changes television standard and keeps its shape;
    // a 25 frames-per-second HDV project may become the 29.97 one of its size.
    static constexpr Switch kAllowed[] = {
        {1, 2, 0}, {1, 6, 2}, {2, 1, 0}, {2, 5, 1}, {5, 6, 0},
        {5, 2, 6}, {6, 5, 0}, {6, 1, 5}, {9, 4, 0}, {10, 7, 0},
    };
    // Cleared first, so a refusal also leaves 0 behind. The pointer may be null.
    if (betterChoice)
        *betterChoice = 0;
    // Without a format this is 0, which no row holds, so every change is refused.
    const int32_t current = mFormat ? mFormat->getId() : 0;
    // For example, an empty project in format 1 offered 6 gets true with 2 as the better choice,
    // which keeps its 4:3 shape. Rows work one way: 9 may become 4, but 4 may not become 9, and
    // proposing the current format itself gives false.
    for (const Switch& allowed : kAllowed)
        if (allowed.current == current && allowed.proposed == proposedId) {
            if (betterChoice)
                *betterChoice = allowed.better;
            return true;
        }
    return false;
}

double KXVideoFactory::guessDisplayAspectRatio(Movie movie, OSType fileType, const FLRef* file) const
{
    int32_t width = 0, height = 0;
    KXKSUtils::getMovieResolution(movie, &width, &height);
    // A movie without a picture has a ratio of 0 to 0, equal to nothing.
    double ratio = height ? static_cast<double>(width) / height : std::numeric_limits<double>::quiet_NaN();
    // DV pixels are not square: 720 by 480 would give 1.5 and 720 by 576 would give 1.25, though
    // both are 4:3 pictures unless a later test says otherwise.
    if (width == 720 && (height == 480 || height == 576))
        ratio = kKXAspect4x3;
    if (mUtils && mUtils->getIsCompatible(movie, fileType, file))
        return mFormat->getDisplayAspectRatio();
    // Size cannot decide here, because the 4:3 and 16:9 DV formats have the same 720-wide frames.
    if (fileType == kKXRawDVFileType)
        return RKDVMovieIsWidescreen(KXKSUtils::getVideoMediaGuts(movie)) ? kKXAspect16x9 : kKXAspect4x3;
    const OSType codec = KXKSUtils::getMovieCodecType(movie);
    // Corrects sizes with non-square pixels: a 1440 by 1080 'twnc' movie computes as 4:3, but its
    // codec leads to format 4, which answers 16:9.
    if (LMRef<KXVideoFormat> matching = formatForCodecType(codec))
        return matching->getDisplayAspectRatio();
    if (codec == FourCC("twos"))
        return kKXAspect16x9;
    return ratio;
}

int32_t KXVideoFactory::guessFormatId(Movie movie, OSType fileType, const FLRef* file) const
{
    // A movie that already suits the project keeps the current format, before any guessing.
    if (mUtils && mUtils->getIsCompatible(movie, fileType, file))
        return mFormat->getId();
    int32_t width = 0, height = 0;
    KXKSUtils::getMovieResolution(movie, &width, &height);
    // From here on the type recorded for the file decides; the fileType argument serves only the
    // compatibility test above.
    const OSType deskType = KXKSUtils::getDeskInfo(file).fileType;
    const double aspect = guessDisplayAspectRatio(movie, deskType, file);
    if (deskType == kKXRawDVFileType) {
        // Comparing doubles exactly works because for raw DV the ratio comes back as one of the
        // two constants, never as a computed quotient.
        if (width == 720 && height == 480 && aspect == kKXAspect4x3)
            return 1;
        if (width == 720 && height == 576 && aspect == kKXAspect4x3)
            return 2;
        if (width == 720 && height == 480 && aspect == kKXAspect16x9)
            return 5;
        // Takes 720 by 576 at 16:9, and also any raw DV size not named above.
        return 6;
    }
    if (deskType == kKXMPEG4FileType)
        return 3;
    const int32_t byCodec = formatIdForCodecType(KXKSUtils::getMovieCodecType(movie));
    if (byCodec == 8)
        return 8;
    // A 'twnc' movie arrives here as 4 whatever its real format, so size and rate must tell the
    // four HDV formats apart. One of 1440 by 1080 at 25 frames per second fails the first three
    // tests and gives 10.
    if (byCodec == 4 || byCodec == 7 || byCodec == 9 || byCodec == 10) {
        const double rate = KXKSUtils::getMovieVideoFrameRate(movie);
        if (width == 1280 && height == 720 && sameFrameRate(rate, kKXNTSCFrameRate))
            return 4;
        if (width == 1440 && height == 1080 && sameFrameRate(rate, kKXNTSCFrameRate))
            return 7;
        if (width == 1280 && height == 720 && sameFrameRate(rate, 25.0))
            return 9;
        if (width == 1440 && height == 1080 && sameFrameRate(rate, 25.0))
            return 10;
    }
    // Also reached by movies whose codec belongs to formats 1, 2 or 3 but whose file type is
    // neither raw DV nor MPEG-4.
    return 0;
}
