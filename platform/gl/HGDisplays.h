#pragma once
// The active displays and the OpenGL renderers behind them, as the
// capability checks before OpenGL rendering see them. Displays are the
// lit outputs of the X server named by DISPLAY (one per CRTC in use, from
// RandR; one per X screen where RandR is missing). With no X server there
// are no displays, and every query fails.
//
// A display's OpenGL mask has one bit: its position in the active list.
// Renderer information comes from GLX's renderer query (Mesa); each
// display has the one renderer of its X screen.

#include <cstdint>
#include <memory>
#include <vector>

using HGDisplayID = std::uint32_t;
using HGOpenGLDisplayMask = std::uint32_t;
using HGError = std::int32_t;

enum : HGError {
    kHGErrorSuccess = 0,
    kHGErrorFailure = 1000,       // no X server, or it refused the request
    kHGErrorIllegalArgument = 1001,
};

// At most maxDisplays IDs of the active displays, in server order (the
// count alone when displays is null).
HGError HGGetActiveDisplayList(std::uint32_t maxDisplays, HGDisplayID* displays, std::uint32_t* displayCount);

struct HGDisplayBounds {
    double originX = 0;
    double originY = 0;
    double width = 0;
    double height = 0;
};
// The display's rectangle in global coordinates (top-left origin); all
// zero for a display that is not active.
HGDisplayBounds HGDisplayGetBounds(HGDisplayID display);

// The current mode of a display. A value the mode does not carry is left
// out: hasBitsPerPixel / hasRefreshRate say which are there.
struct HGDisplayMode {
    bool hasBitsPerPixel = false;
    long bitsPerPixel = 0;
    bool hasRefreshRate = false;
    double refreshRate = 0;
};
// False when the display is not active.
bool HGDisplayCurrentMode(HGDisplayID display, HGDisplayMode* mode);

// 0 for a display that is not active.
HGOpenGLDisplayMask HGDisplayIDToOpenGLDisplayMask(HGDisplayID display);

// The graphics device list: one screen device per active display, with its
// rectangle (whole pixels).
struct HGScreenDevice {
    bool isScreen = true;
    bool isActive = true;
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;
};
std::vector<HGScreenDevice> HGGetScreenDevices();

// Renderer properties asked of HGRendererInfo::describe.
enum class HGRendererProperty {
    rendererID,    // (vendor << 16) | device, or a software renderer's number
    accelerated,   // 1 for a hardware renderer, 0 for a software one
    videoMemory,   // bytes, at most 0x7FFFFFFF
    textureMemory, // bytes, at most 0x7FFFFFFF; the video memory here
};

// The renderers that can draw on the displays of a mask.
class HGRendererInfo {
public:
    // Null when the mask names no active display or the X server offers no
    // OpenGL.
    static std::unique_ptr<HGRendererInfo> query(HGOpenGLDisplayMask mask);
    ~HGRendererInfo();
    HGRendererInfo(const HGRendererInfo&) = delete;
    HGRendererInfo& operator=(const HGRendererInfo&) = delete;

    std::int32_t rendererCount() const noexcept;
    // False for an index past the count.
    bool describe(std::int32_t index, HGRendererProperty property, std::int32_t* value) const;

    struct Renderer {
        std::int32_t rendererID = 0;
        bool accelerated = false;
        std::int32_t videoMemory = 0;
        std::int32_t textureMemory = 0;
    };
    explicit HGRendererInfo(std::vector<Renderer> renderers);

private:
    std::vector<Renderer> mRenderers;
};
