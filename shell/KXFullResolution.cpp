/*
 * Fits the video size first, with the window's extras taken off, then adds them back and places
 * the resulting frame.
 */
#include "shell/KXFullResolution.h"

LMRect KXRectRequiredForFullResolution(LMSize extra, LMRect visible, LMSize minimum, LMSize wanted, LMRect frame)
{
    visible = LMIntegralRect(visible);
    const float minWidth = minimum.width - extra.width;
    const float minHeight = minimum.height - extra.height;
    const float maxWidth = visible.size.width - extra.width;
    const float maxHeight = visible.size.height - extra.height;
    // The fallback of 1 avoids a division by zero for a format without height.
    const float aspect = wanted.height > 0 ? wanted.width / wanted.height : 1.0f;
    float width = wanted.width;
    float height = wanted.height;
    // Example: 1440 x 1080 wanted with 1280 x 900 available becomes 1280 x 960 here, then 1200 x
    // 900 below.
    if (width > maxWidth) {
        width = maxWidth < minWidth ? minWidth : maxWidth;
        height = width / aspect;
    }
    if (height > maxHeight) {
        height = maxHeight < minHeight ? minHeight : maxHeight;
        width = height * aspect;
    }
    // Each side is raised on its own, so the aspect ratio can be lost here.
    if (width < minWidth)
        width = minWidth;
    if (height < minHeight)
        height = minHeight;
    LMRect rect;
    rect.size.width = width + extra.width;
    rect.size.height = height + extra.height;
    rect.origin.x = frame.origin.x;
    // Y grows upwards: a frame at y 100, 500 high, that becomes 700 high moves to y -100 to keep
    // its top.
    rect.origin.y = frame.origin.y + frame.size.height - rect.size.height;
    const float visibleRight = visible.origin.x + visible.size.width;
    const float visibleTop = visible.origin.y + visible.size.height;
    if (rect.origin.x + rect.size.width > visibleRight)
        rect.origin.x -= rect.origin.x + rect.size.width - visibleRight;
    if (rect.origin.y < visible.origin.y)
        rect.origin.y += visible.origin.y - rect.origin.y;
    if (rect.origin.x < visible.origin.x)
        rect.origin.x += visible.origin.x - rect.origin.x;
    if (rect.origin.y + rect.size.height > visibleTop)
        rect.origin.y -= rect.origin.y + rect.size.height - visibleTop;
    return rect;
}
