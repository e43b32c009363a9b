#pragma once
// A table cell that draws a small image before its text (the song list and
// the plug-in lists): a column of 3 points plus the image's width is cut
// from the left of the cell frame for it; the text takes the rest.
#include "platform/loom/views/LMCell.h"
#include "platform/loom/views/LMImage.h"

class ImageAndTextCell : public LMTextFieldCell {
public:
    ImageAndTextCell() = default;
    // Replaces the image only when it is another object.
    void setImage(LMImage* image) override;
    // A copy shares the same image.
    LMRef<LMCell> copy() const override;
    // The image's place: its size at x + 3, centred vertically (rounded up);
    // the zero rectangle without an image.
    LMRect imageFrameForCellFrame(LMRect cellFrame) const;
    void drawWithFrame(LMRect cellFrame, LMView* controlView) override;
    LMSize cellSize() const override;
    void editWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate,
                       LMEvent* event) override;
    void selectWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate, int32_t start,
                         int32_t length) override;

protected:
    ImageAndTextCell(const ImageAndTextCell& other) = default;

private:
    float imageColumnWidth() const;
};
