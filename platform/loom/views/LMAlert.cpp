/*
 * Builds an alert from a titled panel, an icon view, two labels and a row of buttons, and reports
 * which button ended it. Callers set the texts and buttons first; runModal or
 * beginSheetModalForWindow then lays the panel out, enters the alert in gWaiting and hands the
 * panel to the application. A button's handler comes back through finish, which takes the alert
 * out of gWaiting and ends the sheet or the modal run with that button's code. The panel functions
 * at the end wrap one modal run and translate its code into their own answers.
 */
#include "platform/loom/views/LMAlert.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <set>

namespace {

// The alerts waiting for their answer (main thread only).
std::set<const LMAlert*> gWaiting;

// With TORVEL_TRACE_ALERTS set, each alert's title is written on standard
// error when it comes up (its message on a line of its own after it) and
// when it is answered, for the window tests.
void traceAlert(const LMAlert& alert, const char* what)
{
    // Read once, when the first alert is traced; a later change of the environment has no effect.
    static const bool tracing = std::getenv("TORVEL_TRACE_ALERTS") != nullptr;
    if (!tracing)
        return;
    LMRef<LMString> title = alert.messageText();
    std::fprintf(stderr, "alert: %s | %s\n", title ? title->utf8().c_str() : "", what);
    if (std::string_view(what) == "shown") {
        LMRef<LMString> message = alert.informativeText();
        std::fprintf(stderr, "alert message: %s\n", message ? message->utf8().c_str() : "");
    }
}

// The texts get a column 440 - 100 - 20 = 320 wide, starting at 100; the icon, 64 wide from 24,
// ends at 88 and so stays clear of it.
constexpr float kWidth = 440;
constexpr float kTextLeft = 100;
constexpr float kMargin = 20;
constexpr float kButtonHeight = 30;
constexpr float kButtonGap = 12;

// The style's icon, drawn from Qt's standard message-box icons.
class AlertIconView final : public LMView {
public:
    AlertIconView(LMRect frame, LMAlertStyle style) : LMView(frame), mStyle(style) {}
    // Asks for no redraw itself: layout calls setStyle before the alert is shown, and that marks
    // the view for drawing.
    void setImage(LMImage* image) { mImage = image; }
    void setStyle(LMAlertStyle style)
    {
        mStyle = style;
        setNeedsDisplay(true);
    }
    void drawRect(LMRect) override
    {
        // An image set by the caller wins over the style's icon.
        if (mImage) {
            mImage->drawInRect(bounds(), LMZeroRect, LMCompositeSourceOver, 1.0f);
            return;
        }
        // A style that is neither critical nor informational draws the warning icon.
        QStyle::StandardPixmap kind = mStyle == LMCriticalAlertStyle      ? QStyle::SP_MessageBoxCritical
                                      : mStyle == LMInformationalAlertStyle ? QStyle::SP_MessageBoxInformation
                                                                            : QStyle::SP_MessageBoxWarning;
        QIcon icon = QApplication::style()->standardIcon(kind);
        LMGraphicsContext* context = LMGraphicsContext::currentContext();
        if (!context)
            return;
        // The cast below needs 32 bits per pixel, hence the conversion. The image must stay a
        // local until drawPixels returns, since constBits points into it.
        QImage image = icon.pixmap(static_cast<int>(bounds().size.width)).toImage().convertToFormat(QImage::Format_ARGB32);
        context->drawPixels(reinterpret_cast<const uint32_t*>(image.constBits()), image.width(), image.height(),
                            static_cast<size_t>(image.bytesPerLine()), LMZeroRect, bounds(), LMCompositeSourceOver, 1.0f);
    }

private:
    LMAlertStyle mStyle;
    LMRef<LMImage> mImage;
};

// Without a main bundle the key itself is the text, so "Cancel" stays "Cancel".
LMRef<LMString> localized(std::string_view key)
{
    LMBundle* bundle = LMBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, key) : LMString::string(key);
}

// Asks the QLabel behind the field how tall its text is at this width. An empty text, or a widget
// that is no QLabel, gives 0, which layout takes to mean that the informative text is absent.
float labelHeight(LMTextField* field, float width)
{
    auto* label = dynamic_cast<QLabel*>(LMWidgetOfView(field));
    if (!label || label->text().isEmpty())
        return 0;
    return static_cast<float>(label->heightForWidth(static_cast<int>(width)));
}

// The widget's preferred width plus 16, but at least 88: a hint of 60 gives 76 and so 88, a hint
// of 100 gives 116.
float buttonWidth(LMButton* button)
{
    QWidget* widget = LMWidgetOfView(button);
    return std::max(88.0f, static_cast<float>(widget->sizeHint().width()) + 16.0f);
}

} // namespace

LMAlert::LMAlert()
{
    // The height and the vertical positions given here are provisional; layout sets them once the
    // texts and buttons are known.
    mWindow = LMMake<LMPanel>(LMMakeRect(0, 0, kWidth, 140), LMTitledWindowMask);
    mMessage = LMTextField::labelWithString("", LMMakeRect(kTextLeft, 0, kWidth - kTextLeft - kMargin, 20));
    QFont bold = LMWidgetOfView(mMessage.get())->font();
    bold.setBold(true);
    LMWidgetOfView(mMessage.get())->setFont(bold);
    mInformative = LMTextField::labelWithString("", LMMakeRect(kTextLeft, 0, kWidth - kTextLeft - kMargin, 20));
    // The style is still the default here. setAlertStyle changes just the alert's field, and
    // layout passes it on to the view.
    mIcon = LMMake<AlertIconView>(LMMakeRect(24, 0, 64, 64), mStyle);
    LMView* content = mWindow->contentView();
    content->addSubview(mIcon.get());
    content->addSubview(mMessage.get());
    content->addSubview(mInformative.get());
}

LMAlert::~LMAlert()
{
    // The set holds bare addresses, so an entry left behind could later match another alert made
    // at the same address.
    gWaiting.erase(this);
    // A click still queued for a button must not reach the alert once gone.
    for (const LMRef<LMButton>& button : mButtons)
        button->setActionHandler(nullptr);
    if (mWindow && mWindow->isVisible())
        mWindow->orderOut(nullptr);
}

LMRef<LMString> LMAlert::messageText() const
{
    return mMessage->stringValue();
}

void LMAlert::setMessageText(const LMString* text)
{
    mMessage->setStringValue(text);
}

void LMAlert::setMessageText(std::string_view text)
{
    mMessage->setStringValue(text);
}

LMRef<LMString> LMAlert::informativeText() const
{
    return mInformative->stringValue();
}

void LMAlert::setInformativeText(const LMString* text)
{
    mInformative->setStringValue(text);
}

void LMAlert::setInformativeText(std::string_view text)
{
    mInformative->setStringValue(text);
}

void LMAlert::setIcon(LMImage* image)
{
    // The cast holds because the constructor makes mIcon an AlertIconView and no other method
    // replaces it.
    static_cast<AlertIconView*>(mIcon.get())->setImage(image);
}

// The alert keeps the button, and the pointer returned is for further set-up by the caller. The
// order of the calls decides both the codes and the places, with the first button rightmost.
LMButton* LMAlert::addButtonWithTitle(std::string_view title)
{
    auto button = LMMake<LMButton>(LMMakeRect(0, 0, 88, kButtonHeight));
    button->setTitle(title);
    // Taken before the button joins mButtons: the first gets 1000 + 0, the second 1000 + 1.
    const int32_t code = LMAlertFirstButtonReturn + static_cast<int32_t>(mButtons.size());
    // The handler holds a bare pointer, as a counted one would close a cycle from alert to button
    // to handler and back; the destructor clears the handler in turn.
    button->setActionHandler([this, code](LMObject*) { finish(code); });
    if (mButtons.empty()) {
        button->setKeyEquivalent("\r");
        mWindow->setDefaultButton(button.get());
    } else {
        // Both the English and the translated title count, compared letter for letter, so "cancel"
        // gets no Escape. A first button titled Cancel keeps Return instead.
        LMRef<LMString> cancel = localized("Cancel");
        if (title == "Cancel" || (cancel && title == cancel->utf8()))
            button->setKeyEquivalent("\x1b");
    }
    mWindow->contentView()->addSubview(button.get());
    mButtons.push_back(button);
    return button.get();
}

// Sizes the panel from its texts and places everything from the bottom up, y growing upwards. A
// message 17 high alone gives max(18 + 17, 16 + 64) + 66 = 146, the icon deciding. With an
// informative text 100 high the text takes 17 + 8 + 100 = 125, so the height is 143 + 66 = 209 and
// the informative text starts at 209 - 18 - 17 - 8 - 100 = 66, just above the button area.
void LMAlert::layout()
{
    // An alert without buttons could not be answered, so it gets an OK button, which answers 1000.
    if (mButtons.empty())
        addButtonWithTitle(localized("OK")->utf8());
    static_cast<AlertIconView*>(mIcon.get())->setStyle(mStyle);
    const float textWidth = kWidth - kTextLeft - kMargin;
    // An empty message still takes a line of 17, so the informative text keeps its place below it.
    const float messageHeight = std::max(labelHeight(mMessage.get(), textWidth), 17.0f);
    const float informativeHeight = labelHeight(mInformative.get(), textWidth);
    const float textHeight = messageHeight + (informativeHeight > 0 ? 8 + informativeHeight : 0);
    const float bottom = 16 + kButtonHeight + 20;
    const float height = std::ceil(std::max(18 + textHeight, 16 + 64.0f) + bottom);
    mWindow->setContentSize(LMMakeSize(kWidth, height));
    mIcon->setFrame(LMMakeRect(24, height - 16 - 64, 64, 64));
    mMessage->setFrame(LMMakeRect(kTextLeft, height - 18 - messageHeight, textWidth, messageHeight));
    mInformative->setHidden(informativeHeight <= 0);
    mInformative->setFrame(
        LMMakeRect(kTextLeft, height - 18 - messageHeight - 8 - informativeHeight, textWidth, informativeHeight));
    // The first button on the right, the others to its left.
    float right = kWidth - kMargin;
    // With two buttons 88 wide, the first starts at 420 - 88 = 332; right then becomes 320 and the
    // second starts at 232.
    for (const auto& button : mButtons) {
        const float width = buttonWidth(button.get());
        button->setFrame(LMMakeRect(right - width, 16, width, kButtonHeight));
        right -= width + kButtonGap;
    }
}

void LMAlert::finish(int32_t code)
{
    // Only while the alert waits for its answer: a click that reaches a
    // button later (a second click queued on a busy machine) answers
    // nothing, and never the panel that runs next.
    if (gWaiting.erase(this) == 0)
        return;
    // Ending a sheet runs its completion, which may drop the last other reference while this
    // method still uses the alert.
    LMRef<LMAlert> keep(this);
    LMApplication& app = LMApplication::sharedApplication();
    // The code goes to the sheet only if the alert was begun as one and its panel is still
    // attached; otherwise it stops the innermost modal run.
    if (mSheet && mWindow->isSheet())
        app.endSheet(mWindow.get(), code);
    else
        app.stopModalWithCode(code);
}

int32_t LMAlert::runModal()
{
    LMRef<LMAlert> keep(this);
    layout();
    mWindow->center();
    // The same alert may have been shown as a sheet before, and finish must not take it for one
    // now.
    mSheet = false;
    // Must come before the run, since finish ignores a click on an alert that is not in the set.
    gWaiting.insert(this);
    traceAlert(*this, "shown");
    int32_t code = LMApplication::sharedApplication().runModalForWindow(mWindow.get());
    // A button's click has removed the entry already; this covers a run that was stopped in
    // another way, such as by stopModal.
    gWaiting.erase(this);
    traceAlert(*this, "answered");
    mWindow->orderOut(nullptr);
    return code;
}

// Returns as soon as the sheet is attached, and the completion hears the code later. Without a
// window the alert runs modally instead, and the completion is called before this returns.
void LMAlert::beginSheetModalForWindow(LMWindow* window, std::function<void(int32_t)> completion)
{
    if (!window) {
        int32_t code = runModal();
        if (completion)
            completion(code);
        return;
    }
    layout();
    mSheet = true;
    gWaiting.insert(this);
    traceAlert(*this, "shown");
    // The stored completion holds this reference, so the alert lives until its sheet has ended
    // even if the caller lets go of it.
    LMRef<LMAlert> keep(this);
    LMApplication::sharedApplication().beginSheet(mWindow.get(), window, [keep, completion](int32_t code) {
        gWaiting.erase(keep.get());
        traceAlert(*keep, "answered");
        if (completion)
            completion(code);
        keep->mWindow->orderOut(nullptr);
    });
}

namespace {

// Builds an alert for one run and maps its button codes to the older answers. Titles that are nil
// or empty add no alternate or other button, so a button's position alone does not tell which
// answer it means.
int32_t runPanel(LMAlertStyle style, const LMString* title, const LMString* message, const LMString* defaultButton,
                 const LMString* alternateButton, const LMString* otherButton)
{
    auto alert = LMMake<LMAlert>();
    alert->setAlertStyle(style);
    // The empty std::string gives both branches one type, and the temporary lives until the call
    // is over, as the string view passed needs.
    alert->setMessageText(title ? title->utf8() : std::string());
    alert->setInformativeText(message ? message->utf8() : std::string());
    alert->addButtonWithTitle(defaultButton && !defaultButton->empty() ? defaultButton->utf8() : localized("OK")->utf8());
    // Which answer each added button gives.
    std::vector<int32_t> answers{LMAlertDefaultReturn};
    if (alternateButton && !alternateButton->empty()) {
        alert->addButtonWithTitle(alternateButton->utf8());
        answers.push_back(LMAlertAlternateReturn);
    }
    if (otherButton && !otherButton->empty()) {
        alert->addButtonWithTitle(otherButton->utf8());
        answers.push_back(LMAlertOtherReturn);
    }
    // With a default and an other button but no alternate, the answers are {1, -1}: the second
    // button gives 1001 - 1000 = 1 and so LMAlertOtherReturn. A code outside the list, from a run
    // no button ended, becomes LMAlertErrorReturn.
    const int32_t code = alert->runModal() - LMAlertFirstButtonReturn;
    return code >= 0 && code < static_cast<int32_t>(answers.size()) ? answers[static_cast<size_t>(code)]
                                                                      : LMAlertErrorReturn;
}

} // namespace

// The three panel functions differ in the style they pass, and so in the icon; they return once
// the alert is answered.
int32_t LMRunAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                        const LMString* alternateButton, const LMString* otherButton)
{
    return runPanel(LMWarningAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}

int32_t LMRunInformationalAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                                     const LMString* alternateButton, const LMString* otherButton)
{
    return runPanel(LMInformationalAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}

int32_t LMRunCriticalAlertPanel(const LMString* title, const LMString* message, const LMString* defaultButton,
                                const LMString* alternateButton, const LMString* otherButton)
{
    return runPanel(LMCriticalAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}
