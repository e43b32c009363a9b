/*
 * Draws a rounded search field from three images and manages the text field and clear button
 * inside it. Typing reaches the view through the notification center, and the change handler then
 * adds or removes the button to match the text. Clearing empties the field, updates the button and
 * calls the field's delegate directly. Drawing reuses a background composed for the current size
 * and adds a grey hint while the field is empty and not being edited.
 */
#include "panes/PQSongbankSearchField.h"

#include "audio/PQStringUtils.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMWindow.h"

#include <algorithm>

namespace {

// Side of the clear button when its image cannot be loaded; otherwise the image's own size is
// used.
constexpr float kClearSide = 13.0f;

// The interior the text and the grey hint take: the bounds inset 6
// points on the left and right, 4 at the bottom and 2 at the top.
LMRect interiorOfBounds(LMRect b)
{
    // The width loses 6 + 6 and the height 4 + 2, so bounds of 100 by 22 give 88 by 16 at (6, 4).
    // Bounds too small for the insets give a zero size, never a negative one.
    return LMMakeRect(b.origin.x + 6.0f, b.origin.y + 4.0f, std::max(0.0f, b.size.width - 12.0f),
                      std::max(0.0f, b.size.height - 6.0f));
}

} // namespace

PQSongbankSearchField::PQSongbankSearchField(LMRect frame) : LMView(frame)
{
    const LMRect bounds = LMMakeRect(0, 0, frame.size.width, frame.size.height);
    mField = LMMake<LMTextField>(textRectForFrame(interiorOfBounds(bounds)));
    mField->setBordered(false);
    mField->setBezeled(false);
    mField->setDrawsBackground(false);
    mField->setEditable(true);
    mField->setFont(LMFont::systemFontOfSize(11.0f).get());
    addSubview(mField.get());
    LMRef<LMImage> clearImage = LMImage::imageNamed("PWSearchClear.tif");
    LMRef<LMImage> pressed = LMImage::imageNamed("PWSearchClearH.tif");
    const LMSize side = clearImage ? clearImage->size() : LMMakeSize(kClearSide, kClearSide);
    // Created but not added as a subview, since the field starts out empty; updateClearButton()
    // adds it once there is text.
    mClearButton = LMMake<LMButton>(
        LMMakeRect(frame.size.width - side.width - kClearButtonInset, 4.0f, side.width, side.height), LMMomentaryChangeButton);
    mClearButton->setBordered(false);
    mClearButton->setTitle("");
    mClearButton->setImage(clearImage.get());
    mClearButton->setAlternateImage(pressed.get());
    mClearButton->setImagePosition(LMImageOnly);
    mClearButton->setActionHandler([this](LMObject* sender) { clear(sender); });
    mLeftCapImage = LMImage::imageNamed("LeftSearchCap");
    mMiddleImage = LMImage::imageNamed("MiddleSearch");
    mRightCapImage = LMImage::imageNamed("RightSearchCap");
    LMNotificationCenter& center = LMNotificationCenter::defaultCenter();
    // Passing mField as the sender keeps changes in other text fields from reaching this view.
    center.addObserver(this, &PQSongbankSearchField::textDidChange, LMControlTextDidChangeNotification, mField.get());
    // Editing begins and ends: the grey hint goes and comes back.
    center.addObserver(
        this, [this](LMNotification*) { setNeedsDisplay(true); }, LMControlTextDidBeginEditingNotification, mField.get());
    center.addObserver(
        this, [this](LMNotification*) { setNeedsDisplay(true); }, LMControlTextDidEndEditingNotification, mField.get());
}

PQSongbankSearchField::~PQSongbankSearchField()
{
    // The observers and the button's handler hold a bare pointer to this view, so both are cut
    // before it goes away.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mClearButton->setActionHandler(nullptr);
}

bool PQSongbankSearchField::isClearButtonShown() const
{
    // Being a subview is the only record of the button's visibility; there is no separate flag to
    // keep in step.
    return mClearButton->superview() == this;
}

LMImage* PQSongbankSearchField::backgroundImage()
{
    const LMRect b = bounds();
    // The composed image is reused until the bounds change size, so ordinary redraws cost a single
    // composite.
    if (mCompleteImage && mCompleteImage->size().width == b.size.width && mCompleteImage->size().height == b.size.height)
        return mCompleteImage.get();
    mCompleteImage = LMImage::imageWithSize(b.size);
    mCompleteImage->lockFocus();
    if (mLeftCapImage)
        mLeftCapImage->compositeToPoint(LMZeroPoint, LMCompositeSourceOver);
    // The middle tiled from the left cap on; the last tile cut to end
    // where the right cap begins.
    const float middleEnd = kLeftCapWidth + (b.size.width - (kLeftCapWidth + kRightCapWidth));
    if (mMiddleImage) {
        const float tileHeight = mMiddleImage->size().height;
        for (float x = kLeftCapWidth; x < middleEnd; x += kMiddleWidth) {
            // Source and destination share the cut width, so the last tile is cropped, not
            // squeezed: a gap of two and a half tiles gets two whole ones and a half. When the
            // caps alone fill the width, the loop draws nothing.
            const float width = std::min(kMiddleWidth, middleEnd - x);
            mMiddleImage->drawInRect(LMMakeRect(x, 0, width, tileHeight), LMMakeRect(0, 0, width, tileHeight),
                                     LMCompositeSourceOver, 1.0f);
        }
    }
    if (mRightCapImage)
        mRightCapImage->compositeToPoint(LMMakePoint(b.size.width - kRightCapWidth, 0), LMCompositeSourceOver);
    mCompleteImage->unlockFocus();
    return mCompleteImage.get();
}

void PQSongbankSearchField::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    mCompleteImage = {};
    placeSubviews();
}

void PQSongbankSearchField::placeSubviews()
{
    const LMRect b = bounds();
    if (mField)
        mField->setFrame(textRectForFrame(interiorOfBounds(b)));
    if (mClearButton) {
        LMRect r = mClearButton->frame();
        // Only x is recomputed, to hold the distance from the right edge. This is done for a
        // hidden button too, so it is in place when it next appears.
        r.origin.x = b.size.width - r.size.width - kClearButtonInset;
        mClearButton->setFrame(r);
    }
}

void PQSongbankSearchField::drawRect(LMRect)
{
    LMImage* background = backgroundImage();
    LMWindow* host = window();
    // Either sign counts as editing: an active field editor, or the field itself being the
    // window's first responder.
    const bool editing = mField->currentEditor() != nullptr || (host && host->firstResponder() == mField.get());
    LMGraphicsContext::saveGraphicsState();
    background->compositeToPoint(LMZeroPoint, LMCompositeSourceOver);
    LMGraphicsContext::restoreGraphicsState();
    if (editing)
        return;
    LMRef<LMString> text = mField->stringValue();
    if (text && !text->utf8().empty())
        return;
    // The hint, grey; none when the key has no text of its own.
    LMRef<LMString> hint = PQStringUtils::localizedString("PQSongbankSearch");
    if (hint && hint->utf8() != "PQSongbankSearch") {
        LMStringAttributes attributes;
        attributes.font = LMFont::systemFontOfSize(11.0f);
        attributes.foregroundColor = LMColor::grayColor();
        LMStringDrawAtPoint(hint->utf8(), LMMakePoint(8.0f, 3.0f), attributes);
    }
    // Reached only with an empty field that is not being edited, where a button still showing has
    // nothing to clear.
    if (isClearButtonShown())
        mClearButton->removeFromSuperview();
}

void PQSongbankSearchField::resetCursorRects()
{
    LMRect r = bounds();
    // The I-beam area gives up the button's width while it shows: 150 points with a 13 point
    // button leave 137.
    if (isClearButtonShown())
        r.size.width = std::max(0.0f, r.size.width - mClearButton->frame().size.width);
    addCursorRect(r, LMCursor::IBeamCursor());
}

void PQSongbankSearchField::updateClearButton()
{
    LMRef<LMString> text = mField->stringValue();
    const bool empty = !text || text->utf8().empty();
    // The view tree is touched only when the state really changes, so typing further characters
    // does not add the button again.
    if (empty && isClearButtonShown())
        mClearButton->removeFromSuperview();
    else if (!empty && !isClearButtonShown())
        addSubview(mClearButton.get());
    setNeedsDisplay(true);
}

void PQSongbankSearchField::textDidChange(LMNotification*)
{
    updateClearButton();
}

void PQSongbankSearchField::clear(LMObject*)
{
    // Holds a reference for the whole call, because the delegate's reaction could release this
    // view.
    LMRef<PQSongbankSearchField> keep(this);
    mField->setStringValue("");
    // Needed here because the notification below goes straight to the delegate and not through the
    // center, so textDidChange() does not run for it.
    updateClearButton();
    // The delegate learns of it as if the user had deleted the text.
    if (LMTextFieldDelegate* delegate = mField->delegate()) {
        // Sent after the text is emptied, with the field as its object, so a delegate reading the
        // field finds the empty string.
        auto notification = LMMake<LMNotification>(LMControlTextDidChangeNotification, LMRef<LMObject>(mField.get()),
                                                   LMMutableDictionary::dictionary());
        delegate->controlTextDidChange(notification.get());
    }
}
