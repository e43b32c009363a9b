/*
 * Puts editable fields and labels on Qt's line edit and label, and carries the user's typing into
 * the control's value. A keystroke reaches textEdited, which opens an editing session with a field
 * editor and posts the begin and change notifications. Return or a loss of focus makes Qt emit
 * editingFinished, whose handler runs validateEditing and then decides whether to send the action.
 * Values travel the other way through setObjectValue and showValue. The flags mEditing and
 * mValidating tell the two directions apart, so code that changes the value or swaps the widget
 * has to keep them right.
 */
#include "platform/loom/views/LMTextField.h"

#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/FieldEditorPrivate.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <memory>

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

// The field editor.

LMFieldEditor::LMFieldEditor(std::unique_ptr<Private> data, LMView* controlView)
    : d(std::move(data)), mControlView(controlView)
{
}

LMFieldEditor::~LMFieldEditor() = default;

LMRef<LMFieldEditor> LMMakeFieldEditor(QLineEdit* edit, LMView* controlView)
{
    auto data = std::make_unique<LMFieldEditor::Private>();
    data->edit = edit;
    return LMMake<LMFieldEditor>(std::move(data), controlView);
}

LMRef<LMString> LMFieldEditor::string() const
{
    // Without a line edit the answer is an empty string, not null, and the setters below do
    // nothing.
    return d->edit ? LMStringFromQString(d->edit->text()) : LMString::string();
}

void LMFieldEditor::setString(const LMString* string)
{
    if (d->edit)
        d->edit->setText(LMQString(string));
}

void LMFieldEditor::setString(std::string_view string)
{
    setString(LMString::string(string).get());
}

void LMFieldEditor::setSelectedRange(int32_t location, int32_t length)
{
    // Qt counts characters in UTF-16 units too, so the range passes through unchanged.
    if (d->edit)
        d->edit->setSelection(location, length);
}

void LMFieldEditor::setFrame(LMRect frame)
{
    if (!d->edit)
        return;
    // A mapFrame function does the whole conversion itself; the control view is then not consulted
    // and may be null.
    if (d->mapFrame) {
        d->edit->setGeometry(d->mapFrame(frame));
        return;
    }
    if (!mControlView)
        return;
    QRectF rect = LMViewAccess::widgetRectFromView(mControlView, frame);
    QWidget* parent = d->edit->parentWidget();
    QWidget* viewWidget = LMWidgetOfView(mControlView);
    // The rectangle is now in the coordinates of the control view's widget, but setGeometry wants
    // those of the edit's parent. Both origins are mapped to the parent's window and subtracted: a
    // corner at (55, 35) in the window with the parent at (10, 10) becomes (45, 25). mapTo needs
    // that window to be an ancestor of the view's widget.
    if (parent && viewWidget && parent != viewWidget)
        rect.moveTopLeft(viewWidget->mapTo(parent->window(), rect.topLeft().toPoint()) -
                         parent->mapTo(parent->window(), QPoint(0, 0)));
    // Fractional edges grow outwards, so 10.4 to 20.2 covers 10 to 21 and no text is cut off.
    d->edit->setGeometry(rect.toAlignedRect());
}

// Text fields.

namespace {

LMViewBacking* makeEdit()
{
    auto* edit = new BridgedWidget<QLineEdit>();
    return edit;
}

LMViewBacking* makeLabel()
{
    auto* label = new BridgedWidget<QLabel>();
    // Wrapping also makes heightForWidth meaningful, which sizeToFit relies on.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Null when the field stands on a label or has no widget, so callers use the result as the test
// for which kind of field they have.
QLineEdit* lineEditOf(const LMTextField* field)
{
    return dynamic_cast<QLineEdit*>(LMWidgetOfView(field));
}

QLabel* labelOf(const LMTextField* field)
{
    return dynamic_cast<QLabel*>(LMWidgetOfView(field));
}

// Gives the horizontal part only; callers add the vertical one, centred for a line edit and top
// for a label. Values not listed fall back to left.
Qt::Alignment qtAlignment(LMTextAlignment alignment)
{
    switch (alignment) {
    case LMRightTextAlignment: return Qt::AlignRight;
    case LMCenterTextAlignment: return Qt::AlignHCenter;
    case LMJustifiedTextAlignment: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
    }
}

} // namespace

namespace {

// What a field's editor remembers between its signals: whether the user
// typed since the field was last left (a value set from outside while
// typing ends the editing session, but the typed text is still the
// user's), and why the focus last went away.
struct EditState {
    bool typed = false;
    Qt::FocusReason focusOutReason = Qt::OtherFocusReason;
};

// Notes the reason of each focus loss before the editor's own handling,
// which ends editing, sees it.
class FocusOutWatch final : public QObject {
public:
    FocusOutWatch(std::shared_ptr<EditState> state, QObject* parent) : QObject(parent), mState(std::move(state)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            mState->focusOutReason = static_cast<QFocusEvent*>(event)->reason();
        // False lets the event go on to the line edit. Returning true would swallow the focus
        // loss, and with it the end of editing.
        return false;
    }

private:
    // Shared with the signal handlers made in connect: the filter writes the reason, and the
    // editingFinished handler reads and resets it.
    std::shared_ptr<EditState> mState;
};

} // namespace

struct LMTextFieldAccess {
    // Has to run once for each new line edit, since the connections end with the widget that sends
    // the signals. On a label it does nothing.
    static void connect(LMTextField* field)
    {
        QLineEdit* edit = lineEditOf(field);
        if (!edit)
            return;
        auto state = std::make_shared<EditState>();
        // The filter is a child of the line edit and is deleted with it.
        edit->installEventFilter(new FocusOutWatch(state, edit));
        // Qt emits textEdited for the user's changes but not for setText, so showValue can write
        // to the widget without opening a session.
        QObject::connect(edit, &QLineEdit::textEdited, [field, state] {
            // The delegate and observers run inside this call and may drop the last other
            // reference to the field.
            LMRef<LMTextField> keep(field);
            state->typed = true;
            field->textEdited();
        });
        // Return gives returnPressed, then editingFinished: one validation,
        // and the action when the text was taken. Editing ended otherwise
        // (Tab, or a click on another view of the window) sends the action
        // too when the user typed, so a value typed and left is not
        // dropped; the window going inactive or a pop-up opening only
        // validates.
        QObject::connect(edit, &QLineEdit::returnPressed, [field] { field->mReturnPressed = true; });
        QObject::connect(edit, &QLineEdit::editingFinished, [field, state] {
            LMRef<LMTextField> keep(field);
            // Both notes are read and cleared in one step, before any early return, so a Return or
            // a focus reason counts for a single editingFinished.
            const bool byReturn = std::exchange(field->mReturnPressed, false);
            const Qt::FocusReason reason = std::exchange(state->focusOutReason, Qt::OtherFocusReason);
            // The delegate may move the focus while it is being asked, for example by showing an
            // alert, which finishes editing again; the nested signal is ignored.
            if (field->mValidating)
                return;
            // After typing and pressing Tab, leftInWindow and byUser are both true and the action
            // is sent. After typing and switching to another application, leftInWindow is false:
            // the text is only validated and typed stays true, so a later Tab still sends the
            // action.
            const bool leftInWindow = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
            const bool byUser = state->typed && leftInWindow;
            if (byReturn || leftInWindow)
                state->typed = false;
            // Validation comes first in the condition so that it runs however editing ended. It
            // also answers true when no session is open, so Return in an untouched field sends the
            // action.
            if (field->validateEditing() && (byReturn || byUser))
                field->sendAction();
        });
    }
};

LMTextField::LMTextField(LMRect frame) : LMControl(frame, makeEdit())
{
    LMTextFieldAccess::connect(this);
}

LMTextField::~LMTextField() = default;

LMRef<LMTextField> LMTextField::labelWithString(std::string_view text, LMRect frame)
{
    auto field = LMMake<LMTextField>(frame);
    // The field is born with a line edit; this swaps it for a label before the text is set.
    field->setEditable(false);
    field->setStringValue(text);
    return field;
}

void LMTextField::setEditable(bool editable)
{
    if (editable == mEditable)
        return;
    mEditable = editable;
    // The session is dropped without validation or an end notification. Typed text that was not
    // yet taken gives way to the stored value in showValue.
    mEditing = false;
    mEditor = nullptr;
    Qt::Alignment alignment = qtAlignment(this->alignment());
    // The new widget starts with Qt's defaults, so whatever must outlive the swap has to be
    // applied again below, as the signals, alignment, selectability and text are.
    replaceBacking(editable ? makeEdit() : makeLabel());
    if (editable) {
        LMTextFieldAccess::connect(this);
        lineEditOf(this)->setAlignment(alignment | Qt::AlignVCenter);
    } else {
        labelOf(this)->setAlignment(alignment | Qt::AlignTop);
        setSelectable(mSelectable);
    }
    showValue();
}

void LMTextField::setSelectable(bool selectable)
{
    // Remembered for an editable field too, where it has no effect on the line edit; setEditable
    // applies it when the label is made.
    mSelectable = selectable;
    if (QLabel* label = labelOf(this))
        label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

void LMTextField::setBezeled(bool bezeled)
{
    if (QLineEdit* edit = lineEditOf(this))
        edit->setFrame(bezeled);
}

void LMTextField::setBordered(bool bordered)
{
    setBezeled(bordered);
}

void LMTextField::setDrawsBackground(bool draws)
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return;
    widget->setAutoFillBackground(draws);
    // A line edit paints its own background in the Base colour, so the fill flag is not enough and
    // Base itself is made transparent. Turning the background on restores the application's Base,
    // which replaces a colour set earlier by setBackgroundColor.
    if (QLineEdit* edit = lineEditOf(this)) {
        QPalette palette = edit->palette();
        if (!draws)
            palette.setColor(QPalette::Base, Qt::transparent);
        else
            palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
        edit->setPalette(palette);
    }
}

void LMTextField::setBackgroundColor(LMColor* color)
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget || !color)
        return;
    QPalette palette = widget->palette();
    QColor c = LMQColorOf(color);
    // The line edit fills with Base and the label with Window; setting both serves either widget.
    palette.setColor(QPalette::Base, c);
    palette.setColor(QPalette::Window, c);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

LMRef<LMColor> LMTextField::textColor() const
{
    return mTextColor ? mTextColor : LMColor::controlTextColor();
}

void LMTextField::setTextColor(LMColor* color)
{
    // Null keeps the earlier colour, both here and on the widget.
    if (color)
        mTextColor = LMRef<LMColor>(color);
    QWidget* widget = LMWidgetOfView(this);
    if (!widget || !color)
        return;
    QPalette palette = widget->palette();
    QColor c = LMQColorOf(color);
    // Text colours the line edit, WindowText the label.
    palette.setColor(QPalette::Text, c);
    palette.setColor(QPalette::WindowText, c);
    widget->setPalette(palette);
}

void LMTextField::setPlaceholderString(std::string_view text)
{
    // The length is passed because a string_view need not end in a null character.
    if (QLineEdit* edit = lineEditOf(this))
        edit->setPlaceholderText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

LMFieldEditor* LMTextField::currentEditor() const
{
    return mEditing ? mEditor.get() : nullptr;
}

void LMTextField::selectText(LMObject*)
{
    if (LMWindow* window = this->window())
        window->makeFirstResponder(this);
    if (QLineEdit* edit = lineEditOf(this))
        edit->selectAll();
}

LMRef<LMString> LMTextField::displayedString() const
{
    if (QLineEdit* edit = lineEditOf(this))
        return LMStringFromQString(edit->text());
    if (QLabel* label = labelOf(this))
        return LMStringFromQString(label->text());
    return LMString::string();
}

void LMTextField::sizeToFit()
{
    QWidget* widget = LMWidgetOfView(this);
    if (!widget)
        return;
    QSize hint = widget->sizeHint();
    // The hint of a wrapping label chooses a width of its own. With a width already set, that
    // width is kept and only the height is computed for it.
    if (QLabel* label = labelOf(this); label && label->wordWrap() && frame().size.width > 0)
        hint = QSize(static_cast<int>(frame().size.width), label->heightForWidth(static_cast<int>(frame().size.width)));
    LMRect f = frame();
    // Keep the top edge where it is.
    float top = LMMaxY(f);
    // With y upwards the origin moves down as the height grows: y 100 and height 20 put the top at
    // 120, so a new height of 34 gives y 86. In a flipped superview y already is the top edge.
    setFrame(LMMakeRect(f.origin.x, superview() && superview()->isFlipped() ? f.origin.y : top - hint.height(),
                        hint.width(), hint.height()));
}

LMRef<LMObject> LMTextField::objectValue() const
{
    // While typing without a formatter the live text is the value. With a formatter the last
    // accepted value stands, and during validation the stored value is read so that a value set
    // meanwhile is seen.
    if (mEditing && !mValidating && !formatter())
        return displayedString();
    return LMControl::objectValue();
}

void LMTextField::setObjectValue(const LMObject* value)
{
    // Tells validateEditing that the delegate supplied a value, which must not be overwritten with
    // the typed text.
    if (mValidating)
        mValueSetWhileValidating = true;
    else if (mEditing) {
        // A value set from outside ends the editing session.
        mEditing = false;
        mEditor = nullptr;
    }
    LMControl::setObjectValue(value);
    showValue();
}

void LMTextField::showValue()
{
    // The base class's value is asked for on purpose: this class's objectValue would answer the
    // widget's own text during a session.
    LMRef<LMObject> value = LMControl::objectValue();
    QString text;
    if (value) {
        // Strings are shown as they are, without the formatter. Other values go through the
        // formatter and, if it has none or answers null, show their description. A null value
        // shows as empty text.
        if (auto* string = LMCast<LMString>(value))
            text = LMQString(string);
        else if (LMFormatter* f = formatter(); f && f->stringForObjectValue(value.get()))
            text = LMQString(f->stringForObjectValue(value.get()).get());
        else
            text = QString::fromStdString(value->description());
    }
    if (QLineEdit* edit = lineEditOf(this)) {
        // setText moves the cursor to the end and clears the undo history, so it is skipped when
        // the text is unchanged.
        if (edit->text() != text)
            edit->setText(text);
    } else if (QLabel* label = labelOf(this)) {
        label->setText(text);
    }
}

void LMTextField::setAlignment(LMTextAlignment alignment)
{
    LMControl::setAlignment(alignment);
    if (QLineEdit* edit = lineEditOf(this))
        edit->setAlignment(qtAlignment(alignment) | Qt::AlignVCenter);
    else if (QLabel* label = labelOf(this))
        label->setAlignment(qtAlignment(alignment) | Qt::AlignTop);
}

void LMTextField::setFormatter(LMFormatter* formatter)
{
    LMControl::setFormatter(formatter);
    // The same stored value may read differently under the new formatter.
    showValue();
}

LMResponder::ActionHandler LMTextField::handlerForAction(LMSelector action)
{
    QLineEdit* edit = lineEditOf(this);
    // Only a focused line edit takes the editing actions; otherwise they go to the base class. The
    // handlers hold the bare widget pointer, so they must not be kept past a swap by setEditable.
    if (edit && edit->hasFocus()) {
        if (action == &LMCopyAction)
            return [edit](LMObject*) { edit->copy(); };
        if (action == &LMCutAction)
            return [edit](LMObject*) { edit->cut(); };
        if (action == &LMPasteAction)
            return [edit](LMObject*) { edit->paste(); };
        if (action == &LMSelectAllAction)
            return [edit](LMObject*) { edit->selectAll(); };
        if (action == &LMUndoAction)
            return [edit](LMObject*) { edit->undo(); };
        if (action == &LMRedoAction)
            return [edit](LMObject*) { edit->redo(); };
    }
    return LMControl::handlerForAction(action);
}

// Tells the delegate first, then the notification center. The editor is included only while
// mEditor is set, so it has to be made before the begin notification and released after the end
// one. A name other than begin or change reaches the delegate as the end of editing.
void LMTextField::post(std::string_view name)
{
    auto info = LMMutableDictionary::dictionary();
    if (mEditor)
        info->setObject(mEditor.get(), LMFieldEditorKey);
    auto notification = LMMake<LMNotification>(name, LMRef<LMObject>(this), info);
    if (mDelegate) {
        if (name == LMControlTextDidBeginEditingNotification)
            mDelegate->controlTextDidBeginEditing(notification.get());
        else if (name == LMControlTextDidChangeNotification)
            mDelegate->controlTextDidChange(notification.get());
        else
            mDelegate->controlTextDidEndEditing(notification.get());
    }
    LMNotificationCenter::defaultCenter().postNotification(notification.get());
}

void LMTextField::textEdited()
{
    // The first keystroke of a session posts both begin and change; later ones post change alone.
    if (!mEditing) {
        mEditing = true;
        mEditor = LMMakeFieldEditor(lineEditOf(this), this);
        post(LMControlTextDidBeginEditingNotification);
    }
    post(LMControlTextDidChangeNotification);
}

// Offers the typed text to the formatter, or stores it directly when there is none, and closes the
// session if a value resulted. With no session open, or when called from within itself, it answers
// true and changes nothing.
bool LMTextField::validateEditing()
{
    if (!mEditing || mValidating)
        return true;
    LMRef<LMTextField> keep(this);
    mValidating = true;
    mValueSetWhileValidating = false;
    LMRef<LMString> text = displayedString();
    bool taken = true;
    if (LMFormatter* f = formatter()) {
        LMRef<LMObject> value;
        LMRef<LMString> error;
        if (f->getObjectValue(&value, text.get(), &error)) {
            // Calling the base class avoids this class's override, which would record the value as
            // one set by the delegate.
            LMControl::setObjectValue(value.get());
        } else if (mDelegate && mDelegate->controlDidFailToFormatString(this, text.get(), error.get())) {
            // A value the delegate put in while answering stands.
            if (!mValueSetWhileValidating)
                LMControl::setObjectValue(text.get());
        } else {
            // The typed text and the session stay as they are, so the user can go on correcting.
            taken = false;
        }
    } else {
        LMControl::setObjectValue(text.get());
    }
    // A delegate may refuse the text and still set a value of its own. The session then ends with
    // that value, but the false result keeps the action from being sent.
    const bool ended = taken || mValueSetWhileValidating;
    // Cleared before the notification, so a value set by a listener takes the ordinary path
    // through setObjectValue.
    mValidating = false;
    if (ended) {
        showValue();
        // Posted while mEditing and mEditor still stand, so listeners can reach the editor.
        post(LMControlTextDidEndEditingNotification);
        mEditing = false;
        mEditor = nullptr;
    }
    return taken;
}
