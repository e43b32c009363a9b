#pragma once
// The current video format and its utilities, for every subsystem. The
// factory reads the project's format identifier from the editing core
// whenever it rebuilds (on first use and on reconfigure); it also maps
// identifiers to formats, stored names and codec types, guesses the format
// that suits a movie file for an empty project, and answers which format
// changes an empty project may make.
//
// The singleton is made on first use and lives to the end of the process.
// format(), utils() and formatId() take no lock: the DV capture thread
// reads constants through the bridge (KXVideoBridge.h) while formats change
// only on the main thread, and only in empty projects.
#include "media/KXVideoFormat.h"
#include "media/KXVideoUtils.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSTypes.h"

#include <cstdint>

class KXVideoFactory : public LMObject {
public:
    static KXVideoFactory* instance();
    // The current format and utilities; nil while the core names no format.
    static KXVideoFormat* format();
    static KXVideoUtils* utils();
    static int32_t formatId();
    // Drops the format and utilities and makes them anew for the core's
    // project format.
    static void reconfigure();
    static void privateInit();
    static void privateDestroy();

    static LMRef<KXVideoFormat> initVideoFormat();
    // A new format object (each clears the frame-buffer-size cache); nil
    // for an identifier outside 1 to 10.
    static LMRef<KXVideoFormat> initVideoFormatWithId(int32_t formatId);
    static LMRef<KXVideoUtils> initVideoUtils(KXVideoFormat* format);

    // Lookups over identifiers 1 to 10; the first match decides.
    static LMRef<LMString> xmlNameForFormatId(int32_t formatId);
    static int32_t formatIdForXmlName(const LMString* name);
    static int32_t formatIdForCodecType(OSType codecType);
    static LMRef<KXVideoFormat> formatForCodecType(OSType codecType);
    static bool formatRequiresTweencode(int32_t formatId);
    // 25.0 (frame rate) and 0.0 (sizes) for an identifier without a format.
    static double frameRateForFormatId(int32_t formatId);
    static double widthForFormatId(int32_t formatId);
    static double heightForFormatId(int32_t formatId);
    // Rounded to whole numbers (ties to even), then compared.
    static bool sameFrameRate(double fr1, double fr2);

    KXVideoFormat* getFormat() const noexcept { return mFormat.get(); }
    KXVideoUtils* getUtils() const noexcept { return mUtils.get(); }
    void setFormat(KXVideoFormat* format) { mFormat = format; }
    void setUtils(KXVideoUtils* utils) { mUtils = utils; }
    void destroyFormat() { mFormat = nullptr; }

    // Whether an empty project of the current format may take the proposed
    // one; betterChoice gets a format to take instead (0: the proposed).
    bool allowEmptyProjectToSwitchFormat(int32_t proposedId, uint8_t* betterChoice) const;
    // The format that suits a movie file (0: none). file is the movie's file.
    int32_t guessFormatId(Movie movie, OSType fileType, const FLRef* file) const;
    double guessDisplayAspectRatio(Movie movie, OSType fileType, const FLRef* file) const;

    // Set-ups minus tear-downs: 0 before first use, 1 afterwards.
    static int32_t setUpCount();

private:
    KXVideoFactory() = default;

    LMRef<KXVideoFormat> mFormat;
    LMRef<KXVideoUtils> mUtils;
};
