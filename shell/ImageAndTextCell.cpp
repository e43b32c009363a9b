/*
 * With an image set, cuts a column off the left edge of the frame, draws the image there and gives
 * the remaining rectangle to the base text cell. Drawing, editing and selecting divide the frame
 * by the same width, so the text keeps its place when the editor opens over it. cellSize adds that
 * width to the text's own size.
 */
#include "shell/ImageAndTextCell.h"

#include "platform/loom/views/LMView.h"

#include <cmath>

void ImageAndTextCell::setImage(LMImage* image)
{
    if (image != this->image())
        LMTextFieldCell::setImage(image);
}

LMRef<LMCell> ImageAndTextCell::copy() const
{
    return LMRef<LMCell>(new ImageAndTextCell(*this));
}

float ImageAndTextCell::imageColumnWidth() const
{
    return 3 + (image() ? image()->size().width : 0);
}

LMRect ImageAndTextCell::imageFrameForCellFrame(LMRect cellFrame) const
{
    LMImage* image = this->image();
    if (!image)
        return LMZeroRect;
    LMSize size = image->size();
    // Half the spare height, rounded up: a cell 19 high with an image 16 high leaves 1.5, so the
    // image starts 2 from the frame's origin.
    return LMMakeRect(cellFrame.origin.x + 3, cellFrame.origin.y + std::ceil((cellFrame.size.height - size.height) / 2),
                      size.width, size.height);
}

void ImageAndTextCell::drawWithFrame(LMRect cellFrame, LMView* controlView)
{
    LMImage* image = this->image();
    if (!image) {
        LMTextFieldCell::drawWithFrame(cellFrame, controlView);
        return;
    }
    LMRect imageColumn;
    LMRect rest;
    LMDivideRect(cellFrame, &imageColumn, &rest, imageColumnWidth(), LMMinXEdge);
    // The base cell gets only the rest of the frame, so its background would not reach the image
    // column; that is filled here, before the image goes on top.
    if (drawsBackground() && backgroundColor()) {
        backgroundColor()->set();
        LMRectFill(imageColumn);
    }
    const LMSize size = image->size();
    const bool flipped = controlView && controlView->isFlipped();
    // A flipped view needs the image's other edge as the drawing point: with a cell 20 high and an
    // image 16 high it lies 18 from the origin, against 2 in an unflipped one.
    LMPoint origin{imageColumn.origin.x + 3,
                   flipped ? imageColumn.origin.y + std::ceil((cellFrame.size.height + size.height) / 2)
                           : imageColumn.origin.y + std::ceil((cellFrame.size.height - size.height) / 2)};
    image->compositeToPoint(origin, LMCompositeSourceOver);
    LMTextFieldCell::drawWithFrame(rest, controlView);
}

LMSize ImageAndTextCell::cellSize() const
{
    LMSize size = LMTextFieldCell::cellSize();
    size.width += imageColumnWidth();
    return size;
}

void ImageAndTextCell::editWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate,
                                     LMEvent* event)
{
    LMRect rest;
    LMDivideRect(frame, nullptr, &rest, imageColumnWidth(), LMMinXEdge);
    LMTextFieldCell::editWithFrame(rest, controlView, editor, delegate, event);
}

void ImageAndTextCell::selectWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate,
                                       int32_t start, int32_t length)
{
    LMRect rest;
    LMDivideRect(frame, nullptr, &rest, imageColumnWidth(), LMMinXEdge);
    LMTextFieldCell::selectWithFrame(rest, controlView, editor, delegate, start, length);
}
