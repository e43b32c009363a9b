// One call of a plug-in's entry, the drive sequence of one frame, and the
// plug-in's information answer.
#include "effects/RKPluginCall.h"

#include "core/RKClipTiming.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKTimelineServices.h"
#include "effects/RKGraphics.h"
#include "effects/RKHostProcs.h"
#include "effects/RKPluginLists.h"
#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkRegion.h"
#include "platform/gfx/InkText.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The template of the user's choices, and the text scale of the latest call;
// both rely on plug-in calls not overlapping.
_PluginParams gRKParamsTemplate{};
// RKCallPlugin sets this before it enters the plug-in, and RKGetRenderPixelAspect reads it, so the
// answer belongs to the call that was started last.
bool gRKRenderPixelAspect = false;

void RKCopyChoiceArea(_PluginParams* to, const _PluginParams* from)
{
    // The choice area is one run of bytes between two offsets, so fields outside it, such as the
    // frame numbers and the destination, keep the target's values.
    std::memcpy(reinterpret_cast<char*>(to) + RK_PLUGIN_CHOICE_AREA_START,
                reinterpret_cast<const char*>(from) + RK_PLUGIN_CHOICE_AREA_START,
                RK_PLUGIN_CHOICE_AREA_END - RK_PLUGIN_CHOICE_AREA_START);
}

LMRef<LMString> RKStringFromField(const char* field, std::size_t size)
{
    // The length is capped at the field's size, since a field filled to its last byte has no
    // terminating zero.
    return LMMake<LMString>(std::string(field, strnlen(field, size)));
}

void RKCopySliderLabels(_RKPluginFilterSliderInfo& to, const _RKPluginFilterSliderInfo& from)
{
    // An empty label leaves the target's label as it was, while the slider's value is copied in
    // any case.
    if (from.label[0])
        std::memcpy(to.label, from.label, sizeof to.label);
    if (from.minLabel[0])
        std::memcpy(to.minLabel, from.minLabel, sizeof to.minLabel);
    if (from.maxLabel[0])
        std::memcpy(to.maxLabel, from.maxLabel, sizeof to.maxLabel);
    to.value = from.value;
}

// The place-holder frame of a missing plug-in: "Frame N" on dark grey.
void RKDrawPlaceHolderFrame(const Rect* rect, std::int32_t frameOffset)
{
    RKPushPortTextState();
    RGBColor back{};
    // EraseRect paints in the port's background colour, so the old colour is read first and put
    // back after the erase.
    GetBackColor(&back);
    const RGBColor darkGrey{0x2FFF, 0x2FFF, 0x2FFF};
    RGBBackColor(&darkGrey);
    EraseRect(rect);
    RGBBackColor(&back);
    TextSize(48);
    const std::string label = "Frame ";
    const std::string number = std::to_string(frameOffset);
    // The text calls take strings with a leading length byte: "Frame " becomes the byte 6 and its
    // six characters. The label and the number are short, so the length fits in one byte.
    auto pascal = [](const std::string& text) {
        std::string p(1, static_cast<char>(text.size()));
        return p + text;
    };
    const std::string first = pascal(label), second = pascal(number);
    const auto* a = reinterpret_cast<ConstStringPtr>(first.data());
    const auto* b = reinterpret_cast<ConstStringPtr>(second.data());
    const int width = StringWidth(a) + StringWidth(b);
    // Both strings are drawn as one centred line: in a rectangle from 0 to 640 with a text width
    // of 200, drawing starts at 320 - 100 = 220.
    const int h = (rect->left + rect->right) / 2 - width / 2;
    const int v = (rect->top + rect->bottom) / 2;
    const RGBColor black{0, 0, 0};
    const RGBColor tvWhite{0xEA00, 0xEA00, 0xEA00};
    // The black pass, two pixels right and down, must come first; the light pass then covers it
    // and leaves a shadow at the edges.
    for (int pass = 0; pass < 2; ++pass) {
        RGBForeColor(pass == 0 ? &black : &tvWhite);
        MoveTo(static_cast<std::int16_t>(h + (pass == 0 ? 2 : 0)), static_cast<std::int16_t>(v + (pass == 0 ? 2 : 0)));
        DrawString(a);
        DrawString(b);
    }
    RKPopPortTextState();
}

bool RKNoClipUnderPlayHead()
{
    // The lookup wants a place for the offset within the clip, but only whether a clip was found
    // matters here.
    int32_t offset = 0;
    return RKFindClipAtFrame(RKGetProject()->timelineClips, RKTimeline().KXGetPlayHead(), &offset) == nullptr;
}

// Carries the plug-in's private data into the block and back out around one call. After a non-zero
// result the render state keeps its earlier value, and the choices in the template stay as they
// were.
std::int32_t RKSend(RKEffectRecord* effect, _PluginParams* params, std::uint8_t message)
{
    params->privateData = effect->renderState->pluginPrivate;
    const std::int32_t result = RKCallPlugin(effect->plugin, effect, params, message);
    if (result != 0)
        return result;
    effect->renderState->pluginPrivate = params->privateData;
    // A plug-in with a file or custom button may have changed the user's choices during the call.
    // Storing them in the template hands them to blocks made later by RKNewPluginParams.
    if (effect->plugin && (effect->plugin->flags & (kRKPluginFlagFileButton | kRKPluginFlagCustomButton)))
        RKCopyChoiceArea(&gRKParamsTemplate, params);
    return 0;
}

} // namespace

_PluginParams* RKGetPluginParamsTemplate() { return &gRKParamsTemplate; }

void RKSetPickedPoint(float formatX, float formatY)
{
    const int32_t width = RKMediaLayer().KXGetVideoWidth();
    const int32_t height = RKMediaLayer().KXGetVideoHeight();
    // In a format 720 pixels wide, 360 becomes 360 * 640 / 720 = 320. A width or height of zero or
    // less leaves that coordinate unscaled, which avoids a division by zero.
    gRKParamsTemplate.pointX = width > 0 ? formatX * 640.0f / static_cast<float>(width) : formatX;
    gRKParamsTemplate.pointY = height > 0 ? formatY * 480.0f / static_cast<float>(height) : formatY;
}

_PluginParams* RKNewPluginParams()
{
    auto* params = reinterpret_cast<_PluginParams*>(RKNewPtrClear(sizeof(_PluginParams)));
    params->version = kRKPluginBlockVersion;
    params->spare60 = -1;
    params->defaultSpeed = 0.5f;
    RKCopyChoiceArea(params, &gRKParamsTemplate);
    return params;
}

void RKDisposePluginParams(_PluginParams* params)
{
    RKAssertNotNull(params, "UNKNOWN MODULE", __LINE__);
    RKDisposePtr(params);
}

std::int32_t RKCallPlugin(_PluginRec* plugin, void* refCon, _PluginParams* params, std::uint8_t message)
{
    if (!plugin || !params)
        return kRKPluginResultNoBlock;
    // The pixel shape counts only when the block is not for a preview and the plug-in has not
    // asked for unscaled text. RKDrivePlugin sets preview to 1, so its calls get the ratio 1 to 1.
    // This must be set before the entry runs, as the plug-in may ask for the ratio during the
    // call.
    gRKRenderPixelAspect = (params->flags & kRKPluginFlagUnscaledText) ? false : params->preview == 0;
    params->message = message;
    params->procs = RKGetHostProcs();
    params->refCon = refCon;
    // Bundles carry no resource files here: the plug-in's resource file
    // stays as it is, and the record says so.
    plugin->savedResFile = 0;
    plugin->openedResFile = 0;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    // The plug-in may make another port current while it draws, so the port and device are noted
    // here and put back after the entry returns.
    GetGWorld(&port, &device);
    std::int32_t result = 0;
    if (plugin->entry)
        result = plugin->entry(plugin->index, params);
    RKRestoreGWorld(port, device);
    plugin->savedResFile = 0;
    plugin->openedResFile = 0;
    return result;
}

// Makes no block of its own: the render state must already hold one. A failed RKDrivePlugin frees
// the block and sets the field to null, so a message after such a failure stops at the assertion.
std::int32_t RKSendPluginMessage(RKEffectRecord* effect, std::uint8_t message)
{
    RKAssertNotNull(effect, "UNKNOWN MODULE", __LINE__);
    RKAssertNotNull(effect->renderState, "UNKNOWN MODULE", __LINE__);
    RKAssertNotNull(effect->renderState->params, "UNKNOWN MODULE", __LINE__);
    return RKSend(effect, effect->renderState->params, message);
}

std::int32_t RKDrivePlugin(RKEffectRecord* effect, GWorldPtr world, const Rect* rect, std::int32_t frameOffset,
                           std::int32_t frameCount, std::uint8_t message)
{
    // This comes before the argument check, so such an effect may be driven without a world,
    // rectangle or render state.
    if (effect && effect->plugin && RKIsPluginLoaded(effect->plugin))
        return 0; // the built-in speed effect draws nothing here
    if (!effect || !effect->renderState || !world || !rect)
        RKThrowArgumentFailure();
    // Offsets count from zero: with 30 frames, 29 is the last one drawn and 30 gets this answer
    // without a call to the plug-in.
    if (frameOffset >= frameCount)
        return kRKPluginResultNoClip;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    if (!effect->plugin) {
        RKSwitchGWorld(world, nullptr);
        RKDrawPlaceHolderFrame(rect, frameOffset);
        RKRestoreGWorld(port, device);
        return 0;
    }
    RKEffectRenderState* state = effect->renderState;
    // Declared outside the try block with the result, because the handler needs both: a null
    // region tells it that no clip was saved yet, and the result tells it which failures to answer
    // instead of throwing.
    RgnHandle savedClip = nullptr;
    std::int32_t result = 0;
    try {
        // The block is made for the first frame and reused for later ones, so what the plug-in
        // leaves in it lasts until a failure frees it.
        if (!state->params)
            state->params = RKNewPluginParams();
        _PluginParams* params = state->params;
        params->frameOffset = frameOffset;
        params->frameCount = frameCount;
        params->destWorld = world;
        params->preview = 1;
        params->destRect = RKPluginRect{rect->top, rect->left, rect->bottom, rect->right};
        RKSwitchGWorld(world, nullptr);
        savedClip = NewRgn();
        GetClip(savedClip);
        RgnHandle clip = NewRgn();
        RectRgn(clip, rect);
        // Drawing is limited to the overlap of the frame's rectangle and the clip already set, so
        // the plug-in cannot gain area that the world's own clip excluded.
        SectRgn(clip, savedClip, clip);
        SetClip(clip);
        DisposeRgn(clip);
        RKPushPortTextState();
        bool erase = false;
        if (effect->titleInfo) {
            // The mark is set here and not cleared again, so a title once drawn with no clip under
            // the play head goes on being drawn over black by this function.
            if (RKNoClipUnderPlayHead())
                effect->titleInfo->overBlack = 1;
            erase = effect->titleInfo->overBlack ||
                    (effect->plugin->programmerName && effect->plugin->programmerName->utf8() == "Title ClipVideo");
        }
        // Transitions and camera mode also start from black, so nothing left in the world from an
        // earlier frame shows through.
        if (!erase && (effect->transitionInfo || RKIsCameraMode()))
            erase = true;
        if (erase) {
            RGBColor back{};
            GetBackColor(&back);
            const RGBColor black{0, 0, 0};
            RGBBackColor(&black);
            EraseRect(rect);
            RGBBackColor(&back);
        }
        // Only the low byte of each answer is judged: 0x0104 counts as 4, and 0x0100 counts as
        // success.
        std::int32_t begin = 0, drive = 0, end = 0;
        if (message == kRKPluginMessageBeginDriveEnd) {
            begin = RKSend(effect, params, kRKPluginMessageBegin) & 0xFF;
            if (begin == 0) {
                drive = RKSend(effect, params, kRKPluginMessageDrive) & 0xFF;
                if (drive == 0)
                    end = RKSend(effect, params, kRKPluginMessageEnd) & 0xFF;
            } else {
                end = RKSend(effect, params, kRKPluginMessageEnd) & 0xFF;
            }
        } else {
            end = RKSend(effect, params, message) & 0xFF;
        }
        // The clip and text state go back before the result is judged, so the success path and the
        // throw below both leave them in order.
        SetClip(savedClip);
        RKPopPortTextState();
        // The end call's failure wins, then the drive's, then the begin's: a begin that answers 4
        // followed by an end that answers 0 gives 4.
        result = end ? end : drive ? drive : begin;
        if (result == 0) {
            DisposeRgn(savedClip);
            RKRestoreGWorld(port, device);
            return 0;
        }
        // Thrown inside the try block on purpose of the cleanup below: codes 7 and 9 pass this way
        // too, and the handler then returns them from result.
        RKThrowFailure(result == kRKPluginResultOutOfMemory ? kRKAllocationFailure : kRKBadArgumentFailure, result,
                       nullptr);
    } catch (const RKException& failure) {
        // The saved clip belongs to the world's port, so it must be set while that port is still
        // current, before the caller's port comes back.
        if (savedClip) {
            SetClip(savedClip);
            DisposeRgn(savedClip);
        }
        RKRestoreGWorld(port, device);
        // The next drive starts with a new block. The plug-in's private data is kept in the render
        // state, not in the block, so it survives this.
        if (state->params) {
            RKDisposePluginParams(state->params);
            state->params = nullptr;
        }
        if (result == kRKPluginResultNoClip || result == kRKPluginResultStillRendering)
            return result;
        throw;
    }
    return result;
}

std::int32_t RKGetPluginInfo(_PluginRec* plugin, _RKAppPluginInfo* info)
{
    if (!plugin)
        return kRKPluginResultFailed;
    if (!info)
        RKThrowArgumentFailure();
    _PluginParams* params = RKNewPluginParams();
    // The block goes on every way out, a failure of the call included.
    struct ParamsHolder {
        _PluginParams* params;
        ~ParamsHolder() { RKDisposePluginParams(params); }
    } holder{params};
    params->frameOffset = 0;
    params->frameCount = 0;
    params->startFrame = RKTimeline().KXGetPlayHead();
    // The order is top, left, bottom, right: a 720 by 480 format gives 0, 0, 480, 720.
    params->destRect = RKPluginRect{0, 0, static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight()),
                                    static_cast<std::int16_t>(RKMediaLayer().KXGetVideoWidth())};
    *info = _RKAppPluginInfo{};
    info->groupName = LMMake<LMString>("");
    const std::int32_t result = RKCallPlugin(plugin, nullptr, params, kRKPluginMessageGetInfo);
    // On any other result the caller gets a cleared record with an empty group name and must look
    // at the result before using it.
    if (result == 0) {
        const _PluginParams& p = *params;
        info->kind = p.kind;
        info->flags = p.flags;
        info->duration = p.duration;
        info->beforeFrames = p.beforeFrames;
        info->afterFrames = p.afterFrames;
        info->overlapsNeighbours = p.overlapsNeighbours;
        info->minDuration = p.minDuration;
        info->maxDuration = p.maxDuration;
        info->placeHolderFrame = p.placeHolderFrame;
        info->spare1420 = p.spare1420;
        plugin->defaultPoint[0] = p.defaultPointX;
        plugin->defaultPoint[1] = p.defaultPointY;
        if (p.groupName[0])
            info->groupName = RKStringFromField(p.groupName, sizeof p.groupName);
        // The record's kind decides here, not the one just answered. RKInsertPlugin stores the
        // kind after its own question, so the kind-specific fields are for questions asked once
        // the plug-in is listed.
        switch (plugin->kind) {
        case kRKPluginKindTitle:
            info->defaultDirection = p.defaultDirection;
            info->textMode = p.textMode;
            info->minPause = p.minPause;
            info->maxPause = p.maxPause;
            info->defaultSpeed = p.defaultSpeed;
            info->defaultColor = p.defaultColor;
            info->spare59 = p.spare59;
            info->spare60 = p.spare60;
            // A negative count means no answer and leaves the record's default. The pause below
            // also needs the plug-in's pause flag.
            if (p.titleFrames >= 0)
                info->titleFrames = p.titleFrames;
            if (p.pauseFrames >= 0 && (p.flags & kRKPluginFlagPause))
                info->pauseFrames = p.pauseFrames;
            RKCopySliderLabels(info->titleSliders[0], p.titleSlider);
            break;
        case kRKPluginKindTransitionAtStart:
        case kRKPluginKindTransitionBetween:
        case kRKPluginKindTransitionAtEnd:
            info->defaultDirection = p.defaultDirection;
            break;
        case kRKPluginKindEffect:
            for (int i = 0; i < 3; ++i)
                RKCopySliderLabels(info->sliders[i], p.sliders[i]);
            break;
        default:
            break;
        }
        info->defaultPointX = p.defaultPointX;
        info->defaultPointY = p.defaultPointY;
        info->pointX = p.pointX;
        info->pointY = p.pointY;
        info->spare1440 = p.spare1440;
        info->fileTypes = p.fileTypes;
        // The size is that of the target, so the block's field must be at least as large.
        std::memcpy(info->file, p.fileSpec, sizeof info->file);
        if (p.customButtonTitle[0])
            info->customButtonTitle = RKStringFromField(p.customButtonTitle, sizeof p.customButtonTitle);
    }
    return result;
}

void RKGetRenderPixelAspect(std::int16_t* numerator, std::int16_t* denominator)
{
    if (!numerator || !denominator)
        RKThrowArgumentFailure();
    // The ratio is height over width: pixels 10 wide and 11 high answer 11 and 10. Otherwise the
    // answer is 1 and 1, which leaves text unscaled.
    if (gRKRenderPixelAspect) {
        *numerator = RKMediaLayer().getPixelHeight();
        *denominator = RKMediaLayer().getPixelWidth();
    } else {
        *numerator = 1;
        *denominator = 1;
    }
}
