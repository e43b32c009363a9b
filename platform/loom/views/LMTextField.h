#pragma once
// Text fields: editable single-line fields (Qt's line edit) and labels
// (Qt's label, wrapping their text). While the user types, the field posts
// LMControlTextDidBeginEditingNotification, ...DidChange... and, when
// editing ends (Return or leaving the field), ...DidEndEditing..., each with
// the field as object and the field editor under "LMFieldEditor"; its
// delegate hears the same. With a formatter, the text is taken only when the
// formatter accepts it; otherwise the delegate is asked with the
// formatter's error description.

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMControl.h"
#include "platform/loom/foundation/LMNotification.h"

#include <memory>
#include <string_view>

inline constexpr std::string_view LMControlTextDidBeginEditingNotification =
    "LMControlTextDidBeginEditingNotification";
inline constexpr std::string_view LMControlTextDidChangeNotification = "LMControlTextDidChangeNotification";
inline constexpr std::string_view LMControlTextDidEndEditingNotification = "LMControlTextDidEndEditingNotification";
// The user-information key of the field editor.
inline constexpr std::string_view LMFieldEditorKey = "LMFieldEditor";

class LMTextField;

// The editor of the text being edited (a field's, or a table cell's): its
// text as it stands, its selection and its place in the control's view.
class LMFieldEditor : public LMObject {
public:
    LMRef<LMString> string() const;
    void setString(const LMString* string);
    void setString(std::string_view string);
    // The selection in UTF-16 units.
    void setSelectedRange(int32_t location, int32_t length);
    // Places the editor over a rectangle of the control view (its coordinates).
    void setFrame(LMRect frame);
    LMView* controlView() const noexcept { return mControlView; }

    struct Private;
    Private* privateData() const noexcept { return d.get(); }
    LMFieldEditor(std::unique_ptr<Private> data, LMView* controlView);
    ~LMFieldEditor() override;

private:
    std::unique_ptr<Private> d;
    LMView* mControlView;
};

class LMTextFieldDelegate {
public:
    virtual ~LMTextFieldDelegate() = default;
    virtual void controlTextDidBeginEditing(LMNotification* notification) {}
    virtual void controlTextDidChange(LMNotification* notification) {}
    virtual void controlTextDidEndEditing(LMNotification* notification) {}
    // The formatter refused the text; true takes it anyway (as text), or
    // the value the delegate set on the field while answering.
    virtual bool controlDidFailToFormatString(LMControl* control, LMString* string, LMString* errorDescription)
    {
        return false;
    }
};

class LMTextField : public LMControl {
public:
    // An editable, bezelled field.
    explicit LMTextField(LMRect frame);
    // A label: not editable, no bezel, wrapping.
    static LMRef<LMTextField> labelWithString(std::string_view text, LMRect frame);
    ~LMTextField() override;

    bool isEditable() const noexcept { return mEditable; }
    // Editable fields and labels stand on different widgets.
    void setEditable(bool editable);
    bool isSelectable() const noexcept { return mSelectable; }
    void setSelectable(bool selectable);
    void setBezeled(bool bezeled);
    void setBordered(bool bordered);
    void setDrawsBackground(bool draws);
    void setBackgroundColor(LMColor* color);
    void setTextColor(LMColor* color);
    // The colour set, or the control-text colour.
    LMRef<LMColor> textColor() const;
    void setPlaceholderString(std::string_view text);

    void setDelegate(LMTextFieldDelegate* delegate) { mDelegate = delegate; }
    LMTextFieldDelegate* delegate() const noexcept { return mDelegate; }
    // The editor while the field is being edited (nil otherwise).
    LMFieldEditor* currentEditor() const;
    // Makes the field first responder and selects its text.
    void selectText(LMObject* sender);
    // Ends editing as leaving the field would: true when the text was taken.
    bool validateEditing();

    // The size that shows the whole text (a label wraps at its width).
    void sizeToFit();

    LMRef<LMObject> objectValue() const override;
    void setObjectValue(const LMObject* value) override;
    void setAlignment(LMTextAlignment alignment) override;
    void setFormatter(LMFormatter* formatter) override;
    ActionHandler handlerForAction(LMSelector action) override;
    bool acceptsFirstResponder() const override { return mEditable || mSelectable; }

    // The text the widget shows now.
    LMRef<LMString> displayedString() const;

private:
    friend struct LMTextFieldAccess;
    void makeWidget();
    void showValue();
    void textEdited();
    void post(std::string_view name);
    bool mEditable = true;
    bool mSelectable = true;
    bool mEditing = false;
    bool mValidating = false;
    bool mValueSetWhileValidating = false;
    bool mReturnPressed = false;
    LMTextFieldDelegate* mDelegate = nullptr;
    LMRef<LMFieldEditor> mEditor;
    LMRef<LMColor> mTextColor;
};
