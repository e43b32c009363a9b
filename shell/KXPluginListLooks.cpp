#include "shell/KXPluginListLooks.h"

#include "shell/KXImageUtil.h"

namespace {

constexpr float kSoundFXFontSize = 10;

// The named-image cache keeps every image it has loaded for the life of the
// program, so the icons are handed out as plain pointers.
LMImage* cachedIcon(const char* name) { return KXImageUtil::imageNamed(name).get(); }

} // namespace

LMImage* KXPluginListLooks::transitionBeforeIcon() { return cachedIcon("trans_icon-in"); }

LMImage* KXPluginListLooks::transitionBetweenIcon() { return cachedIcon("trans_icon-cross"); }

LMImage* KXPluginListLooks::transitionAfterIcon() { return cachedIcon("trans_icon-out"); }

LMImage* KXPluginListLooks::transitionIconForKind(uint8_t kind)
{
    switch (kind) {
    case 102: return transitionBeforeIcon();
    case 103: return transitionBetweenIcon();
    case 104: return transitionAfterIcon();
    default: return nullptr;
    }
}

LMFont* KXPluginListLooks::soundFXRegularFont()
{
    static const LMRef<LMFont> font = LMFont::systemFontOfSize(kSoundFXFontSize);
    return font.get();
}

LMFont* KXPluginListLooks::soundFXBoldFont()
{
    static const LMRef<LMFont> font = LMFontManager::sharedFontManager().convertFont(soundFXRegularFont(), LMBoldFontMask);
    return font.get();
}
