#pragma once
// The rounded search field over the song list: a background drawn from the
// images "LeftSearchCap", "MiddleSearch" (tiled) and "RightSearchCap", the
// text inside it, the grey hint (the localized "PQSongbankSearch")
// while it is empty and not being edited, and a clear button
// ("PWSearchClear", pressed "PWSearchClearH") shown only while it holds
// text. The clear button empties the text and tells the field's delegate
// as if the user had deleted it.
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMView.h"

class LMNotification;

class PQSongbankSearchField : public LMView {
public:
    static constexpr float kLeftCapWidth = 24.0f;
    static constexpr float kMiddleWidth = 32.0f;
    static constexpr float kRightCapWidth = 10.0f;
    static constexpr float kClearButtonInset = 4.0f;

    explicit PQSongbankSearchField(LMRect frame);
    ~PQSongbankSearchField() override;

    // The text field inside; its delegate hears of every change.
    LMTextField* field() const noexcept { return mField.get(); }
    LMButton* clearButton() const noexcept { return mClearButton.get(); }
    bool isClearButtonShown() const;

    // The assembled background for the present size, made on first need.
    LMImage* backgroundImage();
    // The field's text rectangle: the frame 14 points narrower (room for
    // the clear button on the right).
    static LMRect textRectForFrame(LMRect frame) { return LMMakeRect(frame.origin.x, frame.origin.y, frame.size.width - 14.0f, frame.size.height); }

    void setFrame(LMRect frame) override;
    void drawRect(LMRect dirtyRect) override;
    void resetCursorRects() override;

    // The text changed: the clear button shows while there is text.
    void textDidChange(LMNotification* notification);
    // The clear button's action.
    void clear(LMObject* sender);

private:
    void placeSubviews();
    void updateClearButton();

    LMRef<LMTextField> mField;
    LMRef<LMButton> mClearButton;
    LMRef<LMImage> mLeftCapImage;
    LMRef<LMImage> mMiddleImage;
    LMRef<LMImage> mRightCapImage;
    LMRef<LMImage> mCompleteImage;
};
