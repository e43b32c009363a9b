/*
 * Presents a Qt push button, check box or radio button as a control. The Qt widget holds the title
 * and the on, off or mixed state, so both are read back from it and must be carried over when a
 * new type needs another widget class. Its signals lead to the action by one of two ways: clicked
 * for the plain mouse-up mask, pressed and released for any other. Borderless buttons with an
 * image are painted here; the rest is left to the base class.
 */
#include "platform/loom/views/LMButton.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/internal/ImagePrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QCheckBox>
#include <algorithm>
#include <cmath>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The widget class a button type needs. Types of one kind can be exchanged on the same widget; a
// change of kind needs a new one.
enum class Kind { Push, Check, Radio };

Kind kindOf(LMButtonType type)
{
    return type == LMSwitchButton ? Kind::Check : type == LMRadioButton ? Kind::Radio : Kind::Push;
}

bool isToggle(LMButtonType type)
{
    return type == LMPushOnPushOffButton || type == LMToggleButton || type == LMOnOffButton;
}

LMViewBacking* makeBacking(LMButtonType type)
{
    switch (kindOf(type)) {
    case Kind::Check: return new BridgedWidget<QCheckBox>();
    case Kind::Radio: return new BridgedWidget<QRadioButton>();
    case Kind::Push: {
        auto* button = new BridgedWidget<QPushButton>();
        button->setCheckable(isToggle(type));
        // Otherwise a push button in a dialog could become the default one just by taking focus;
        // here setKeyEquivalent decides that.
        button->setAutoDefault(false);
        return button;
    }
    }
    return nullptr;
}

// Null if the view's widget is not a Qt button, so callers check the result before using it.
QAbstractButton* qtButton(const LMButton* button)
{
    return dynamic_cast<QAbstractButton*>(LMWidgetOfView(button));
}

QString buttonText(std::string_view title)
{
    QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    // Qt reads a single ampersand as a shortcut mark, so "Save & Close" is stored as "Save &&
    // Close"; title() turns it back.
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

} // namespace

LMButton::LMButton(LMRect frame) : LMButton(frame, LMMomentaryPushInButton) {}

LMButton::LMButton(LMRect frame, LMButtonType type) : LMControl(frame, makeBacking(type)), mType(type)
{
    mTracksMouse = true;
    connectWidget();
}

// The connections belong to the present widget, so this has to run again after replaceBacking has
// put in a new one.
void LMButton::connectWidget()
{
    QAbstractButton* button = qtButton(this);
    if (!button)
        return;
    button->setFocusPolicy(Qt::TabFocus);
    QObject::connect(button, &QAbstractButton::clicked, [this] {
        // A plain button acts on the click; one that acts on its mouse-up
        // has done so when it was let go.
        if (mSendActionOn != LMLeftMouseUpMask)
            return;
        // The action may drop the last other reference to the button; this one keeps it alive
        // until the handler is done.
        LMRef<LMButton> keep(this);
        mActionEventType = LMLeftMouseUp;
        userChangedValue();
    });
    QObject::connect(button, &QAbstractButton::pressed, [this] { pressed(); });
    QObject::connect(button, &QAbstractButton::released, [this] { released(); });
}

LMButton::~LMButton()
{
    // The timer's callback holds a bare pointer to the button, so the timer must be stopped before
    // the button goes.
    stopPeriodic();
}

uint64_t LMButton::sendActionOn(uint64_t mask)
{
    const uint64_t previous = mSendActionOn;
    // Other bits are dropped. If none of the three remains, neither a press nor a click sends an
    // action from the handlers here.
    mSendActionOn = mask & (LMLeftMouseDownMask | LMLeftMouseUpMask | LMPeriodicMask);
    return previous;
}

void LMButton::setPeriodicDelay(float delay, float interval)
{
    // The interval is at least a millisecond. New values count from the next press, as a timer
    // already running was made with the old ones.
    mPeriodicDelay = std::max(delay, 0.0f);
    mPeriodicInterval = std::max(interval, 0.001f);
}

void LMButton::getPeriodicDelay(float* delay, float* interval) const
{
    if (delay)
        *delay = mPeriodicDelay;
    if (interval)
        *interval = mPeriodicInterval;
}

void LMButton::sendActionFor(LMEventType type)
{
    LMRef<LMButton> keep(this);
    // The type is set just for the time sendAction runs and then falls back to mouse-up.
    mActionEventType = type;
    sendAction();
    mActionEventType = LMLeftMouseUp;
}

void LMButton::pressed()
{
    if (mSendActionOn == LMLeftMouseUpMask)
        return;
    if (mSendActionOn & LMLeftMouseDownMask)
        sendActionFor(LMLeftMouseDown);
    // The check for a timer keeps a repeated press from starting a second one beside the first.
    if ((mSendActionOn & LMPeriodicMask) && !mPeriodicTimer) {
        // The periodic events come while the button is held, also while the
        // mouse is tracked and in modal panels.
        mPeriodicTimer = LMTimer::timerWithTimeInterval(
            mPeriodicInterval, [this](LMTimer*) { sendActionFor(LMPeriodic); }, true);
        // The timer is made with the interval alone, so the delay is put in as its first fire date
        // before the run loop gets it. With 0.4 and 0.1 seconds the first event is due 0.4 seconds
        // after the press and later ones are 0.1 apart.
        mPeriodicTimer->setFireDate(LMDate::dateWithTimeIntervalSinceNow(mPeriodicDelay).get());
        LMRunLoop& loop = LMRunLoop::currentRunLoop();
        loop.addTimer(mPeriodicTimer.get(), LMDefaultRunLoopMode);
        loop.addTimer(mPeriodicTimer.get(), LMEventTrackingRunLoopMode);
        loop.addTimer(mPeriodicTimer.get(), LMModalPanelRunLoopMode);
    }
}

void LMButton::released()
{
    if (mSendActionOn == LMLeftMouseUpMask)
        return;
    // Stopped before the mouse-up action is sent, so no periodic event can come in while that
    // action runs.
    stopPeriodic();
    if (mSendActionOn & LMLeftMouseUpMask)
        sendActionFor(LMLeftMouseUp);
}

void LMButton::stopPeriodic()
{
    if (mPeriodicTimer) {
        mPeriodicTimer->invalidate();
        // Clearing the reference lets the next press make a new timer and makes a second call
        // harmless.
        mPeriodicTimer = nullptr;
    }
}

void LMButton::setButtonType(LMButtonType type)
{
    if (type == mType)
        return;
    const bool sameKind = kindOf(type) == kindOf(mType);
    QAbstractButton* old = qtButton(this);
    // Text and state live in the widget, so they are read before it may be replaced. The text is
    // already escaped and goes back by setText; through setTitle its "&&" would be doubled again.
    QString text = old ? old->text() : QString();
    int32_t previous = state();
    mType = type;
    if (sameKind) {
        if (auto* push = dynamic_cast<QPushButton*>(old))
            push->setCheckable(isToggle(type));
    } else {
        replaceBacking(makeBacking(type));
        connectWidget();
        if (QAbstractButton* button = qtButton(this))
            button->setText(text);
    }
    // The state is fitted to the new type: a mixed check box turned into a radio button comes out
    // on, and a type that isn't checkable ignores it.
    setState(previous);
}

LMRef<LMString> LMButton::title() const
{
    QAbstractButton* button = qtButton(this);
    QString text = button ? button->text() : QString();
    text.replace(QLatin1String("&&"), QLatin1String("&"));
    return LMStringFromQString(text);
}

void LMButton::setTitle(const LMString* title)
{
    setTitle(title ? std::string_view(title->utf8()) : std::string_view());
}

void LMButton::setTitle(std::string_view title)
{
    // An equal title changes nothing, not even a repaint.
    QAbstractButton* button = qtButton(this);
    const QString text = buttonText(title);
    if (button && button->text() != text)
        button->setText(text);
}

int32_t LMButton::state() const
{
    if (auto* check = dynamic_cast<QCheckBox*>(qtButton(this))) {
        switch (check->checkState()) {
        case Qt::Checked: return LMOnState;
        case Qt::PartiallyChecked: return LMMixedState;
        default: return LMOffState;
        }
    }
    QAbstractButton* button = qtButton(this);
    // A button that can't be checked, such as a momentary one, reads as off.
    return button && button->isCheckable() && button->isChecked() ? LMOnState : LMOffState;
}

void LMButton::setState(int32_t state)
{
    // Setting the state sends no action, since Qt emits clicked, pressed and released for clicks
    // and not for a changed check. A value that is none of the three state constants clears a
    // check box but turns a checkable button of another kind on.
    if (auto* check = dynamic_cast<QCheckBox*>(qtButton(this))) {
        if (state == LMMixedState && !mAllowsMixed)
            state = LMOnState;
        check->setTristate(mAllowsMixed);
        check->setCheckState(state == LMOnState ? Qt::Checked : state == LMMixedState ? Qt::PartiallyChecked : Qt::Unchecked);
        return;
    }
    QAbstractButton* button = qtButton(this);
    if (button && button->isCheckable())
        button->setChecked(state != LMOffState);
}

void LMButton::setAllowsMixedState(bool allows)
{
    mAllowsMixed = allows;
    if (auto* check = dynamic_cast<QCheckBox*>(qtButton(this)))
        check->setTristate(allows);
}

void LMButton::setNextState()
{
    const int32_t current = state();
    // With mixed allowed the order is off, mixed, on, off, the same as Qt's own for a three-state
    // check box. A toggle takes mixed as on and so still flips between two states.
    if (mAllowsMixed)
        setState(current == LMOnState ? LMOffState : current == LMOffState ? LMMixedState : LMOnState);
    else
        setState(current == LMOnState ? LMOffState : LMOnState);
}

void LMButton::setKeyEquivalent(std::string_view key)
{
    mKeyEquivalent = std::string(key);
    // A push button whose key is a carriage return becomes its dialog's default button; setting
    // another key takes that away again.
    if (auto* push = dynamic_cast<QPushButton*>(qtButton(this)))
        push->setDefault(mKeyEquivalent == "\r");
}

void LMButton::setBordered(bool bordered)
{
    mBordered = bordered;
    if (auto* push = dynamic_cast<QPushButton*>(qtButton(this)))
        push->setFlat(!bordered);
}

LMImage* LMButton::image() const
{
    return LMCast<LMImage>(mImage);
}

void LMButton::setImage(LMImage* image)
{
    mImage = LMRef<LMObject>(image);
    if (QAbstractButton* button = qtButton(this)) {
        if (image) {
            button->setIcon(QIcon(QPixmap::fromImage(image->privateData()->pixels)));
            // Qt would otherwise fit the icon to the style's default size, whatever the image's
            // own size is.
            button->setIconSize(QSize(static_cast<int>(image->size().width), static_cast<int>(image->size().height)));
        } else {
            button->setIcon(QIcon());
        }
    }
}

LMImage* LMButton::alternateImage() const
{
    return LMCast<LMImage>(mAlternateImage);
}

void LMButton::setAlternateImage(LMImage* image)
{
    mAlternateImage = LMRef<LMObject>(image);
    setNeedsDisplay(true);
}

void LMButton::setImagePosition(LMCellImagePosition position)
{
    mImagePosition = position;
    setNeedsDisplay(true);
}

bool LMButton::isHighlighted() const
{
    QAbstractButton* button = qtButton(this);
    return button && button->isDown();
}

void LMButton::drawRect(LMRect dirtyRect)
{
    drawButton(dirtyRect, true);
}

void LMButton::drawButton(LMRect dirtyRect, bool withTitle)
{
    LMImage* shown = image();
    // A bordered button, or one with neither image, is drawn by the base class, where withTitle
    // has no effect.
    if (mBordered || (!shown && !alternateImage())) {
        LMControl::drawRect(dirtyRect);
        return;
    }
    const bool pressed = isHighlighted();
    // Two ways to show a press: swapping in the alternate image, or, further down, darkening the
    // normal one. This picks the first, and the second is then skipped.
    const bool byContents = mType == LMMomentaryChangeButton || (mHighlightsBy & LMContentsCellMask);
    if (pressed && byContents)
        shown = alternateImage();
    const LMRect bounds = this->bounds();
    LMRef<LMString> text = title();
    const bool hasTitle = withTitle && mImagePosition != LMImageOnly && text && !text->empty();
    LMStringAttributes attributes;
    attributes.font = font();
    attributes.alignment = LMCenterTextAlignment;
    if (!isEnabled())
        attributes.foregroundColor = LMColor::colorWithDeviceWhite(0.5f, 1.0f);
    const LMSize textSize = hasTitle ? LMStringSize(text->utf8(), attributes) : LMSize{};
    if (shown) {
        const LMSize size = shown->size();
        LMPoint at = LMMakePoint(LMMidX(bounds) - size.width / 2, LMMidY(bounds) - size.height / 2);
        // The image goes to the upper edge, which is the smallest y in a flipped view and the
        // largest in an unflipped one; the title below takes the opposite edge.
        if (hasTitle && mImagePosition == LMImageAbove)
            at.y = isFlipped() ? LMMinY(bounds) : LMMaxY(bounds) - size.height;
        // Rounded down to whole units so that centring doesn't put the image between pixels: 25
        // wide in bounds of 100 from zero gives 37.5, then 37.
        at = LMMakePoint(std::floor(at.x), std::floor(at.y));
        const float fraction = !isEnabled() && mImageDims ? 0.5f : 1.0f;
        const LMRect place{at, size};
        shown->drawInRect(place, LMZeroRect, LMCompositeSourceOver, fraction);
        if (pressed && !byContents && (mHighlightsBy & (LMChangeGrayCellMask | LMChangeBackgroundCellMask))) {
            LMGraphicsContext::saveGraphicsState();
            LMColor::colorWithDeviceWhite(0.0f, 0.33f)->set();
            // Source-atop keeps the alpha of what is already drawn, so wholly transparent pixels
            // stay transparent and the shade doesn't show as a box around the image.
            LMRectFillUsingOperation(place, LMCompositeSourceAtop);
            LMGraphicsContext::restoreGraphicsState();
        }
    }
    if (hasTitle) {
        LMRect line = LMMakeRect(LMMinX(bounds), LMMidY(bounds) - textSize.height / 2, bounds.size.width,
                                 textSize.height);
        if (mImagePosition == LMImageAbove)
            line.origin.y = isFlipped() ? LMMaxY(bounds) - textSize.height : LMMinY(bounds);
        LMStringDrawInRect(text->utf8(), line, attributes);
    }
}

void LMButton::performClick(LMObject*)
{
    QAbstractButton* button = qtButton(this);
    if (!button || !button->isEnabled())
        return;
    LMRef<LMButton> keep(this);
    // Qt emits pressed, released and clicked in turn, so this takes the same paths as a mouse
    // click, and the action has run by the time the call returns.
    button->click();
}

bool LMButton::performKeyEquivalent(LMEvent* event)
{
    if (!event || event->type() != LMKeyDown || mKeyEquivalent.empty() || isHiddenOrHasHiddenAncestor() || !isEnabled())
        return LMControl::performKeyEquivalent(event);
    const uint32_t relevant = LMCommandKeyMask | LMAlternateKeyMask | LMControlKeyMask | LMShiftKeyMask;
    // Just these four modifiers are compared, and they must match exactly: Command with Shift
    // doesn't trigger a key set for Command alone, while other flags are ignored.
    if ((event->modifierFlags() & relevant) != (mKeyModifiers & relevant))
        return false;
    LMString* typed = event->charactersIgnoringModifiers();
    if (!typed)
        return false;
    const std::string& got = typed->utf8();
    const bool matches = got == mKeyEquivalent || (mKeyEquivalent == "\r" && got == "\x03");
    if (!matches)
        return false;
    performClick(this);
    return true;
}

LMRef<LMObject> LMButton::objectValue() const
{
    return LMNumber::numberWithInt(state());
}

void LMButton::setObjectValue(const LMObject* value)
{
    auto* number = LMCast<LMNumber>(value);
    // A value that doesn't cast to a number turns the button off; a number goes through setState
    // and its rule for mixed.
    setState(number ? number->intValue() : LMOffState);
}
