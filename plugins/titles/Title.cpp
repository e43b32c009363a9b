// The base of the title styles and the routines several families share.
#include "plugins/titles/Title.h"

#include "platform/gfx/CopyBits.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMString.h"
#include "support/EnumeratedStrings.h"
#include "support/GWorldCopies.h"
#include "support/SupportColors.h"

#include <algorithm>
#include <cstring>

// Index 0 fails the index >= 1 test in the other overload, so this form reports success and leaves
// the group name alone.
std::int32_t Title::EffectGetInfo(_PluginParams* params) { return EffectGetInfo(0, params); }

std::int32_t Title::EffectGetInfo(short index, _PluginParams* params)
{
    // An index without a name leaves the group name as it was.
    const LMRef<LMString> bundle = LMString::stringWithUTF8String(kTitlesBundleIdentifier);
    // Style indices start at 1 but the enumerated strings at 0, so style 3 takes string 2. Without
    // the test, index 0 would wrap to a huge unsigned value in the cast.
    if (index >= 1)
        CopyStringFromEnumeration(params->groupName, gGroupNameKey, static_cast<std::uint32_t>(index - 1),
                                  bundle.get());
    return kRKPluginResultSuccess;
}

std::int32_t Title::MakeEffectPlaceHolder(_PluginParams* params)
{
    TitleSetDestination(params);
    // EraseRect fills with the port's background colour, so black is set just for the fill. White
    // goes back at once because CopyBits tints what it copies by the background colour.
    RGBBackColor(&gRGBBlackTV);
    const Rect bounds{params->destRect.top, params->destRect.left, params->destRect.bottom, params->destRect.right};
    EraseRect(&bounds);
    RGBBackColor(&gRGBWhite);
    // The steps run on a copy, so the caller's block keeps what it had; the
    // copy starts without private state, so that its end frees only what
    // its own begin made.
    _PluginParams copy;
    // The copy is flat: destWorld, procs and refCon still point at the caller's objects, so the
    // steps draw into the caller's world through the caller's host table.
    std::memcpy(&copy, params, sizeof copy);
    copy.frameOffset = copy.placeHolderFrame;
    copy.privateData = nullptr;
    copy.message = kRKPluginMessageBegin;
    // A failed begin ends the work here, with neither drive nor end called. After a good begin,
    // end runs whatever drive returned, and the results of both are dropped.
    if (const std::int32_t result = EffectBegin(&copy))
        return result;
    copy.message = kRKPluginMessageDrive;
    EffectDrive(&copy);
    copy.message = kRKPluginMessageEnd;
    EffectEnd(&copy);
    return kRKPluginResultSuccess;
}

TitleSettings::TitleSettings(_PluginParams* params) : mParams(params)
{
    mStatus = params->procs->getTitleInfo(params->refCon, &mInfo);
    // Clearing the pointer after a failure makes the bool test false and keeps release() from
    // handing back a record that was never obtained.
    if (mStatus)
        mInfo = nullptr;
}

TitleSettings::~TitleSettings() { release(); }

bool TitleSettings::hasFirstPair() const
{
    // hasPair() must come first, as it proves that pairs is not null and has an entry 0 to read.
    return hasPair() && (mInfo->pairs[0].title || mInfo->pairs[0].subTitle);
}

std::int32_t TitleSettings::release()
{
    if (!mInfo)
        return kRKPluginResultSuccess;
    // The member is cleared before the host is called, so a second release, the destructor's
    // included, finds null and returns success. The record goes back exactly once even after an
    // explicit release().
    _RKPluginTitleInfo* info = mInfo;
    mInfo = nullptr;
    return mParams->procs->releaseTitleInfo(mParams->refCon, info);
}

void TitleSetDestination(const _PluginParams* params) { SetGWorld(static_cast<GWorldPtr>(params->destWorld), nullptr); }

std::int32_t TitleCopySourceFrame(_PluginParams* params, const RGBColor& foreColor)
{
    void* world = nullptr;
    std::int16_t level = 0;
    RKPluginFrameRef frame = nullptr;
    const std::int16_t width = TitleWidthOf(params), height = TitleHeightOf(params);
    // The frame number is counted from the clip's start: startFrame 100 with frameOffset 12
    // fetches frame 112. If this fails there is no frame to put or release, so the result is
    // returned directly.
    if (const std::int32_t result = params->procs->getFrame(params->refCon, params->startFrame + params->frameOffset,
                                                             &world, width, height, 1, &level, &frame))
        return result;
    if (world && params->destWorld) {
        CGrafPtr savedPort = nullptr;
        GDHandle savedDevice = nullptr;
        // The caller's port and device are saved here and restored after the copy, so this routine
        // does not change where later drawing goes.
        GetGWorld(&savedPort, &savedDevice);
        TitleSetDestination(params);
        // CopyBits colours its result by the port's foreground and background. Black on white
        // copies the pixels unchanged, while another foreColor tints the clip.
        RGBForeColor(&foreColor);
        RGBBackColor(&gRGBWhite);
        auto* source = static_cast<GWorldPtr>(world);
        Rect from{};
        GetPortBounds(source, &from);
        const Rect to{params->destRect.top, params->destRect.left, params->destRect.bottom, params->destRect.right};
        CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(static_cast<GWorldPtr>(params->destWorld)),
                 &from, &to, srcCopy, nullptr);
        SetGWorld(savedPort, savedDevice);
    }
    // A preview skips putFrame and only releases. When rendering, a level of 255 is passed on as
    // 256 and other levels go through as they came.
    if (!params->preview)
        if (const std::int32_t result = params->procs->putFrame(params->refCon, frame, level == 255 ? 256 : level)) {
            // The frame is still released when putting it fails, and the put's error is returned
            // rather than the release's result.
            params->procs->releaseFrame(params->refCon, frame);
            return result;
        }
    return params->procs->releaseFrame(params->refCon, frame);
}

void TitleOverBlackHook(const _PluginParams* params, const RKPluginColor& fore, void* otherWorld)
{
    const Rect bounds{params->destRect.top, params->destRect.left, params->destRect.bottom, params->destRect.right};
    auto* world = static_cast<GWorldPtr>(params->destWorld);
    auto* other = static_cast<GWorldPtr>(otherWorld);
    // Channels are 16 bits wide, so only the high byte is compared: 0xE8FF still counts as too
    // dark and 0xE900 is the first value to pass. One darker channel is enough to choose the
    // fading blur.
    if ((fore.red >> 8) > 0xE8 && (fore.green >> 8) > 0xE8 && (fore.blue >> 8) > 0xE8)
        ApplyTitleBlur(world, other, bounds);
    else
        ApplyTitleBlurFade(world, other, bounds);
}

float TitleWidth(const _PluginParams* params, const unsigned char* text, float size)
{
    return params->procs->textWidthInFont(text, size);
}

float TitleFitSize(const _PluginParams* params, const unsigned char* text, float base, float available,
                   TitleFit kind, int maxRounds)
{
    float measured = TitleWidth(params, text, base);
    // Text that already fits keeps its base size and is never enlarged. The negated test also
    // sends a width that is not a number this way.
    if (!(measured > available))
        return base;
    if (kind == TitleFit::OneStep)
        return std::max(0.0f, base * available / measured);
    float size = base;
    // A text that never fits (a frame narrower than its margins) stops
    // shrinking at nothing rather than going round for ever.
    for (int round = 0; round < maxRounds && measured > available && size > 0.0f; ++round) {
        // With base 48, a measured width of 600 and 500 available, the first round gives 48 * 500
        // / 600 - 0.5 = 39.5, where a one-step fit gives 40. The text is then measured again at
        // the new size.
        size = std::max(0.0f, base * (available / measured) - 0.5f);
        measured = TitleWidth(params, text, size);
    }
    return size;
}

std::int32_t TitleDraw(const _PluginParams* params, const unsigned char* text, float size, float x, float y,
                       float shadow, const RKPluginColor& color, int opacity, int mode,
                       const RKPluginColor* shadowColor)
{
    return params->procs->drawText(text, mode, &color, static_cast<std::int16_t>(opacity), size, x, y, shadowColor,
                                   shadow, shadow);
}

std::int16_t TitleDurationOneTitle(float speed, float hangTime, const _PluginParams* params,
                                   const _RKPluginTitleInfo* info, std::int32_t* motion, std::int32_t* pause)
{
    if (!params || !info)
        return 0;
    const float s = speed < 0 ? info->speed : speed;
    const float h = hangTime < 0 ? info->hangTime : hangTime;
    // The cast comes before the doubling so that both fades have the same whole length: speed 0.33
    // gives 26 frames each and 52 together, not 53. With speed and hangTime at 0.5 the parts are
    // 70 and 65, 135 in all.
    const std::int32_t moving = 2 * static_cast<int>(s * 50 + 10);
    const std::int32_t still = static_cast<int>(h * 110 + 10);
    if (motion)
        *motion = moving;
    if (pause)
        *pause = still;
    return static_cast<std::int16_t>(moving + still);
}

int TitlePairOpacity(std::int32_t f, std::int32_t perPair, float speed)
{
    // This must stay the same formula as in TitleDurationOneTitle, or the fades would no longer
    // fill the moving part of the pair.
    const int fade = static_cast<int>(speed * 50 + 10);
    if (f >= perPair)
        return 0;
    if (f < fade)
        return static_cast<int>(static_cast<float>(f) / static_cast<float>(fade) * 255);
    if (perPair - f > fade)
        return 255;
    // The extra 1 brings the last frame to exactly 0. With speed 0.5 and 135 frames the fade is
    // 35: frame 99 is still 255, frame 100 gives 34 / 35 * 255 = 247 and frame 134 gives 0.
    return static_cast<int>(static_cast<float>(std::max(0, perPair - 1 - f)) / static_cast<float>(fade) * 255);
}

RKPluginColor TitleColor(const RGBColor& color) { return RKPluginColor{color.red, color.green, color.blue}; }
RGBColor TitleRGB(const RKPluginColor& color) { return RGBColor{color.red, color.green, color.blue}; }
