#include "timeline/ViewOverlay.h"

#include "platform/loom/views/LMView.h"

void ViewOverlay::setIsVisible(bool visible)
{
    const bool changed = visible != mIsVisible;
    mIsVisible = visible;
    if (changed)
        setNeedsDisplay();
}

void ViewOverlay::setIsEnabled(bool enabled)
{
    const bool changed = enabled != mIsEnabled;
    mIsEnabled = enabled;
    if (changed)
        setNeedsDisplay();
}

float ViewOverlay::horzScale() const
{
    return mCoordinateSpace.size.width == 0.0f ? 0.0f : mFrame.size.width / mCoordinateSpace.size.width;
}

float ViewOverlay::vertScale() const
{
    return mCoordinateSpace.size.height == 0.0f ? 0.0f : mFrame.size.height / mCoordinateSpace.size.height;
}

LMPoint ViewOverlay::localPointFromViewPoint(LMPoint viewPoint, bool withRangeLimit) const
{
    const float h = horzScale();
    const float v = vertScale();
    const float dx = h != 0.0f ? (viewPoint.x - mFrame.origin.x) / h : 0.0f;
    const float dy = v != 0.0f ? (viewPoint.y - mFrame.origin.y) / v : 0.0f;
    LMPoint local{mCoordinateSpace.origin.x + dx, mCoordinateSpace.origin.y + dy};
    if (withRangeLimit) {
        const float minX = mCoordinateSpace.origin.x;
        const float maxX = minX + mCoordinateSpace.size.width;
        const float minY = mCoordinateSpace.origin.y;
        const float maxY = minY + mCoordinateSpace.size.height;
        if (local.x < minX)
            local.x = minX;
        else if (local.x > maxX)
            local.x = maxX;
        if (local.y < minY)
            local.y = minY;
        else if (local.y > maxY)
            local.y = maxY;
    }
    return local;
}

LMPoint ViewOverlay::viewPointFromLocalPoint(LMPoint localPoint) const
{
    return LMPoint{(localPoint.x - mCoordinateSpace.origin.x) * horzScale() + mFrame.origin.x,
                   (localPoint.y - mCoordinateSpace.origin.y) * vertScale() + mFrame.origin.y};
}

void ViewOverlay::setNeedsDisplay()
{
    if (!mOwnerView || !(mFrame.size.width > 0.0f) || !(mFrame.size.height > 0.0f))
        return;
    mOwnerView->setNeedsDisplayInRect(mFrame);
}

void ViewOverlay::drawInRect(LMRect)
{
}

bool ViewOverlay::mouseDown(LMEvent*)
{
    return false;
}
