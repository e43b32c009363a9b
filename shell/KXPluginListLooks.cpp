#include "shell/KXPluginListLooks.h"

#include "shell/KXImageUtil.h"

namespace {

constexpr float kIconSide = 14;
constexpr float kSoundFXFontSize = 10;

LMRef<LMImage> loadIcon(const char* name)
{
    LMRef<LMImage> image = KXImageUtil::imageNamed(name);
    if (image)
        image->setSize(LMMakeSize(kIconSide, kIconSide));
    return image;
}

} // namespace

LMImage* KXPluginListLooks::transitionBeforeIcon()
{
    static const LMRef<LMImage> icon = loadIcon("trans_icon-in");
    return icon.get();
}

LMImage* KXPluginListLooks::transitionBetweenIcon()
{
    static const LMRef<LMImage> icon = loadIcon("trans_icon-cross");
    return icon.get();
}

LMImage* KXPluginListLooks::transitionAfterIcon()
{
    static const LMRef<LMImage> icon = loadIcon("trans_icon-out");
    return icon.get();
}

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
