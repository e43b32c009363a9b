/*
 * Backs the framework's window class with a Qt widget. WindowWidget turns Qt's activate, resize,
 * move and close events into delegate calls and notifications, while LMWindow's methods drive that
 * widget in the other direction. Geometry passes between the frame with the window manager's
 * margins, the widget's client area, and the content below the menu bar; the framework counts y
 * upwards and Qt downwards, so conversions flip it. Input comes in through LMWindow::sendEvent,
 * which picks a view, the first responder or Qt's own handling. The tracking rectangles, the
 * cursor rectangles and the view that took the mouse press are kept in the window's private data
 * and shared by both sides.
 */
#include "platform/loom/views/LMWindow.h"

#include "platform/loom/views/LMControl.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMCursor.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMMenu.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMScreen.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindowController.h"
#include "platform/loom/views/internal/ApplicationPrivate.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/MenuPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"
#include "platform/loom/views/internal/WindowPrivate.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Goes up by one for each window built, so the first window gets 1.
int32_t sNextWindowNumber = 1;
// The window manager's frame around the last window shown, for windows not
// shown yet.
QMargins sLastDecoration;

// Borderless is compared as a whole value, the other styles as bits. A closable and resizable
// window, for instance, gets a title bar with a close and a maximize button but no minimize
// button.
Qt::WindowFlags topLevelFlags(uint32_t style)
{
    if (style == LMBorderlessWindowMask)
        return Qt::Window | Qt::FramelessWindowHint;
    // CustomizeWindowHint switches off Qt's default title bar hints, so the buttons that appear
    // are those added below.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // This assigns rather than adds, so it has to come before the button flags; placed after them
    // it would drop them.
    if (style & LMUtilityWindowMask)
        flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & LMClosableWindowMask)
        flags |= Qt::WindowCloseButtonHint;
    if (style & LMMiniaturizableWindowMask)
        flags |= Qt::WindowMinimizeButtonHint;
    if (style & LMResizableWindowMask)
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

// The bar counts from the moment it is shown, also while its window is
// still hidden (the bar is then not "visible" to Qt, but it will be).
int menuBarHeight(const WindowWidget* widget)
{
    // Taken from the size hint and not from the bar's geometry, because layoutContent sets that
    // geometry from this very value.
    return widget->menuBar && !widget->menuBar->isHidden() ? widget->menuBar->sizeHint().height() : 0;
}

// The widget's largest size: the content's and the menu bar.
void applyMaximumSize(const LMWindow::Private& d)
{
    // The bar lies inside the widget, so it is added to the limit: a content limit of 600 with a
    // bar of 25 gives a widget limit of 625. The floor of 1 keeps a zero or negative limit from
    // reaching Qt.
    d.widget->setMaximumSize(std::max(1, static_cast<int>(d.maxContentSize.width)),
                             std::max(1, static_cast<int>(d.maxContentSize.height) + menuBarHeight(d.widget)));
}

// A top-level window on screen answers with its own measured margins. Otherwise the last measured
// ones serve as an estimate, and they are zero until some window has been measured.
QMargins decorationOf(const LMWindow::Private& d)
{
    if (d.widget && d.widget->isWindow() && d.widget->isVisible())
        return d.decoration;
    return sLastDecoration;
}

// Measures the margins as the distance between Qt's frame and client rectangles. A hidden widget
// or a child widget has no usable frame, so for those the earlier values stay.
void learnDecoration(LMWindow::Private& d)
{
    if (!d.widget || !d.widget->isWindow() || !d.widget->isVisible())
        return;
    QRect frame = d.widget->frameGeometry();
    QRect client = d.widget->geometry();
    // With the frame's left and top at 100 and 100 and the client's at 101 and 130, the left
    // margin is 1 and the top margin 30. QRect's right and bottom lie one pixel short of the true
    // edge in both rectangles, so that offset cancels out.
    d.decoration = QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                            frame.bottom() - client.bottom());
    sLastDecoration = d.decoration;
}

// Saving and loading both build their key here, which keeps them in step: the name "Main" is
// stored under "LMWindow Frame Main".
std::string frameKey(std::string_view name)
{
    return "LMWindow Frame " + std::string(name);
}

// The window travels as the notification's object, so an observer can tell which window it is
// about.
void post(std::string_view name, LMWindow* window)
{
    LMNotificationCenter::defaultCenter().postNotificationName(name, LMRef<LMObject>(window));
}

// Asks a view before its subviews, so a subview's rectangles come later in the list and win over
// its parent's in updateTracking. A hidden view ends the walk for its whole subtree.
void collectCursorRects(LMView* view)
{
    if (!view || view->isHidden())
        return;
    view->resetCursorRects();
    for (const auto& sub : view->subviews())
        collectCursorRects(sub.get());
}

// Where the sheet hangs in its parent, in the parent widget's coordinates.
void positionSheet(LMWindow* parent, LMWindow* sheet)
{
    auto* pd = parent->privateData();
    auto* sd = sheet->privateData();
    if (!pd->widget || !sd->widget || !pd->widget->content)
        return;
    QWidget* content = pd->widget->content;
    const float width = content->width();
    const float height = content->height();
    // A strip of no height along the content's top edge, in the framework's upward coordinates.
    // The delegate may return another place for the sheet to hang from.
    LMRect proposed = LMMakeRect(0, height, width, 0);
    LMRect place = parent->delegate() ? parent->delegate()->windowWillPositionSheet(parent, sheet, proposed) : proposed;
    const int sheetWidth = sd->widget->width();
    // Centres the sheet on the strip: a strip 600 wide and a sheet 300 wide give x = 300 - 150 =
    // 150.
    const float x = LMMidX(place) - sheetWidth / 2.0f;
    // Flips y for Qt: in content 400 high, a strip at y 400 gives 0, the very top, and one at y
    // 380 hangs the sheet 20 lower.
    const float top = height - LMMinY(place);
    // The content starts below the menu bar, and mapTo adds that offset; without it the sheet
    // would cover the bar.
    QPoint origin = content->mapTo(pd->widget.data(), QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top))));
    sd->widget->move(origin);
}

} // namespace

// The top-level widget.

WindowWidget::WindowWidget(LMWindow* owner) : QWidget(nullptr, topLevelFlags(owner->styleMask())), window(owner)
{
    // Without mouse tracking Qt reports movement only while a button is down, and the tracking and
    // cursor rectangles need plain movement too.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The LMWindow owns this widget and deletes it in its destructor, so closing must not delete
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// Puts the bar across the top and gives the content the rest: a widget of 800 by 600 with a bar of
// 25 leaves 800 by 575. A widget lower than its bar leaves a content height of 0, not a negative
// one.
void WindowWidget::layoutContent()
{
    const int bar = menuBarHeight(this);
    if (menuBar)
        menuBar->setGeometry(0, 0, width(), bar);
    if (content) {
        content->setGeometry(0, bar, width(), std::max(0, height() - bar));
        // The view object is told the same size that its widget just received, so the two agree.
        if (window && window->contentView())
            LMViewAccess::setFrameFromWindow(window->contentView(),
                                             LMMakeSize(width(), std::max(0, height() - bar)));
    }
}

bool WindowWidget::event(QEvent* event)
{
    // The window's destructor clears this link before deleting the widget, so events sent during
    // deletion get Qt's plain handling.
    if (!window)
        return QWidget::event(event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        // A sheet is a child widget inside its parent's window, so activation is reported for the
        // parent and not for the sheet.
        if (!window->isSheet()) {
            // The delegate and observers run inside these calls and may drop their references;
            // this one keeps the window until both calls are done.
            LMRef<LMWindow> keep(window);
            window->becomeKeyWindow();
            LMApplicationInternal::windowActivated(window);
        }
        break;
    case QEvent::WindowDeactivate:
        if (!window->isSheet()) {
            LMRef<LMWindow> keep(window);
            window->resignKeyWindow();
        }
        break;
    case QEvent::Leave:
        LMWindowAccess::pointerLeft(window);
        break;
    // Margins can be measured only on a visible widget, so being shown is the first chance to
    // learn them.
    case QEvent::Show:
        learnDecoration(*window->privateData());
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WindowWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Laid out first, so that the sheet's position and the delegate below work with the new
    // content size.
    layoutContent();
    if (!window)
        return;
    learnDecoration(*window->privateData());
    // The views may have moved under the pointer; the next updateTracking collects the rectangles
    // anew.
    window->privateData()->cursorRectsValid = false;
    if (window->attachedSheet())
        positionSheet(window, window->attachedSheet());
    LMRef<LMWindow> keep(window);
    if (window->delegate())
        window->delegate()->windowDidResize(window);
    post(LMWindowDidResizeNotification, window);
    // Saved only while on screen, so sizing a hidden window does not overwrite the stored frame.
    if (!window->frameAutosaveName().empty() && isVisible())
        window->saveFrameUsingName(window->frameAutosaveName());
}

void WindowWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A sheet moves within its parent's widget, which is no move of a window on the screen, so
    // nothing is announced or saved.
    if (!window || window->isSheet())
        return;
    learnDecoration(*window->privateData());
    LMRef<LMWindow> keep(window);
    if (window->delegate())
        window->delegate()->windowDidMove(window);
    post(LMWindowDidMoveNotification, window);
    if (!window->frameAutosaveName().empty() && isVisible())
        window->saveFrameUsingName(window->frameAutosaveName());
}

void WindowWidget::closeEvent(QCloseEvent* event)
{
    // The window manager's close button asks as the framework's does; the
    // window is ordered out, never destroyed, by closing.
    event->ignore();
    // The event has been refused, so Qt leaves the widget as it is; hiding it is up to
    // performClose, which first asks the delegate.
    if (window) {
        LMRef<LMWindow> keep(window);
        window->performClose(nullptr);
    }
}

void WindowWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The palette's colour stands in when there is no window any more or the window gives no
    // colour.
    LMRef<LMColor> colour = window ? window->backgroundColor() : nullptr;
    QColor fill = colour ? LMQColorOf(colour.get())
                         : palette().window().color();
    painter.fillRect(rect(), fill);
    if (window && window->isSheet()) {
        // A sheet has no frame of the window manager's: a thin edge of its own.
        painter.setPen(QColor(0, 0, 0, 110));
        // Qt draws an outline one pixel beyond the rectangle's size, so a sheet of 300 by 200 is
        // outlined as 299 by 199; otherwise the right and bottom edges would fall outside the
        // widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// Access for the rest of the framework.

int32_t LMWindowAccess::windowNumber(LMWindow* window)
{
    return window->d->windowNumber;
}

// Brings the window's first responder into line with a focus change on Qt's side. Focus that lands
// on no view makes the window itself first responder, apart from the case kept below.
void LMWindowAccess::focusMovedTo(LMWindow* window, QWidget* now)
{
    LMView* view = LMViewOfWidget(now);
    // The window's own widget took the focus back as the window became
    // active again (a panel over it closed): a view of its own that was first
    // responder stays so and gets the focus back, so its keys still reach it.
    // A standard control gives it up as before, so keys such as Escape reach
    // the window.
    if (!view && now == window->d->widget.data())
        if (auto* kept = dynamic_cast<LMView*>(window->mFirstResponder);
            kept && kept->window() == window && !dynamic_cast<LMControl*>(kept)) {
            if (QWidget* widget = LMWidgetOfView(kept); widget && widget != now)
                widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    LMResponder* responder = view ? static_cast<LMResponder*>(view) : window;
    // makeFirstResponder records its choice before it moves the focus, so a report of that move
    // finds the two equal and ends here.
    if (window->mFirstResponder == responder)
        return;
    // Qt moved the focus itself (a click or the tab key into a standard
    // control): the view becomes first responder without being asked.
    window->mFirstResponder = responder;
}

// Sets the flag to the value it already has, for the side effect: the bar is filled again from the
// new menu and the window adjusts to the bar's height.
void LMWindowAccess::mainMenuChanged(LMWindow* window)
{
    window->setShowsMainMenu(window->showsMainMenu());
}

// Makes the sheet's widget a child of the parent's widget; orderOut undoes this. Nothing happens
// unless both windows still have their widgets.
void LMWindowAccess::attachSheet(LMWindow* parent, LMWindow* sheet)
{
    auto* sd = sheet->d.get();
    if (!sd->widget || !parent->d->widget)
        return;
    // The window comes to the front with its sheet: a question on a window
    // that another window covers would wait unseen.
    parent->orderFront(nullptr);
    // Both links are made before the widget is moved and shown, so code that runs on the resulting
    // events finds the two windows already joined.
    parent->mAttachedSheet = sheet;
    sheet->mSheetParent = parent;
    sd->widget->hide();
    // Qt::Widget drops the top-level flags, so the sheet loses its own frame. Changing the parent
    // also hides a widget, hence the show() further down.
    sd->widget->setParent(parent->d->widget.data(), Qt::Widget);
    sd->widget->setAutoFillBackground(false);
    // Comes after the change of parent, because move() then counts in the parent widget's
    // coordinates.
    positionSheet(parent, sheet);
    sd->widget->show();
    sd->widget->raise();
    LMApplicationInternal::windowOrderedIn(sheet);
    sheet->makeKeyWindow();
}

// Clears the parent's side of the link, and only if the parent still names this sheet. The sheet's
// own side is left to orderOut, which needs it a moment longer.
void LMWindowAccess::endSheet(LMWindow* sheet)
{
    if (LMWindow* parent = sheet->mSheetParent; parent && parent->mAttachedSheet == sheet)
        parent->mAttachedSheet = nullptr;
}

// Drops what the window has recorded about a view that leaves its tree, so later events and focus
// changes are not sent to it.
void LMWindowAccess::viewLeaving(LMWindow* window, LMView* view)
{
    auto& d = *window->d;
    std::erase_if(d.trackingRects, [view](const TrackingRect& r) { return r.view == view; });
    std::erase_if(d.cursorRects, [view](const CursorRect& r) { return r.view == view; });
    if (d.mouseDownView.get() == view)
        d.mouseDownView = nullptr;
    // The window takes over as first responder directly; the leaving view is not asked to resign
    // and so cannot refuse.
    if (window->mFirstResponder == view)
        window->mFirstResponder = window;
    if (window->mInitialFirstResponder == view)
        window->mInitialFirstResponder = nullptr;
    if (window->mDefaultButton && static_cast<LMView*>(window->mDefaultButton) == view)
        window->mDefaultButton = nullptr;
}

// Compares the pointer's place with the tracking rectangles, sends the enter and exit events, then
// chooses the cursor. The changes are gathered first and sent afterwards, because a handler may
// add or remove rectangles, which would upset the loop over them.
void LMWindowAccess::updateTracking(LMWindow* window, LMPoint location, LMEvent* cause)
{
    auto& d = *window->d;
    LMRef<LMWindow> keep(window);
    // Tracking rectangles: entered and exited events for the changes.
    std::vector<std::pair<LMEventType, TrackingRect>> changes;
    for (TrackingRect& r : d.trackingRects) {
        if (!r.view || r.view->isHiddenOrHasHiddenAncestor())
            continue;
        // A null target view means window coordinates, the same that location is in.
        LMRect inWindow = r.view->convertRectToView(r.rect, nullptr);
        bool inside = LMMouseInRect(location, inWindow, false);
        if (inside != r.inside) {
            // Noted before the event goes out, so a nested update started by a handler does not
            // report the same crossing twice.
            r.inside = inside;
            changes.emplace_back(inside ? LMMouseEntered : LMMouseExited, r);
        }
    }
    const uint32_t flags = cause ? cause->modifierFlags() : LMEvent::currentModifierFlags();
    for (const auto& [type, r] : changes) {
        auto event = LMEvent::enterExitEventWithType(type, location, flags, LMEvent::currentTimestamp(), window, r.tag,
                                                     r.userData);
        // The event carries the rectangle's tag, by which LMWindow::sendEvent finds the owner to
        // tell.
        LMApplication::sharedApplication().sendEvent(event.get());
    }
    // Cursor rectangles: the last one added under the pointer decides.
    if (!d.cursorRectsValid) {
        // The flag is raised before the views are asked: if a view invalidates the rectangles
        // during the walk, the flag falls again and the next update collects them once more.
        d.cursorRects.clear();
        d.cursorRectsValid = true;
        collectCursorRects(window->contentView());
    }
    LMRef<LMObject> chosen;
    // The loop runs to the end on purpose: where a subview's rectangle overlaps its parent's, the
    // subview's comes later and replaces the parent's cursor.
    for (const CursorRect& r : d.cursorRects) {
        if (!r.view || r.view->isHiddenOrHasHiddenAncestor())
            continue;
        if (LMMouseInRect(location, r.view->convertRectToView(r.rect, nullptr), false))
            chosen = r.cursor;
    }
    // The cursor is set only when the choice changes, so movement within one rectangle leaves a
    // cursor set by other code alone. Leaving the last rectangle brings back the arrow.
    if (chosen.get() != d.currentRectCursor.get()) {
        d.currentRectCursor = chosen;
        if (auto* cursor = LMCast<LMCursor>(chosen))
            cursor->set();
        else
            LMCursor::arrowCursor()->set();
    }
}

// Reports an exit for each rectangle still marked as inside, as no further movement will do so. As
// in updateTracking, the marks are cleared and copies taken before handlers run.
void LMWindowAccess::pointerLeft(LMWindow* window)
{
    auto& d = *window->d;
    LMRef<LMWindow> keep(window);
    std::vector<TrackingRect> left;
    for (TrackingRect& r : d.trackingRects)
        if (r.inside) {
            r.inside = false;
            left.push_back(r);
        }
    for (const TrackingRect& r : left) {
        auto event = LMEvent::enterExitEventWithType(LMMouseExited, window->mouseLocationOutsideOfEventStream(),
                                                     LMEvent::currentModifierFlags(), LMEvent::currentTimestamp(),
                                                     window, r.tag, r.userData);
        LMApplication::sharedApplication().sendEvent(event.get());
    }
    // Forgetting the cursor matters as much as showing the arrow: when the pointer returns to the
    // same rectangle, updateTracking sees a change and sets the cursor again.
    if (d.currentRectCursor) {
        d.currentRectCursor = nullptr;
        LMCursor::arrowCursor()->set();
    }
}

// The window.

LMWindow::LMWindow(LMRect contentRect, uint32_t styleMask) : d(std::make_unique<Private>()), mStyleMask(styleMask)
{
    // The result is not used; the call stands first because Qt needs its application object before
    // a widget is built.
    LMApplication::sharedApplication();
    d->windowNumber = sNextWindowNumber++;
    d->widget = new WindowWidget(this);
    LMApplicationInternal::windowCreated(this);
    // Sized before the content view goes in, so that the content view and
    // what is added to it start at the content size, not Qt's default size.
    LMSize size = contentRect.size;
    d->widget->resize(std::max(1, static_cast<int>(std::lround(size.width))),
                      std::max(1, static_cast<int>(std::lround(size.height))));
    setContentView(LMMake<LMView>(LMMakeRect(0, 0, contentRect.size.width, contentRect.size.height)).get());
    // The rectangle's origin is its lower left corner while Qt places by the upper left, so the
    // top is origin plus height: y 100 and height 300 give 400, which is then converted to Qt's
    // coordinates.
    QPointF topLeft = LMGlobalFromScreenPoint(LMMakePoint(contentRect.origin.x, LMMaxY(contentRect)));
    d->widget->move(topLeft.toPoint());
    // Without the resizable style a titled window is pinned to its size. Code that resizes it
    // later has to move the pin too, as setFrame and setShowsMainMenu do.
    if (!(styleMask & LMResizableWindowMask) && styleMask != LMBorderlessWindowMask)
        d->widget->setFixedSize(d->widget->size());
}

// Takes the window out of the application's books first, then releases the content view, which may
// live on through other references, and deletes the widget last.
LMWindow::~LMWindow()
{
    LMApplicationInternal::windowDestroyed(this);
    if (d->contentView)
        LMViewAccess::detachFromWindow(d->contentView.get());
    if (d->widget) {
        // Cut before the delete, so that events Qt sends while the widget goes down do not reach a
        // half-destroyed window.
        d->widget->window = nullptr;
        delete d->widget.data();
    }
}

LMView* LMWindow::contentView() const
{
    return d->contentView.get();
}

void LMWindow::setContentView(LMView* view)
{
    // Null is ignored, so the view installed by the constructor stays until another replaces it.
    if (!view || view == d->contentView.get())
        return;
    // Held because removeFromSuperview may drop the last other reference to the view.
    LMRef<LMView> keep(view);
    if (d->contentView)
        LMViewAccess::detachFromWindow(d->contentView.get());
    view->removeFromSuperview();
    d->contentView = view;
    QWidget* widget = LMWidgetOfView(view);
    widget->setParent(d->widget.data());
    d->widget->content = widget;
    LMViewAccess::attachToWindow(view, this);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    widget->show();
    d->widget->layoutContent();
    d->cursorRectsValid = false;
}

// Qt's title holds "[*]" where the edited mark goes and "[*][*]" for a
// "[*]" of the text itself; the title ends with the mark's place.
LMRef<LMString> LMWindow::title() const
{
    // The closing mark is cut off before the doubled ones are reduced. "a[*]b" is held as
    // "a[*][*]b[*]"; cutting gives "a[*][*]b" and reducing gives "a[*]b" back.
    QString text = d->widget ? d->widget->windowTitle() : QString();
    if (text.endsWith(QStringLiteral("[*]")))
        text.chop(3);
    text.replace(QStringLiteral("[*][*]"), QStringLiteral("[*]"));
    return LMStringFromQString(text);
}

// A null title is treated as an empty one.
void LMWindow::setTitle(const LMString* title)
{
    setTitle(title ? std::string_view(title->utf8()) : std::string_view());
}

// Doubles each "[*]" in the text so Qt shows it literally, then adds a single one for the edited
// mark. title() reverses this, so the two must change together.
void LMWindow::setTitle(std::string_view title)
{
    if (d->widget)
        d->widget->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()))
                                      .replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")) +
                                  QStringLiteral("[*]"));
}

LMRef<LMString> LMWindow::representedFilename() const
{
    return LMStringFromQString(d->widget ? d->widget->windowFilePath() : QString());
}

void LMWindow::setRepresentedFilename(const LMString* path)
{
    if (d->widget)
        d->widget->setWindowFilePath(path ? QString::fromUtf8(path->utf8().data(),
                                                              static_cast<qsizetype>(path->utf8().size()))
                                          : QString());
}

void LMWindow::setDocumentEdited(bool edited)
{
    mDocumentEdited = edited;
    // Qt shows or hides the mark at the single "[*]" that setTitle puts at the end of the title.
    if (d->widget)
        d->widget->setWindowModified(edited);
}

// The result includes the menu bar, which is part of the client area. For a sheet, geometry()
// would count from the parent widget, so its corner is mapped to the screen instead, and it has no
// margins to add.
LMRect LMWindow::frame() const
{
    if (!d->widget)
        return LMZeroRect;
    if (isSheet()) {
        QRect client(d->widget->mapToGlobal(QPoint(0, 0)), d->widget->size());
        return LMScreenRectFromGlobal(client);
    }
    QRect client = d->widget->geometry();
    return LMScreenRectFromGlobal(client.marginsAdded(decorationOf(*d)));
}

// The origin is the lower left corner, so y moves by the bottom margin while the top margin and
// the bar only take from the height. With margins of 1 left, right and bottom, 30 on top and a bar
// of 25, the frame (100, 100, 402, 356) gives the content (101, 101, 400, 300).
LMRect LMWindow::contentRectForFrameRect(LMRect frame) const
{
    QMargins m = isSheet() ? QMargins() : decorationOf(*d);
    const int bar = d->widget ? menuBarHeight(d->widget) : 0;
    return LMMakeRect(frame.origin.x + m.left(), frame.origin.y + m.bottom(), frame.size.width - m.left() - m.right(),
                      frame.size.height - m.top() - m.bottom() - bar);
}

// The exact inverse of contentRectForFrameRect; a term changed in one must change in the other, or
// a frame would drift each time it passes through both.
LMRect LMWindow::frameRectForContentRect(LMRect content) const
{
    QMargins m = isSheet() ? QMargins() : decorationOf(*d);
    const int bar = d->widget ? menuBarHeight(d->widget) : 0;
    return LMMakeRect(content.origin.x - m.left(), content.origin.y - m.bottom(),
                      content.size.width + m.left() + m.right(), content.size.height + m.top() + m.bottom() + bar);
}

// Turns the frame into a client area for Qt. For a sheet only the size counts: its place follows
// from the parent.
void LMWindow::setFrame(LMRect frame, bool display)
{
    if (!d->widget)
        return;
    LMRect content = contentRectForFrameRect(frame);
    const int bar = menuBarHeight(d->widget);
    int width = std::max(1, static_cast<int>(std::lround(content.size.width)));
    // The widget holds both content and bar, so the bar that contentRectForFrameRect took off is
    // added again.
    int height = std::max(1, static_cast<int>(std::lround(content.size.height)) + bar);
    // The pin has to move first; Qt would hold the new size to the old limits.
    if (!(mStyleMask & LMResizableWindowMask) && mStyleMask != LMBorderlessWindowMask)
        d->widget->setFixedSize(width, height);
    if (isSheet()) {
        d->widget->resize(width, height);
        if (mSheetParent)
            positionSheet(mSheetParent, this);
    } else {
        // setGeometry wants the client area's upper left corner, which is the content's top plus
        // the bar. A content at y 101, 300 high, with a bar of 25 has its client top at 426.
        QPointF topLeft = LMGlobalFromScreenPoint(LMMakePoint(content.origin.x, LMMaxY(content) + bar));
        d->widget->setGeometry(QRect(topLeft.toPoint(), QSize(width, height)));
    }
    if (display)
        d->widget->update();
}

void LMWindow::setFrameOrigin(LMPoint origin)
{
    LMRect f = frame();
    setFrame(LMRect{origin, f.size}, true);
}

// The frame's origin is at the bottom, so the height is taken off: a top at 500 with a height of
// 300 gives an origin of 200.
void LMWindow::setFrameTopLeftPoint(LMPoint point)
{
    LMRect f = frame();
    setFrame(LMMakeRect(point.x, point.y - f.size.height, f.size.width, f.size.height), true);
}

// The origin moves so that the top stays: content at y 100 and 300 high has its top at 400, and a
// new height of 200 puts the origin at 200.
void LMWindow::setContentSize(LMSize size)
{
    if (!d->widget)
        return;
    LMRect content = contentRectForFrameRect(frame());
    // Keep the top edge where it is.
    LMRect wanted = LMMakeRect(content.origin.x, LMMaxY(content) - size.height, size.width, size.height);
    setFrame(frameRectForContentRect(wanted), true);
}

// The limits are stored for the content and converted here, so the answer follows the current
// margins and menu bar.
LMSize LMWindow::minSize() const
{
    LMRect f = frameRectForContentRect(LMRect{LMZeroPoint, d->minContentSize});
    return f.size;
}

void LMWindow::setMinSize(LMSize size)
{
    LMRect c = contentRectForFrameRect(LMRect{LMZeroPoint, size});
    setContentMinSize(c.size);
}

LMSize LMWindow::maxSize() const
{
    return frameRectForContentRect(LMRect{LMZeroPoint, d->maxContentSize}).size;
}

void LMWindow::setMaxSize(LMSize size)
{
    d->maxContentSize = contentRectForFrameRect(LMRect{LMZeroPoint, size}).size;
    // The limit is remembered for other windows too but not passed to Qt, since it would loosen
    // the fixed size that pins them.
    if (d->widget && (mStyleMask & LMResizableWindowMask))
        applyMaximumSize(*d);
}

// Sizes below 1 become 1. Fractions are rounded up for Qt, so 200.4 becomes 201 and the content
// does not fall below the limit.
void LMWindow::setContentMinSize(LMSize size)
{
    d->minContentSize = LMMakeSize(std::max(size.width, 1.0f), std::max(size.height, 1.0f));
    if (d->widget && (mStyleMask & LMResizableWindowMask))
        d->widget->setMinimumSize(static_cast<int>(std::ceil(d->minContentSize.width)),
                                  static_cast<int>(std::ceil(d->minContentSize.height)) + menuBarHeight(d->widget));
}

LMSize LMWindow::contentMinSize() const
{
    return d->minContentSize;
}

void LMWindow::center()
{
    LMScreen* screen = this->screen();
    if (!screen)
        return;
    LMRect visible = screen->visibleFrame();
    LMRect f = frame();
    float x = std::floor(LMMidX(visible) - f.size.width / 2);
    // A third of the spare height above the window, two thirds below.
    float y = std::floor(visible.origin.y + (visible.size.height - f.size.height) * 2.0f / 3.0f);
    setFrameOrigin(LMMakePoint(x, y));
}

// Falls back to the main screen when Qt's screen is unknown to the framework or there is no
// widget.
LMScreen* LMWindow::screen() const
{
    if (d->widget && d->widget->screen())
        if (LMScreen* screen = LMScreenForQScreen(d->widget->screen()))
            return screen;
    return LMScreen::mainScreen();
}

// A name may belong to one of the application's windows at a time, or two would overwrite each
// other's frame; a name in use returns false and changes nothing. The stored frame is applied at
// once, and the result is true even if none was stored. An empty name ends the automatic saving.
bool LMWindow::setFrameAutosaveName(std::string_view name)
{
    if (!name.empty())
        for (LMWindow* other : LMApplication::sharedApplication().windows())
            if (other != this && other->mAutosaveName == name)
                return false;
    mAutosaveName = std::string(name);
    if (!name.empty())
        setFrameUsingName(name);
    return true;
}

namespace {

// "x y width height" brought on screen; false (and the frame unchanged) when
// the text holds no such frame.
bool placeFrame(LMWindow& window, std::string_view text)
{
    // Only the first four numbers are read; the screen rectangle that stringWithSavedFrame writes
    // after them is left unused.
    float values[4];
    std::istringstream in{std::string(text)};
    for (float& value : values)
        if (!(in >> value))
            return false;
    // Infinite or undefined numbers would pass through the limits below into the conversion to
    // whole pixels, so they are refused here.
    for (float value : values)
        if (!std::isfinite(value))
            return false;
    if (!(values[2] > 0) || !(values[3] > 0))
        return false;
    LMRect wanted = LMMakeRect(values[0], values[1], values[2], values[3]);
    // The frame comes back on the screen it overlaps (the main one if none),
    // no larger than that screen's visible area and no smaller than the
    // window's minimum, and wholly on that screen where it fits.
    LMScreen* home = nullptr;
    for (const auto& screen : LMScreen::screens())
        if (!home && LMIntersectsRect(screen->visibleFrame(), wanted))
            home = screen.get();
    const bool onScreen = home != nullptr;
    if (!home)
        home = LMScreen::mainScreen();
    if (home) {
        const LMRect visible = home->visibleFrame();
        const LMSize least = window.minSize();
        // The minimum is applied last and therefore wins: a saved width of 1200 on an area 800
        // wide becomes 800, but with a minimum of 900 it becomes 900.
        wanted.size.width = std::max(std::min(wanted.size.width, visible.size.width), least.width);
        wanted.size.height = std::max(std::min(wanted.size.height, visible.size.height), least.height);
        // A frame that touches no screen has no usable position, so it starts at the upper left of
        // the main screen's visible area.
        if (!onScreen) {
            wanted.origin.x = visible.origin.x;
            wanted.origin.y = LMMaxY(visible) - wanted.size.height;
        }
        // On an area from 0 to 1000, a window 300 wide saved at x 900 is drawn back to 700. One
        // too wide to fit, say 1200, would get -200 from the inner limit, and the outer one brings
        // it to 0. The same order for y lines up the bottom edges.
        wanted.origin.x = std::max(std::min(wanted.origin.x, LMMaxX(visible) - wanted.size.width), LMMinX(visible));
        wanted.origin.y = std::max(std::min(wanted.origin.y, LMMaxY(visible) - wanted.size.height), LMMinY(visible));
    }
    window.setFrame(wanted, true);
    return true;
}

} // namespace

// False when nothing is stored under the name or the stored text is no usable frame; the window
// then stays where it is.
bool LMWindow::setFrameUsingName(std::string_view name)
{
    LMRef<LMString> stored = LMUserDefaults::standardUserDefaults().stringForKey(frameKey(name));
    return stored && placeFrame(*this, stored->utf8());
}

void LMWindow::saveFrameUsingName(std::string_view name)
{
    if (name.empty())
        return;
    LMUserDefaults::standardUserDefaults().setObject(LMString::string(stringWithSavedFrame()).get(), frameKey(name));
}

// Writes the frame and then the main screen's visible area, rounded to whole numbers; the area is
// written as zeros when there is no screen. placeFrame reads the text back.
std::string LMWindow::stringWithSavedFrame() const
{
    LMRect f = frame();
    LMRect visible = LMScreen::mainScreen() ? LMScreen::mainScreen()->visibleFrame() : LMZeroRect;
    char text[160];
    std::snprintf(text, sizeof text, "%.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f ", f.origin.x, f.origin.y, f.size.width,
                  f.size.height, visible.origin.x, visible.origin.y, visible.size.width, visible.size.height);
    return text;
}

void LMWindow::setFrameFromString(std::string_view text)
{
    placeFrame(*this, text);
}

// Switches between two frames: the first call remembers the current frame and fills the screen's
// visible area, the next returns to the remembered one. The delegate is asked before anything
// changes, so a refusal leaves both the frame and the zoomed state alone.
void LMWindow::zoom(LMObject*)
{
    LMScreen* screen = this->screen();
    if (!screen)
        return;
    LMRect target = d->zoomed ? d->frameBeforeZoom : screen->visibleFrame();
    if (mDelegate && !mDelegate->windowShouldZoom(this, target))
        return;
    if (!d->zoomed)
        d->frameBeforeZoom = frame();
    d->zoomed = !d->zoomed;
    setFrame(target, true);
}

// The user's way to zoom: a window without the resizable style beeps. zoom() itself makes no such
// test.
void LMWindow::performZoom(LMObject* sender)
{
    if (!(mStyleMask & LMResizableWindowMask)) {
        LMBeep();
        return;
    }
    zoom(sender);
}

bool LMWindow::isZoomed() const
{
    return d->zoomed;
}

void LMWindow::miniaturize(LMObject*)
{
    if (d->widget && !isSheet())
        d->widget->showMinimized();
}

void LMWindow::deminiaturize(LMObject*)
{
    if (d->widget && d->widget->isMinimized())
        d->widget->showNormal();
}

bool LMWindow::isMiniaturized() const
{
    return d->widget && d->widget->isMinimized();
}

// Shown first, because makeKeyWindow activates the widget and Qt cannot activate a hidden one.
void LMWindow::makeKeyAndOrderFront(LMObject* sender)
{
    orderFront(sender);
    makeKeyWindow();
}

void LMWindow::orderFront(LMObject*)
{
    if (!d->widget)
        return;
    // Showing sends events that run delegate and observer code, which may let go of the window.
    LMRef<LMWindow> keep(this);
    d->widget->show();
    d->widget->raise();
    LMApplicationInternal::windowOrderedIn(this);
    d->cursorRectsValid = false;
}

void LMWindow::orderFrontRegardless()
{
    orderFront(nullptr);
}

void LMWindow::orderBack(LMObject*)
{
    if (!d->widget)
        return;
    d->widget->show();
    d->widget->lower();
    LMApplicationInternal::windowOrderedIn(this);
}

void LMWindow::orderOut(LMObject*)
{
    if (!d->widget)
        return;
    LMRef<LMWindow> keep(this);
    // Read before hiding, as the answer decides below whether exit events are due.
    const bool wasVisible = d->widget->isVisible();
    // The sheet goes first, while its parent's widget is still there to be detached from.
    if (mAttachedSheet)
        mAttachedSheet->orderOut(nullptr);
    d->widget->hide();
    if (mSheetParent) {
        // endSheet finds the parent through mSheetParent, so it has to run before that link is
        // cleared; the local copy serves the lines after.
        LMWindowAccess::endSheet(this);
        LMWindow* parent = mSheetParent;
        mSheetParent = nullptr;
        // Becomes a top-level widget again. Left as a child, it would be deleted along with the
        // parent's widget.
        d->widget->setParent(nullptr, topLevelFlags(mStyleMask));
        if (parent->isVisible() && parent->canBecomeKeyWindow())
            parent->makeKeyWindow();
    }
    if (wasVisible)
        LMWindowAccess::pointerLeft(this);
    LMApplicationInternal::windowOrderedOut(this);
}

// Asks Qt for activation; becomeKeyWindow is not called here but follows from the activation event
// in WindowWidget::event. A sheet activates its parent's widget, since a child widget cannot be
// active by itself.
void LMWindow::makeKeyWindow()
{
    if (!d->widget || !canBecomeKeyWindow())
        return;
    if (isSheet()) {
        if (mSheetParent && mSheetParent->d->widget)
            mSheetParent->d->widget->activateWindow();
    } else {
        d->widget->activateWindow();
    }
    // The initial first responder is used only while no view holds that place. Otherwise the view
    // that had the keys gets the focus back, and a sheet without such a view takes it itself, so
    // keys do not stay with the parent.
    if ((!mFirstResponder || mFirstResponder == this) && mInitialFirstResponder)
        makeFirstResponder(mInitialFirstResponder);
    else if (auto* view = dynamic_cast<LMView*>(mFirstResponder); view && LMWidgetOfView(view))
        LMWidgetOfView(view)->setFocus(Qt::OtherFocusReason);
    else if (isSheet())
        d->widget->setFocus(Qt::OtherFocusReason);
}

void LMWindow::makeMainWindow()
{
    if (canBecomeMainWindow())
        LMApplicationInternal::windowActivated(this);
}

bool LMWindow::isVisible() const
{
    return d->widget && d->widget->isVisible();
}

bool LMWindow::isKeyWindow() const
{
    return LMApplication::sharedApplication().keyWindow() == this;
}

bool LMWindow::isMainWindow() const
{
    return LMApplication::sharedApplication().mainWindow() == this;
}

// Borderless is one exact style value, so this is a comparison and not a bit test.
bool LMWindow::canBecomeKeyWindow() const
{
    return mStyleMask != LMBorderlessWindowMask;
}

bool LMWindow::canBecomeMainWindow() const
{
    return isVisible() && (mStyleMask & LMTitledWindowMask) && !isSheet();
}

// Reports a change and does not bring it about: the delegate hears first, then the observers. The
// three methods for resigning and for the main window follow the same order.
void LMWindow::becomeKeyWindow()
{
    if (mDelegate)
        mDelegate->windowDidBecomeKey(this);
    post(LMWindowDidBecomeKeyNotification, this);
}

void LMWindow::resignKeyWindow()
{
    if (mDelegate)
        mDelegate->windowDidResignKey(this);
    post(LMWindowDidResignKeyNotification, this);
}

void LMWindow::becomeMainWindow()
{
    if (mDelegate)
        mDelegate->windowDidBecomeMain(this);
    post(LMWindowDidBecomeMainNotification, this);
}

void LMWindow::resignMainWindow()
{
    if (mDelegate)
        mDelegate->windowDidResignMain(this);
    post(LMWindowDidResignMainNotification, this);
}

// Qt gets just two cases: a level above normal stays on top, whatever its height, and the rest do
// not.
void LMWindow::setLevel(int32_t level)
{
    if (level == mLevel || !d->widget)
        return;
    mLevel = level;
    if (isSheet())
        return;
    // Changing a window flag makes Qt hide the widget, so its visibility is read beforehand and
    // restored after.
    const bool visible = d->widget->isVisible();
    d->widget->setWindowFlag(Qt::WindowStaysOnTopHint, level > LMNormalWindowLevel);
    if (visible)
        d->widget->show();
}

float LMWindow::alphaValue() const
{
    return d->widget ? static_cast<float>(d->widget->windowOpacity()) : 1.0f;
}

void LMWindow::setAlphaValue(float alpha)
{
    // Values outside 0 to 1 are drawn to the nearer end, so 1.5 gives a fully opaque window.
    if (d->widget)
        d->widget->setWindowOpacity(std::clamp(alpha, 0.0f, 1.0f));
}

// Closes without asking; performClose is the one that asks. The delegate and observers are told
// while the window is still on screen, and since they may release it, a reference is held until it
// has been ordered out.
void LMWindow::close()
{
    LMRef<LMWindow> keep(this);
    if (mDelegate)
        mDelegate->windowWillClose(this);
    post(LMWindowWillCloseNotification, this);
    orderOut(nullptr);
}

void LMWindow::performClose(LMObject*)
{
    LMRef<LMWindow> keep(this);
    if (mDelegate && !mDelegate->windowShouldClose(this)) {
        LMBeep();
        return;
    }
    close();
}

// The old responder must agree to resign before the new one is asked. If the old one refuses,
// nothing changes. If the new one refuses, the old has already resigned, so the window itself
// takes the place and the result is false.
bool LMWindow::makeFirstResponder(LMResponder* responder)
{
    if (responder == mFirstResponder)
        return true;
    if (mFirstResponder && mFirstResponder != this && !mFirstResponder->resignFirstResponder())
        return false;
    LMResponder* chosen = this;
    if (responder && responder != this && responder->acceptsFirstResponder() && responder->becomeFirstResponder())
        chosen = responder;
    // Recorded before the focus moves, so that focusMovedTo sees nothing left to change.
    mFirstResponder = chosen;
    if (auto* view = dynamic_cast<LMView*>(chosen); view && LMWidgetOfView(view)) {
        LMWidgetOfView(view)->setFocus(Qt::OtherFocusReason);
    } else if (d->widget) {
        d->widget->setFocus(Qt::OtherFocusReason);
    }
    // Null asks for the window itself, so ending there counts as success.
    return chosen == responder || (responder == nullptr && chosen == this);
}

namespace {

// True when the Qt event was bound for the view's widget or one inside it. Without this test a
// control could be handed an event that Qt had aimed elsewhere.
bool nativeReceiverWithin(LMEvent* event, LMView* view)
{
    LMEvent::Native* native = event->native();
    QWidget* widget = LMWidgetOfView(view);
    if (!native || !native->receiver || !widget)
        return false;
    return widget == native->receiver || widget->isAncestorOf(native->receiver);
}

// Tells views backed by one of Qt's own controls from those that the framework draws and handles
// itself.
bool isNativeView(LMView* view)
{
    LMViewBacking* backing = LMBackingOfView(view);
    return backing && !backing->isCustom();
}

// Sends a mouse event to a view by kind.
void sendMouse(LMView* view, LMEvent* event)
{
    switch (event->type()) {
    case LMLeftMouseDown: view->mouseDown(event); break;
    case LMLeftMouseDragged: view->mouseDragged(event); break;
    case LMLeftMouseUp: view->mouseUp(event); break;
    case LMRightMouseDown: view->rightMouseDown(event); break;
    case LMRightMouseDragged: view->rightMouseDragged(event); break;
    case LMRightMouseUp: view->rightMouseUp(event); break;
    case LMOtherMouseDown: view->otherMouseDown(event); break;
    case LMOtherMouseDragged: view->otherMouseDragged(event); break;
    case LMOtherMouseUp: view->otherMouseUp(event); break;
    default: break;
    }
}

// Keys of the first responder: Qt's own handling when the responder is a
// standard control with the focus, the framework's chain otherwise.
void sendKey(LMWindow* window, LMEvent* event)
{
    LMResponder* responder = window->firstResponder() ? window->firstResponder() : window;
    if (auto* view = dynamic_cast<LMView*>(responder); view && isNativeView(view) && nativeReceiverWithin(event, view)) {
        LMDeliverNatively(event);
        return;
    }
    // A key handler may remove the responder from the window, so it is held until the handler
    // returns.
    LMRef<LMResponder> keep(responder);
    switch (event->type()) {
    case LMKeyDown: responder->keyDown(event); break;
    case LMKeyUp: responder->keyUp(event); break;
    case LMFlagsChanged: responder->flagsChanged(event); break;
    default: break;
    }
}

} // namespace

// Sends an event where it belongs: presses and scrolling to the view under the pointer, drags and
// releases to the view that took the press, keys through the shortcuts to the first responder.
// Views backed by Qt's controls have mouse events handed back to Qt.
void LMWindow::sendEvent(LMEvent* event)
{
    if (!event)
        return;
    LMRef<LMWindow> keep(this);
    LMRef<LMEvent> keepEvent(event);
    const LMEventType type = event->type();
    LMEvent::Native* native = event->native();
    // Widgets that are not views themselves (the menu bar, a scroll bar, the
    // inside of a table) keep Qt's handling.
    if (native && native->receiver && native->receiver != d->widget.data() && !LMWidgetIsView(native->receiver)) {
        LMDeliverNatively(event);
        return;
    }
    switch (type) {
    case LMLeftMouseDown:
    case LMRightMouseDown:
    case LMOtherMouseDown: {
        LMView* view = contentView() ? contentView()->hitTest(event->locationInWindow()) : nullptr;
        // The first click on a window that is not key, while another of the
        // application's windows is, only brings it forward unless the view
        // takes the first mouse.
        // The modal window takes every click: it is the only one that can.
        LMApplication& application = LMApplication::sharedApplication();
        if (type == LMLeftMouseDown && !isKeyWindow() && canBecomeKeyWindow() && application.modalWindow() != this) {
            // Has to be read before the window is made key, which changes the answer.
            const bool otherIsKey = application.keyWindow() != nullptr;
            makeKeyAndOrderFront(nullptr);
            if (otherIsKey && (!view || !view->acceptsFirstMouse(event)))
                return;
        }
        if (!view) {
            // No view was hit: a left or right press goes to the window, and forgetting an earlier
            // view keeps the coming drags from reaching it.
            d->mouseDownView = nullptr;
            if (type == LMLeftMouseDown)
                mouseDown(event);
            else if (type == LMRightMouseDown)
                rightMouseDown(event);
            return;
        }
        LMRef<LMView> keepView(view);
        // The focus moves before the press is delivered, so the view's mouseDown already runs as
        // first responder. Other buttons leave the focus alone.
        if (type == LMLeftMouseDown && view->acceptsFirstResponder() && mFirstResponder != view)
            makeFirstResponder(view);
        if (isNativeView(view) && nativeReceiverWithin(event, view)) {
            // Qt's control follows its press by itself. With no view remembered, the drags and the
            // release take the native path below as well.
            d->mouseDownView = nullptr;
            LMDeliverNatively(event);
            return;
        }
        // From here the drags and the release go to this view, even when the pointer has left it.
        d->mouseDownView = view;
        sendMouse(view, event);
        return;
    }
    case LMLeftMouseDragged:
    case LMRightMouseDragged:
    case LMOtherMouseDragged:
    case LMLeftMouseUp:
    case LMRightMouseUp:
    case LMOtherMouseUp: {
        if (type == LMLeftMouseDragged || type == LMRightMouseDragged || type == LMOtherMouseDragged)
            LMWindowAccess::updateTracking(this, event->locationInWindow(), event);
        // The local reference keeps the view alive after the release clears the stored one. It is
        // cleared before delivery, so a handler that runs further events does not find an old
        // press.
        if (LMRef<LMView> view = d->mouseDownView) {
            if (type == LMLeftMouseUp || type == LMRightMouseUp || type == LMOtherMouseUp)
                d->mouseDownView = nullptr;
            sendMouse(view.get(), event);
            return;
        }
        if (native && native->receiver)
            LMDeliverNatively(event);
        return;
    }
    case LMMouseMoved: {
        LMWindowAccess::updateTracking(this, event->locationInWindow(), event);
        // Plain movement goes to the first responder, not to the view under the pointer, and only
        // if the window has been set to accept it.
        if (mAcceptsMouseMoved && mFirstResponder) {
            LMRef<LMResponder> responder(mFirstResponder);
            responder->mouseMoved(event);
        }
        // Qt's controls still need movement for their hover effects, whatever the window accepts.
        if (native && native->receiver) {
            LMView* view = LMViewOfWidget(native->receiver);
            if (view && isNativeView(view))
                LMDeliverNatively(event);
        }
        return;
    }
    case LMMouseEntered:
    case LMMouseExited: {
        for (const TrackingRect& r : d->trackingRects) {
            if (r.tag != event->trackingNumber() || !r.owner)
                continue;
            LMRef<LMResponder> owner(r.owner);
            if (type == LMMouseEntered)
                owner->mouseEntered(event);
            else
                owner->mouseExited(event);
            // Stops right after the call: the handler may have changed the list, and going on
            // would use an iterator that is no longer valid.
            break;
        }
        return;
    }
    case LMScrollWheel: {
        // Scrolling follows the pointer and not the focus.
        LMView* view = contentView() ? contentView()->hitTest(event->locationInWindow()) : nullptr;
        if (view && isNativeView(view) && nativeReceiverWithin(event, view)) {
            LMDeliverNatively(event);
            return;
        }
        if (view) {
            LMRef<LMView> keepView(view);
            view->scrollWheel(event);
        }
        return;
    }
    case LMKeyDown: {
        // Shortcuts go before typing: first the views of this window, then the main menu, and only
        // a key that neither takes reaches the first responder.
        if (performKeyEquivalent(event))
            return;
        if (LMMenu* menu = LMApplication::sharedApplication().mainMenu()) {
            LMRef<LMMenu> keepMenu(menu);
            if (menu->performKeyEquivalent(event))
                return;
        }
        sendKey(this, event);
        return;
    }
    case LMKeyUp:
    case LMFlagsChanged:
        sendKey(this, event);
        return;
    default:
        return;
    }
}

LMRef<LMEvent> LMWindow::nextEventMatchingMask(uint64_t mask)
{
    // Waits without a time limit, in the mode for tracking the mouse, and takes the event off the
    // queue.
    return nextEventMatchingMask(mask, LMDate::distantFuture().get(), LMEventTrackingRunLoopMode, true);
}

LMRef<LMEvent> LMWindow::nextEventMatchingMask(uint64_t mask, const LMDate* untilDate, std::string_view mode,
                                               bool dequeue)
{
    // The queue is the application's, and this window is not passed on, so it does not narrow the
    // search.
    return LMApplication::sharedApplication().nextEventMatchingMask(mask, untilDate, mode, dequeue);
}

void LMWindow::postEvent(LMEvent* event, bool atStart)
{
    LMApplication::sharedApplication().postEvent(event, atStart);
}

void LMWindow::discardEventsMatchingMask(uint64_t mask, LMEvent* beforeEvent)
{
    LMApplication::sharedApplication().discardEventsMatchingMask(mask, beforeEvent);
}

// Asks for the pointer's place now, which may be ahead of the event being handled.
LMPoint LMWindow::mouseLocationOutsideOfEventStream() const
{
    return convertScreenToBase(LMEvent::mouseLocation());
}

LMPoint LMWindow::convertBaseToScreen(LMPoint point) const
{
    if (!d->widget || !d->widget->content)
        return point;
    QWidget* content = d->widget->content;
    // Window coordinates start at the content's lower left, Qt's at its upper left: in content 300
    // high, y 50 becomes 250.
    QPointF global = content->mapToGlobal(QPointF(point.x, content->height() - point.y));
    return LMScreenPointFromGlobal(global);
}

// The inverse of convertBaseToScreen. Without a content widget both return the point unchanged.
LMPoint LMWindow::convertScreenToBase(LMPoint point) const
{
    if (!d->widget || !d->widget->content)
        return point;
    QWidget* content = d->widget->content;
    QPointF local = content->mapFromGlobal(LMGlobalFromScreenPoint(point));
    return LMMakePoint(static_cast<float>(local.x()), static_cast<float>(content->height() - local.y()));
}

// startSystemMove hands the rest of the drag to the window system. It needs Qt's native window
// handle, which exists only once the native window has been created, hence the test.
void LMWindow::mouseDown(LMEvent* event)
{
    // Textured windows move with a drag on their background.
    if ((mStyleMask & LMTexturedBackgroundWindowMask) && !isSheet() && d->widget && d->widget->windowHandle())
        d->widget->windowHandle()->startSystemMove();
}

// Gets the keys that no responder before the window has used. Return and Enter press the default
// button if there is one; Escape is sent as a cancel action, and if nobody takes that it continues
// up the chain like other keys.
void LMWindow::keyDown(LMEvent* event)
{
    const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
    if ((key == LMCarriageReturnCharacter || key == LMEnterCharacter) && mDefaultButton) {
        // The click may close the window and drop its views, so the button is held until it is
        // done.
        LMRef<LMButton> button(mDefaultButton);
        button->performClick(this);
        return;
    }
    if (key == LMEscapeCharacter) {
        if (LMApplication::sharedApplication().sendAction(&LMCancelOperationAction, nullptr, this))
            return;
    }
    LMResponder::keyDown(event);
}

bool LMWindow::performKeyEquivalent(LMEvent* event)
{
    LMView* content = contentView();
    return content && content->performKeyEquivalent(event);
}

// Actions are told apart by address, not by name. The handlers hold a plain pointer to the window,
// so they must not be called after it is gone.
LMResponder::ActionHandler LMWindow::handlerForAction(LMSelector action)
{
    if (action == &LMPerformCloseAction)
        return [this](LMObject* sender) { performClose(sender); };
    if (action == &LMPerformMiniaturizeAction)
        return [this](LMObject* sender) { miniaturize(sender); };
    if (action == &LMPerformZoomAction)
        return [this](LMObject* sender) { performZoom(sender); };
    return LMResponder::handlerForAction(action);
}

void LMWindow::display()
{
    // repaint() paints at once, whereas the update() in setViewsNeedDisplay waits for the event
    // loop.
    if (d->widget)
        d->widget->repaint();
}

void LMWindow::displayIfNeeded()
{
    if (LMView* content = contentView())
        content->displayIfNeeded();
}

void LMWindow::setViewsNeedDisplay(bool needsDisplay)
{
    if (needsDisplay && d->widget)
        d->widget->update();
}

// Null is allowed: backgroundColor() then answers with the standard window colour.
void LMWindow::setBackgroundColor(LMColor* color)
{
    d->backgroundColor = color;
    if (d->widget)
        d->widget->update();
}

LMRef<LMColor> LMWindow::backgroundColor() const
{
    if (auto* colour = LMCast<LMColor>(d->backgroundColor))
        return LMRef<LMColor>(colour);
    return LMColor::windowBackgroundColor();
}

// The picture shows the whole widget, so a visible menu bar is in it too. Null comes back when
// there is no widget or the PNG cannot be written.
LMRef<LMData> LMWindow::dataWithPNGOfContent() const
{
    if (!d->widget)
        return nullptr;
    QPixmap pixmap = d->widget->grab();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG"))
        return nullptr;
    return LMData::dataWithBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The view is not looked at: the whole list is marked stale and collected again at the next
// pointer movement.
void LMWindow::invalidateCursorRectsForView(LMView*)
{
    d->cursorRectsValid = false;
}

// Collects the rectangles at once; the cursor on screen stays as it is until updateTracking next
// runs.
void LMWindow::resetCursorRects()
{
    d->cursorRects.clear();
    d->cursorRectsValid = true;
    collectCursorRects(contentView());
}

// Fills and shows the bar or hides it, then changes the window's height by the difference. In a
// widget 600 high a bar of 25 that appears gives 625, and hiding it gives 600 again; a call that
// leaves the bar's height alone changes no size.
void LMWindow::setShowsMainMenu(bool shows)
{
    mShowsMainMenu = shows;
    if (!d->widget)
        return;
    LMMenu* menu = LMApplication::sharedApplication().mainMenu();
    const int before = menuBarHeight(d->widget);
    if (shows && menu) {
        if (!d->widget->menuBar)
            d->widget->menuBar = new QMenuBar(d->widget.data());
        LMMenuAccess::fillMenuBar(menu, d->widget->menuBar);
        d->widget->menuBar->show();
    } else if (d->widget->menuBar) {
        d->widget->menuBar->hide();
    }
    const int grown = menuBarHeight(d->widget) - before;
    if (grown != 0) {
        // The content keeps its size and its limits: the window grows (or
        // shrinks) by the bar.
        const QSize size(d->widget->width(), std::max(1, d->widget->height() + grown));
        if (!(mStyleMask & LMResizableWindowMask) && mStyleMask != LMBorderlessWindowMask) {
            d->widget->setFixedSize(size);
        } else {
            if (mStyleMask & LMResizableWindowMask) {
                // The widget's limits include the bar, so they are renewed before the resize; the
                // old ones could cut the new size short.
                setContentMinSize(d->minContentSize);
                applyMaximumSize(*d);
            }
            d->widget->resize(size);
        }
    }
    // Asked for directly, because an unchanged size sends no resize event and a hidden widget gets
    // its event only when shown.
    d->widget->layoutContent();
}

LMRef<LMButton> LMWindow::standardWindowButton(LMWindowButton kind, uint32_t)
{
    static const char* const titles[] = {"\u00d7", "\u2013", "+", "", ""};
    // Kinds outside the range from close to zoom have no button here and give null.
    if (kind < LMWindowCloseButton || kind > LMWindowZoomButton)
        return nullptr;
    auto button = LMMake<LMButton>(LMMakeRect(0, 0, 16, 16));
    button->setTitle(titles[kind]);
    button->setBordered(false);
    // The handler is kept by the button itself, so a counted reference in it would keep the button
    // alive for good; a plain pointer avoids that.
    LMButton* raw = button.get();
    button->setActionHandler([raw, kind](LMObject*) {
        // Looked up at the click, so the button acts on whichever window it sits in by then, and
        // does nothing outside one.
        LMWindow* window = raw->window();
        if (!window)
            return;
        if (kind == LMWindowCloseButton)
            window->performClose(raw);
        else if (kind == LMWindowMiniaturizeButton)
            window->miniaturize(raw);
        else
            window->performZoom(raw);
    });
    return button;
}

std::string LMWindow::description() const
{
    LMRef<LMString> t = title();
    return "<LMWindow " + std::to_string(d->windowNumber) + " \"" + (t ? t->utf8() : std::string()) + "\">";
}

// A next responder that was set explicitly goes first; otherwise the chain goes on to the window
// controller, which may be null and then ends it.
LMResponder* LMWindow::nextResponder() const
{
    if (LMResponder* next = LMResponder::nextResponder())
        return next;
    return mWindowController;
}

void LMPanel::setFloatingPanel(bool floating)
{
    mFloating = floating;
    // Goes through setLevel, so a floating panel gets Qt's stay-on-top hint and loses it again
    // when this is switched off.
    setLevel(floating ? LMFloatingWindowLevel : LMNormalWindowLevel);
}
