/*
 * Shows one image centred in a view, with an optional frame line. The setters only store their
 * value and ask for a redraw; the image's place is worked out afresh from the bounds, scaling and
 * frame style at each draw.
 */
#include "platform/loom/views/LMImageView.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"

#include <algorithm>
#include <cmath>

LMImageView::LMImageView(LMRect frame) : LMView(frame) {}

LMImage* LMImageView::image() const
{
    return LMCast<LMImage>(mImage);
}

void LMImageView::setImage(LMImage* image)
{
    mImage = LMRef<LMObject>(image);
    setNeedsDisplay(true);
}

void LMImageView::setImageScaling(LMImageScaling scaling)
{
    mScaling = scaling;
    setNeedsDisplay(true);
}

void LMImageView::setImageFrameStyle(LMImageFrameStyle style)
{
    mFrameStyle = style;
    setNeedsDisplay(true);
}

LMRect LMImageView::imageRect() const
{
    LMImage* image = this->image();
    LMRect b = bounds();
    // A frame takes 3 points from each side, so the image stays clear of the line drawn round the
    // bounds.
    const float inset = mFrameStyle == LMImageFrameNone ? 0 : 3;
    LMRect area = LMInsetRect(b, inset, inset);
    if (!image || LMIsEmptyRect(area))
        return LMZeroRect;
    LMSize size = image->size();
    if (mScaling == LMScaleToFit)
        return area;
    float scale = 1;
    if (size.width > 0 && size.height > 0) {
        // The smaller ratio keeps the whole image inside. A 200 × 50 image in a 100 × 50 area
        // gives min(0.5, 1) = 0.5 and shows at 100 × 25; a 50 × 25 one gives 2, which only the
        // up-or-down mode applies.
        float fit = std::min(area.size.width / size.width, area.size.height / size.height);
        if (mScaling == LMScaleProportionallyUpOrDown || (mScaling == LMScaleProportionally && fit < 1))
            scale = fit;
    }
    LMSize shown{size.width * scale, size.height * scale};
    // Flooring puts the origin on a whole point; the size is not rounded.
    return LMMakeRect(std::floor(LMMidX(area) - shown.width / 2), std::floor(LMMidY(area) - shown.height / 2),
                      shown.width, shown.height);
}

void LMImageView::drawRect(LMRect)
{
    if (mFrameStyle != LMImageFrameNone) {
        LMColor::colorWithDeviceWhite(0.5f, 1)->set();
        LMFrameRect(bounds());
    }
    if (LMImage* image = this->image())
        image->drawInRect(imageRect(), LMZeroRect, LMCompositeSourceOver, 1.0f);
}
