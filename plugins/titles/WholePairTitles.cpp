/*
 * Answers the host's request for information and draws single frames for titles that show a title
 * and its subtitle together. The base class runs both jobs from start to finish and calls virtual
 * hooks where the styles differ: timing, choice of pair and the positions of the two lines. For a
 * frame, the pair is chosen first, then both text sizes, then default positions, which the hooks
 * move before anything is drawn. The centred hooks read font metrics from the current QuickDraw
 * port, so they depend on the port that the drive step has made current.
 */
#include "plugins/titles/WholePairTitles.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"
#include "plugins/titles/TitleText.h"
#include "support/GWorldCopies.h"
#include "support/SupportColors.h"

#include <algorithm>

// Fills the block with the timing of one pair, then lets UpdateParams change it. afterFrames comes
// last because CenteredMultiple multiplies the duration in that hook, while placeHolderFrame is
// taken before it: with three pairs of 30 frames the duration ends at 90 and the placeholder stays
// at 15, the middle of the first pair.
std::int32_t NonFrameTitle::EffectGetInfo(short index, _PluginParams* params)
{
    Title::EffectGetInfo(index, params);
    TitleSettings settings(params);
    if (settings.status())
        return settings.status();
    if (!settings.hasPair())
        return kRKPluginResultNoBlock;
    params->kind = kRKPluginKindTitle;
    params->textMode = 2;
    params->duration = ComputeDurationOneTitle(settings->speed, settings->hangTime, params, settings.get(),
                                               &params->titleFrames, &params->pauseFrames);
    params->placeHolderFrame = params->duration / 2;
    params->minDuration = 20;
    params->maxDuration = 120;
    params->spare62 = 48;
    params->defaultSpeed = 0.5f;
    params->defaultColor = TitleColor(gRGBWhiteTV);
    UpdateParams(settings.get(), params);
    params->afterFrames = 0;
    params->beforeFrames = 0;
    if (!settings->overBlack)
        params->afterFrames = params->duration;
    return settings.release();
}

void NonFrameTitle::UpdateParams(const _RKPluginTitleInfo*, _PluginParams*) {}

std::int16_t NonFrameTitle::ComputeDurationOneTitle(float speed, float hangTime, _PluginParams* params,
                                                    const _RKPluginTitleInfo* info, std::int32_t* motionFrames,
                                                    std::int32_t* pauseFrames)
{
    return TitleDurationOneTitle(speed, hangTime, params, info, motionFrames, pauseFrames);
}

double NonFrameTitle::AdjustSubtitleY(std::int32_t, double subtitleY, double, Rect, _PluginParams*) { return subtitleY; }
void NonFrameTitle::IncrementPairIndex(std::int32_t*, std::int16_t, std::int16_t*) {}
void NonFrameTitle::AdjustTitles(_PluginParams*, const _RKPluginTitleInfo*, double*, double*, double*, double*, float,
                                 float, Rect, Rect, float)
{
}

// Fits in units divided by TitleScale and multiplies the scale back in at the end. A fontSizeScale
// of 1 asks for 18 * 3 = 54; of a width of 640, 512 is usable with tvSafe on and 628 without.
// TextFont changes the port that is current at the call.
float NonFrameTitle::ComputeTextSize(_PluginParams* params, const _RKPluginTitleInfo* info, const unsigned char* text)
{
    TextFont(info->fontID);
    const std::int16_t width = TitleWidthOf(params);
    const float scale = TitleScale(params);
    const float base = static_cast<std::int16_t>(18 * (2.5f * info->fontSizeScale + 0.5f));
    const int usable = info->tvSafe ? width - 2 * static_cast<std::int16_t>(width / 10) : width - 12;
    const float available = static_cast<std::int16_t>(static_cast<float>(usable) / scale);
    return std::min(TitleFitSize(params, text, base, available, TitleFit::Rounds, 5) * scale, 150.0f);
}

std::int32_t NonFrameTitle::EffectDrive(_PluginParams* params)
{
    TitleSettings settings(params);
    if (!settings.hasFirstPair())
        return kRKPluginResultNoBlock;
    // Drifting reads a negative speed as a request for the settings' own value.
    const std::int16_t perPair = ComputeDurationOneTitle(-1, -1, params, settings.get(), nullptr, nullptr);
    std::int32_t f = params->frameOffset;
    std::int16_t pair = 0;
    // From here f counts from the start of the chosen pair, so the fade starts again with each
    // pair, while params->frameOffset still counts from the start of the whole title.
    IncrementPairIndex(&f, perPair, &pair);
    if (pair >= settings->pairCount)
        return kRKPluginResultNoBlock;

    TitlePString title, subtitle;
    TitlePStringFromC(title, settings->pairs[pair].title);
    TitlePStringFromC(subtitle, settings->pairs[pair].subTitle);
    const std::int16_t height = TitleHeightOf(params), width = TitleWidthOf(params);
    const float scale = static_cast<float>(height) / 480.0f;
    const Rect b = TitleBounds(params);

    float s1 = ComputeTextSize(params, settings.get(), title);
    const float s2 = ComputeTextSize(params, settings.get(), subtitle);
    // Ties the title to a subtitle that had to shrink: fits of 60 and 40 give a title of 48 and a
    // subtitle of 38.4, which stays within the subtitle's own fit.
    if (s1 > s2)
        s1 = 1.2f * s2;
    const float subtitleSize = 0.8f * s1;
    RKPluginRect titleBounds{}, subtitleBounds{};
    // Both lines are measured before the port is switched, so these early returns have no port to
    // restore.
    if (const std::int32_t result = params->procs->measureText(&titleBounds, title, s1, 0, 0, 2, 2))
        return result;
    const float subtitleShadow = GetSubtitleShadow();
    if (const std::int32_t result = params->procs->measureText(&subtitleBounds, subtitle, subtitleSize, 0, 0,
                                                                subtitleShadow, subtitleShadow))
        return result;

    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    TitleSetDestination(params);
    // ComputeTextSize chose the font while another port could be current, so it is chosen again
    // for the destination; GetFontInfo in the Centered hooks reads from this port.
    TextFont(settings->fontID);
    TextSize(static_cast<std::int16_t>(s1));

    double titleX = b.left + width * 0.5 - TitleWidth(params, title, s1) * 0.5;
    double titleY = b.top + height / 2;
    double subtitleX = b.left + width / 2 - TitleWidth(params, subtitle, subtitleSize) * 0.5;
    // A title of size 40 in a frame of 480 lines puts the subtitle at 240 + 30 = 270, before the
    // hooks.
    double subtitleY = b.top + height * 0.5 + 0.75 * s1;
    const Rect tb{titleBounds.top, titleBounds.left, titleBounds.bottom, titleBounds.right};
    const Rect sb{subtitleBounds.top, subtitleBounds.left, subtitleBounds.bottom, subtitleBounds.right};
    subtitleY = AdjustSubtitleY(height, subtitleY, titleY, sb, params);
    const int opacity = TitlePairOpacity(f, perPair, settings->speed);
    AdjustTitles(params, settings.get(), &titleX, &titleY, &subtitleX, &subtitleY, scale, settings->speed, tb, sb,
                 s1);

    std::int32_t result = kRKPluginResultSuccess;
    if (!settings->overBlack)
        result = TitleCopySourceFrame(params, gRGBBlackTV);
    // Each step runs only while result is still success, and every path from here on reaches
    // SetGWorld, so the caller's port comes back even when a draw fails.
    if (!result && !TitlePStringEmpty(title))
        result = TitleDraw(params, title, s1, static_cast<float>(titleX), static_cast<float>(titleY), 2.0f,
                           settings->fore, opacity, 4, &settings->back);
    if (!result && !TitlePStringEmpty(subtitle))
        result = TitleDraw(params, subtitle, subtitleSize, static_cast<float>(subtitleX), static_cast<float>(subtitleY),
                           2.0f, settings->fore, opacity, 4, &settings->back);
    if (!result && settings->overBlack)
        ApplyTitleBlurFade(static_cast<GWorldPtr>(params->destWorld), nullptr, b);
    if (!result)
        result = settings.release();
    SetGWorld(savedPort, savedDevice);
    return result;
}

void Centered::UpdateParams(const _RKPluginTitleInfo*, _PluginParams* params)
{
    params->minPause = 10;
    params->maxPause = 120;
    params->flags = 0x43C;
    // Minus one stands for no picked point; AdjustTitles leaves the lines alone unless both
    // coordinates are above it.
    params->defaultPointX = -1.0f;
    params->defaultPointY = -1.0f;
}

// Ignores the default position and places the subtitle its own height below the middle, unless its
// ascent would reach into the title's descent. With the title at 240, ascent 36 and descent 10, a
// height of 50 gives 290 and stands; a height of 20 gives 260, whose top of 224 is above 250, so
// the result is 250 + 20 = 270.
double Centered::AdjustSubtitleY(std::int32_t height, double, double titleY, Rect subtitleBounds,
                                 _PluginParams* params)
{
    FontInfo font{};
    GetFontInfo(&font);
    const int h = subtitleBounds.bottom - subtitleBounds.top;
    const int candidate = params->destRect.top + height / 2 + h;
    if (candidate - font.ascent < titleY + font.descent)
        return static_cast<int>(titleY + font.descent + std::min<int>(h, font.ascent));
    return candidate;
}

// Moves both lines vertically to the picked point and keeps the distance between them. pointX only
// helps to decide whether a point was picked; the lines stay centred across.
void Centered::AdjustTitles(_PluginParams* params, const _RKPluginTitleInfo*, double*, double* titleY, double*,
                            double* subtitleY, float scale, float, Rect titleBounds, Rect, float)
{
    if (!(params->pointX > -1 && params->pointY > -1))
        return;
    FontInfo font{};
    GetFontInfo(&font);
    const double d = *subtitleY - *titleY;
    const double y = scale * params->pointY;
    // The limits keep the title's height free above and the subtitle's descent free below. At 960
    // lines the scale is 2, so a pointY of 470 asks for 940; with a distance of 40 and a descent
    // of 10 the title stops at 910.
    const double low = titleBounds.bottom - titleBounds.top;
    const double high = TitleHeightOf(params) - (d + font.descent);
    *titleY = y < low ? low : (y > high ? high : y);
    *subtitleY = *titleY + d;
}

void CenteredMultiple::UpdateParams(const _RKPluginTitleInfo* info, _PluginParams* params)
{
    // Runs first because it writes the pause limits for one pair, which are replaced below.
    Centered::UpdateParams(info, params);
    const std::int32_t n = info->pairCount;
    params->textMode = 3;
    params->duration *= n;
    params->titleFrames *= n;
    params->pauseFrames *= n;
    params->minDuration = 20 * n;
    params->maxDuration = 120 * n;
    params->minPause = 10 * n;
    params->maxPause = 120 * n;
}

void CenteredMultiple::IncrementPairIndex(std::int32_t* frame, std::int16_t framesPerPair, std::int16_t* pairIndex)
{
    // A length of zero or less would keep the loop below from ever ending.
    if (framesPerPair <= 0)
        return;
    // The frame equal to the length still belongs to the earlier pair: with 30 frames a pair, 30
    // stays in the first and 31 becomes frame 1 of the second.
    while (*frame > framesPerPair) {
        *frame -= framesPerPair;
        ++*pairIndex;
    }
}

void Drifting::UpdateParams(const _RKPluginTitleInfo*, _PluginParams* params)
{
    params->flags = 0x1F;
    params->defaultDirection = kTitleDirLeft;
}

// Takes no account of the hang time and leaves both frame counts unwritten. The result is even:
// speed 0 gives 20, 0.5 gives 70 and 1 gives 120, the ends matching the limits set in
// EffectGetInfo.
std::int16_t Drifting::ComputeDurationOneTitle(float speed, float, _PluginParams* params,
                                               const _RKPluginTitleInfo* info, std::int32_t*, std::int32_t*)
{
    if (!params || !info)
        return 0;
    const float s = speed < 0 ? info->speed : speed;
    return static_cast<std::int16_t>(static_cast<std::int16_t>(static_cast<int>(s * 50 + 10)) * 2);
}

// Offsets the lines in opposite directions by the distance still to go, which reaches zero when
// frameOffset equals frameCount. At speed 0.5, scale 1 and 70 frames, whole is 23 and side is 4;
// at frame 35 done is 11, so with kTitleDirLeft the title stands 12 left of its place and the
// subtitle 12 right.
void Drifting::AdjustTitles(_PluginParams* params, const _RKPluginTitleInfo* info, double* titleX, double* titleY,
                            double* subtitleX, double* subtitleY, float scale, float speed, Rect, Rect, float)
{
    const float a = speed * 4 + 1, b = speed * 8 + 1;
    const int whole = static_cast<int>(static_cast<float>(params->frameCount) / a * scale);
    const int side = static_cast<int>(static_cast<float>(whole) / b);
    const int done = static_cast<int>(static_cast<float>(params->frameOffset) / a * scale);
    switch (info->dir) {
    // Going up or down, the sideways offset starts at side but shrinks by done as well, so it
    // changes sign once done passes side and the lines cross.
    case kTitleDirUp:
        *titleX -= side - done;
        *subtitleX += side - done;
        *titleY += whole - done;
        *subtitleY -= whole - done;
        break;
    case kTitleDirDown:
        *titleX -= side - done;
        *subtitleX += side - done;
        *titleY -= whole - done;
        *subtitleY += whole - done;
        break;
    case kTitleDirLeft:
        *titleX -= whole - done;
        *subtitleX += whole - done;
        break;
    case kTitleDirRight:
        *titleX += whole - done;
        *subtitleX -= whole - done;
        break;
    default:
        break;
    }
}
