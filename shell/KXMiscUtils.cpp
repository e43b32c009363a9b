#include "shell/KXMiscUtils.h"

#include "shell/KXNeighbourServices.h"
#include "shell/StringUtil.h"
#include "platform/loom/views/LMMenu.h"

#include "platform/flint/FLMachine.h"
#include "platform/gfx/InkText.h"
#include "platform/gfx/TextLayout.h"

#include <algorithm>
#include <string>

namespace {

// The host version as the toolbox reports it; 0 until a query succeeds.
int32_t gHostSystemVersion = 0;

uint16_t toRGBComponent(float component)
{
    float scaled = std::clamp(component, 0.0f, 1.0f) * 65534.0f;
    return static_cast<uint16_t>(scaled);
}

} // namespace

LMRef<LMString> KXMiscUtils::framesToTimeCode(int32_t frames, int32_t timeCodeFlags)
{
    return LMString::string(KXNeighbours().framesToTimecode(frames, timeCodeFlags));
}

int16_t KXMiscUtils::fontIDFromPostScriptName(std::string_view name)
{
    if (name.empty())
        return 0;
    // A PostScript name is the family name, then "-" and the style
    // ("Helvetica-Bold"); families here are found by their family names.
    std::string family(name);
    if (!TextFontExists(family)) {
        std::size_t dash = family.find('-');
        if (dash == std::string::npos)
            return 0;
        family.resize(dash);
        if (family.empty() || !TextFontExists(family))
            return 0;
    }
    return FontNumberForFamily(family);
}

KXDeviceRGBColor KXMiscUtils::colorFromRGBColor(RGBColor color)
{
    return KXDeviceRGBColor{color.red / 65534.0f, color.green / 65534.0f, color.blue / 65534.0f, 1.0f};
}

void KXMiscUtils::rgbColor(RGBColor* out, KXDeviceRGBColor color)
{
    if (!out)
        return;
    out->red = toRGBComponent(color.red);
    out->green = toRGBComponent(color.green);
    out->blue = toRGBComponent(color.blue);
}

bool KXMiscUtils::systemIsAtLeastBrisca()
{
    if (gHostSystemVersion == 0) {
        int32_t version = 0;
        if (Gestalt(gestaltSystemVersion, &version) == noErr)
            gHostSystemVersion = version;
    }
    return gHostSystemVersion > 0x103F;
}

void KXMiscUtils::setMenuItem(LMMenuItem* item, const unsigned char* title)
{
    if (!item || !title)
        return;
    // The caller's string stays as it was: the text is read from a copy.
    std::string text(reinterpret_cast<const char*>(title + 1), title[0]);
    item->setTitle(StringUtil::stringWithCString(text.c_str(), "")->utf8());
}

void KXMiscUtils::handleRKException(RKException)
{
}
