#pragma once
// Image views: an image drawn centred in the view, scaled as asked.

#include "platform/loom/views/LMView.h"

class LMImage;

enum LMImageScaling : int32_t {
    LMScaleProportionally = 0, // down only, keeping the aspect
    LMScaleToFit = 1,
    LMScaleNone = 2,
    LMScaleProportionallyUpOrDown = 3,
};

enum LMImageFrameStyle : int32_t { LMImageFrameNone = 0, LMImageFramePhoto = 1, LMImageFrameGrayBezel = 2 };

class LMImageView : public LMView {
public:
    explicit LMImageView(LMRect frame);
    LMImage* image() const;
    void setImage(LMImage* image);
    LMImageScaling imageScaling() const noexcept { return mScaling; }
    void setImageScaling(LMImageScaling scaling);
    void setImageFrameStyle(LMImageFrameStyle style);
    // Where the image is drawn, in the view's coordinates.
    LMRect imageRect() const;
    void drawRect(LMRect dirtyRect) override;

private:
    LMRef<LMObject> mImage;
    LMImageScaling mScaling = LMScaleProportionally;
    LMImageFrameStyle mFrameStyle = LMImageFrameNone;
};
