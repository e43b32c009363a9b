#pragma once
// Time-code texts, font family numbers by PostScript name, conversions
// between the toolbox's 16-bit colours and colour components, and the
// host-version test, and the quiet hook for core failures. Class operations
// only.
#include "core/RKException.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

class LMMenuItem;
#include <string_view>

// A device-RGB colour, components 0 to 1.
struct KXDeviceRGBColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 1;
};

class KXMiscUtils {
public:
    KXMiscUtils() = delete;

    // Time-code flags.
    static constexpr int32_t kTimeCodeShortUnderOneMinute = 0x20; // S:FF below one minute
    static constexpr int32_t kTimeCodeCountStartedFrame = 0x10;  // a started frame counts whole

    // At the current video format's frame rate: H:MM:SS:FF from one hour on,
    // M:SS:FF below.
    static LMRef<LMString> framesToTimeCode(int32_t frames, int32_t timeCodeFlags);
    // The family number of the font with that PostScript name; 0 when no
    // installed font has it.
    static int16_t fontIDFromPostScriptName(std::string_view name);
    // Each 16-bit component divided by 65534, so that 65534 is full and the
    // conversion back is exact.
    static KXDeviceRGBColor colorFromRGBColor(RGBColor color);
    static void rgbColor(RGBColor* out, KXDeviceRGBColor color);
    // Whether the host is version 10.4 or later.
    static bool systemIsAtLeastBrisca();
    // Sets the item's title to a length-prefixed string (UTF-8, or the old
    // 8-bit encoding when it is not); an absent string or item changes
    // nothing.
    static void setMenuItem(LMMenuItem* item, const unsigned char* title);
    // The interface layer's hook for a core failure that needs no alert; it
    // reads nothing of the record.
    static void handleRKException(RKException exception);
};
