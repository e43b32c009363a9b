/*
 * Drives the application's cursor through a single override cursor in Qt. The current cursor, the
 * pushed ones and the count of hides live in one shared state; set, push, pop, hide and unhide
 * change that state, and apply() then brings Qt in line with it. The standard cursors are made
 * when first asked for and shared afterwards, so the same shape gives the same object. The state
 * has no lock, so these calls belong on the GUI thread, as Qt's own cursor calls do.
 */
#include "platform/loom/views/LMCursor.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/internal/ImagePrivate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>

#include <vector>

namespace {

struct CursorState {
    // The cursor set last (nil: the arrow, with no override).
    LMRef<LMCursor> current;
    // What push() replaced, newest last. The references keep those cursors alive until they are
    // popped.
    std::vector<LMRef<LMCursor>> stack;
    // Depth of nested hides: after two calls of hide() the cursor shows again at the second
    // unhide().
    int hidden = 0;
    // True while one override of ours is on Qt's stack. apply() keeps it to one, so a single
    // restore removes it.
    bool overriding = false;
};

CursorState& state()
{
    static CursorState s;
    return s;
}

// Qt has no one-way resize shapes, so left and right share the horizontal arrows, up and down the
// vertical ones. A custom cursor without an image falls back to the arrow.
QCursor qtCursor(const LMCursor* cursor)
{
    switch (cursor->shape()) {
    case LMCursor::Shape::Arrow: return QCursor(Qt::ArrowCursor);
    case LMCursor::Shape::IBeam: return QCursor(Qt::IBeamCursor);
    case LMCursor::Shape::Crosshair: return QCursor(Qt::CrossCursor);
    case LMCursor::Shape::PointingHand: return QCursor(Qt::PointingHandCursor);
    case LMCursor::Shape::OpenHand: return QCursor(Qt::OpenHandCursor);
    case LMCursor::Shape::ClosedHand: return QCursor(Qt::ClosedHandCursor);
    case LMCursor::Shape::ResizeLeft:
    case LMCursor::Shape::ResizeRight:
    case LMCursor::Shape::ResizeLeftRight: return QCursor(Qt::SizeHorCursor);
    case LMCursor::Shape::ResizeUp:
    case LMCursor::Shape::ResizeDown:
    case LMCursor::Shape::ResizeUpDown: return QCursor(Qt::SizeVerCursor);
    case LMCursor::Shape::DisappearingItem: return QCursor(Qt::DragMoveCursor);
    case LMCursor::Shape::OperationNotAllowed: return QCursor(Qt::ForbiddenCursor);
    case LMCursor::Shape::Custom:
        if (LMImage* image = cursor->image())
            return QCursor(QPixmap::fromImage(image->privateData()->pixels), static_cast<int>(cursor->hotSpot().x),
                           static_cast<int>(cursor->hotSpot().y));
        return QCursor(Qt::ArrowCursor);
    }
    return QCursor(Qt::ArrowCursor);
}

// Shows what the state says: the hidden cursor, the current one, or the
// widgets' own.
void apply()
{
    CursorState& s = state();
    LMApplication::sharedApplication();
    // Hiding wins over the current shape. The arrow counts as no override, which lets widgets show
    // their own cursors.
    const bool wantsOverride = s.hidden > 0 || (s.current && s.current->shape() != LMCursor::Shape::Arrow);
    QCursor shown = s.hidden > 0 ? QCursor(Qt::BlankCursor) : s.current ? qtCursor(s.current.get()) : QCursor();
    // Qt stacks override cursors, so a second setOverrideCursor() would leave an old one behind
    // after the restore. A later change therefore replaces the shown one in place.
    if (wantsOverride && !s.overriding) {
        QGuiApplication::setOverrideCursor(shown);
        s.overriding = true;
    } else if (wantsOverride) {
        QGuiApplication::changeOverrideCursor(shown);
    } else if (s.overriding) {
        QGuiApplication::restoreOverrideCursor();
        s.overriding = false;
    }
}

LMCursor* standard(LMCursor::Shape shape)
{
    // Holds one cursor for each shape asked for so far. The references in it are what keep the
    // returned plain pointers valid.
    static std::vector<LMRef<LMCursor>> cursors;
    for (const auto& cursor : cursors)
        if (cursor->shape() == shape)
            return cursor.get();
    cursors.push_back(LMMake<LMCursor>(shape));
    return cursors.back().get();
}

} // namespace

LMCursor::LMCursor(LMImage* image, LMPoint hotSpot) : mShape(Shape::Custom), mImage(image), mHotSpot(hotSpot) {}

LMCursor::LMCursor(Shape shape) : mShape(shape) {}

LMImage* LMCursor::image() const
{
    return LMCast<LMImage>(mImage);
}

LMCursor* LMCursor::arrowCursor() { return standard(Shape::Arrow); }
LMCursor* LMCursor::IBeamCursor() { return standard(Shape::IBeam); }
LMCursor* LMCursor::crosshairCursor() { return standard(Shape::Crosshair); }
LMCursor* LMCursor::pointingHandCursor() { return standard(Shape::PointingHand); }
LMCursor* LMCursor::openHandCursor() { return standard(Shape::OpenHand); }
LMCursor* LMCursor::closedHandCursor() { return standard(Shape::ClosedHand); }
LMCursor* LMCursor::resizeLeftCursor() { return standard(Shape::ResizeLeft); }
LMCursor* LMCursor::resizeRightCursor() { return standard(Shape::ResizeRight); }
LMCursor* LMCursor::resizeLeftRightCursor() { return standard(Shape::ResizeLeftRight); }
LMCursor* LMCursor::resizeUpCursor() { return standard(Shape::ResizeUp); }
LMCursor* LMCursor::resizeDownCursor() { return standard(Shape::ResizeDown); }
LMCursor* LMCursor::resizeUpDownCursor() { return standard(Shape::ResizeUpDown); }
LMCursor* LMCursor::disappearingItemCursor() { return standard(Shape::DisappearingItem); }
LMCursor* LMCursor::operationNotAllowedCursor() { return standard(Shape::OperationNotAllowed); }

LMCursor* LMCursor::currentCursor()
{
    return state().current ? state().current.get() : arrowCursor();
}

void LMCursor::set()
{
    state().current = this;
    apply();
}

void LMCursor::push()
{
    CursorState& s = state();
    // With nothing set yet the arrow is pushed, so the matching pop() sets the arrow and thereby
    // drops the override.
    s.stack.push_back(s.current ? s.current : LMRef<LMCursor>(arrowCursor()));
    set();
}

void LMCursor::pop()
{
    CursorState& s = state();
    if (s.stack.empty())
        return;
    // Takes its own reference before pop_back(), which could otherwise free the cursor that set()
    // is about to run on.
    LMRef<LMCursor> previous = s.stack.back();
    s.stack.pop_back();
    previous->set();
}

void LMCursor::hide()
{
    ++state().hidden;
    apply();
}

void LMCursor::unhide()
{
    // A surplus unhide() is ignored; a negative count would make the next hide() do nothing.
    if (state().hidden > 0)
        --state().hidden;
    apply();
}
