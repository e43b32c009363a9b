#pragma once
// A still's pan-and-zoom move, frame by frame: the eased zoom and offsets of
// each frame, the image fitted into the frame, and one frame drawn on the
// processor from the image's pixels. The six values are copied from the
// clip when a render is set up, so a render thread never reads the record.
#include <cstddef>
#include <cstdint>
#include <vector>

struct _RKClip;

struct KXPanZoomMove {
    float startOffsetX = 0, startOffsetY = 0; // frame pixels, x right, y up
    float endOffsetX = 0, endOffsetY = 0;
    float startZoom = 1, endZoom = 1;
};

KXPanZoomMove KXPanZoomMoveOfClip(const _RKClip* clip);

// Frame n of D: t = n / (D - 1) (0 when D is 1), raised to 2 when zooming in
// or holding the zoom, to 0.5 when zooming out.
double KXPanZoomEase(std::int32_t n, std::int32_t frames, double startZoom, double endZoom);

struct KXPanZoomFramePlace {
    double zoom, x, y;
};
KXPanZoomFramePlace KXPanZoomPlaceAt(const KXPanZoomMove& move, std::int32_t n, std::int32_t frames);

// The image (natural size natW × natH, pixels of aspect par) fitted whole
// into the W × H frame at zoom 1 and centred.
struct KXPanZoomFit {
    std::int32_t imageWidth = 0, imageHeight = 0; // frame pixels
    double floatImageWidth = 0;
    double scale = 0;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};
KXPanZoomFit KXPanZoomFitImage(std::int32_t naturalWidth, std::int32_t naturalHeight, double pixelAspect,
                               std::int32_t width, std::int32_t height);

// Where the image lands in a frame (top-left origin, y down): the fitted
// rectangle scaled by the zoom about the frame's centre (whole halves),
// moved x right and y up.
struct KXPanZoomImageRect {
    double left, top, width, height;
};
KXPanZoomImageRect KXPanZoomImageRectIn(const KXPanZoomFit& fit, const KXPanZoomFramePlace& place,
                                        std::int32_t width, std::int32_t height);

// Pixels as 32-bit words 0xAARRGGBB, top row first.
struct KXPanZoomPixels {
    std::vector<std::uint32_t> words;
    std::int32_t width = 0, height = 0;
};

// The image resampled to width × height (area average when shrinking,
// bilinear when growing).
KXPanZoomPixels KXPanZoomResample(const KXPanZoomPixels& image, std::int32_t width, std::int32_t height);

// Frame pixels: the image drawn bilinearly into its rectangle over black.
// rowWords is the frame's row stride in words.
void KXPanZoomDrawFrame(const KXPanZoomPixels& image, const KXPanZoomImageRect& rect, std::uint32_t* frame,
                        std::int32_t width, std::int32_t height, std::size_t rowWords);
