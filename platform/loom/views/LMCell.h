#pragma once
// Cells: the drawing and editing of one value inside a control (a table's
// column uses one cell for all its rows). A text cell draws its string, an
// image cell its image; subclasses draw more around them. Frames are in the
// control view's coordinates.

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMControl.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <string>
#include <string_view>

class LMEvent;
class LMFieldEditor;
class LMFont;
class LMFormatter;
class LMImage;
class LMView;

class LMCell : public LMObject {
public:
    LMCell();
    explicit LMCell(std::string_view text);
    ~LMCell() override;

    // A copy that shares the value, the image and the formatter.
    virtual LMRef<LMCell> copy() const;

    LMRef<LMObject> objectValue() const { return mValue; }
    virtual void setObjectValue(const LMObject* value);
    LMRef<LMString> stringValue() const;
    void setStringValue(std::string_view text);
    LMImage* image() const;
    virtual void setImage(LMImage* image);
    LMFormatter* formatter() const;
    void setFormatter(LMFormatter* formatter);
    LMTextAlignment alignment() const noexcept { return mAlignment; }
    void setAlignment(LMTextAlignment alignment) { mAlignment = alignment; }
    // Font family ("" the system font) and size in points (0 the default).
    void setFont(std::string_view family, float size);
    // The font's family, size and weight (nil: the system font at its size).
    void setFont(const LMFont* font);
    const std::string& fontFamily() const noexcept { return mFontFamily; }
    float fontSize() const noexcept { return mFontSize; }
    bool isBold() const noexcept { return mBold; }
    void setBold(bool bold) { mBold = bold; }
    LMColor* textColor() const noexcept { return mTextColor.get(); }
    void setTextColor(LMColor* color) { mTextColor = color; }
    bool isEnabled() const noexcept { return mEnabled; }
    void setEnabled(bool enabled) { mEnabled = enabled; }
    bool isEditable() const noexcept { return mEditable; }
    void setEditable(bool editable) { mEditable = editable; }
    bool isHighlighted() const noexcept { return mHighlighted; }
    void setHighlighted(bool highlighted) { mHighlighted = highlighted; }
    int32_t state() const noexcept { return mState; }
    void setState(int32_t state) { mState = state; }

    // The whole cell: the border (none here), then the interior.
    virtual void drawWithFrame(LMRect cellFrame, LMView* controlView);
    // The value: its text, or its image when it has no text.
    virtual void drawInteriorWithFrame(LMRect cellFrame, LMView* controlView);
    // The size that shows the whole value.
    virtual LMSize cellSize() const;
    // Places the field editor over the frame to edit the value.
    virtual void editWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate,
                               LMEvent* event);
    virtual void selectWithFrame(LMRect frame, LMView* controlView, LMFieldEditor* editor, LMObject* delegate,
                                 int32_t start, int32_t length);

protected:
    LMCell(const LMCell& other);

private:
    LMRef<LMObject> mValue;
    LMRef<LMObject> mImage;
    LMRef<LMObject> mFormatter;
    LMTextAlignment mAlignment = LMNaturalTextAlignment;
    std::string mFontFamily;
    float mFontSize = 0;
    bool mBold = false;
    LMRef<LMColor> mTextColor;
    bool mEnabled = true;
    bool mEditable = false;
    bool mHighlighted = false;
    int32_t mState = 0;
};

// A text cell that may fill its background.
class LMTextFieldCell : public LMCell {
public:
    LMTextFieldCell() = default;
    explicit LMTextFieldCell(std::string_view text) : LMCell(text) {}
    LMRef<LMCell> copy() const override;
    bool drawsBackground() const noexcept { return mDrawsBackground; }
    void setDrawsBackground(bool draws) { mDrawsBackground = draws; }
    LMColor* backgroundColor() const noexcept { return mBackground.get(); }
    void setBackgroundColor(LMColor* color) { mBackground = color; }
    void drawWithFrame(LMRect cellFrame, LMView* controlView) override;

protected:
    LMTextFieldCell(const LMTextFieldCell& other) = default;

private:
    bool mDrawsBackground = false;
    LMRef<LMColor> mBackground;
};

// A cell that draws its image centred, scaled down to fit.
class LMImageCell : public LMCell {
public:
    LMImageCell() = default;
    LMRef<LMCell> copy() const override;
    void drawInteriorWithFrame(LMRect cellFrame, LMView* controlView) override;
    LMSize cellSize() const override;

protected:
    LMImageCell(const LMImageCell& other) = default;
};
