/*
 * Shows part of a document view through a clip view and keeps two Qt scroll bars in step with it.
 * The clip view's bounds origin is the one record of the scroll position: the bars, the wheel and
 * the requests of nested views all end in scrollToPoint, which limits the origin to the document
 * and then has the scroll view reset its bars. A flag stops those resets from coming back as new
 * scrolls. The LMView methods at the end find the nearest scroll view above a view and work in its
 * clip view's coordinates.
 */
#include "platform/loom/views/LMScrollView.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

struct LMScrollView::Private {
    // The bars are Qt children of the view's widget; a QPointer turns null should Qt delete them.
    QPointer<QScrollBar> vertical;
    QPointer<QScrollBar> horizontal;
    bool autohides = false;
    // Set while reflectScrolledClipView writes to the bars, so that their valueChanged handlers do
    // nothing.
    bool updating = false;
};

namespace {

int scrollerWidth()
{
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

} // namespace

// Clip views.

LMClipView::LMClipView(LMRect frame) : LMView(frame)
{
    // The document keeps its own size when the clip view is resized; otherwise there would be no
    // fixed extent to scroll over.
    setAutoresizesSubviews(false);
}

// The document is simply the first subview, so a subview placed before it would be taken for the
// document.
LMView* LMClipView::documentView() const
{
    return subviews().empty() ? nullptr : subviews().front().get();
}

void LMClipView::setDocumentView(LMView* view)
{
    while (!subviews().empty())
        subviews().front()->removeFromSuperview();
    if (view)
        addSubview(view);
    // The origin still belongs to the previous document and may lie outside the new one. Without a
    // document it goes back to zero.
    setBoundsOrigin(constrainScrollPoint(bounds().origin));
}

bool LMClipView::isFlipped() const
{
    LMView* document = documentView();
    return document ? document->isFlipped() : false;
}

// Limits each axis to the origins that keep the clip view filled: a document from 0 to 1000 in a
// clip 300 long allows 0 to 700. For a document of 200 the upper limit would be -100; the inner
// max raises it to the lower limit, since std::clamp needs its limits in order. The result is
// rounded to whole points.
LMPoint LMClipView::constrainScrollPoint(LMPoint point) const
{
    LMView* document = documentView();
    if (!document)
        return LMZeroPoint;
    LMRect doc = document->frame();
    LMSize size = frame().size;
    float x = std::clamp(point.x, LMMinX(doc), std::max(LMMinX(doc), LMMaxX(doc) - size.width));
    float y;
    if (isFlipped())
        y = std::clamp(point.y, LMMinY(doc), std::max(LMMinY(doc), LMMaxY(doc) - size.height));
    else
        y = std::clamp(point.y, LMMinY(doc), std::max(LMMinY(doc), LMMaxY(doc) - size.height));
    return LMMakePoint(std::round(x), std::round(y));
}

void LMClipView::scrollToPoint(LMPoint point)
{
    setBoundsOrigin(constrainScrollPoint(point));
    // A clip view used outside a scroll view still scrolls; there are just no bars to update.
    if (auto* scroll = dynamic_cast<LMScrollView*>(superview()))
        scroll->reflectScrolledClipView(this);
}

LMRect LMClipView::documentVisibleRect() const
{
    LMView* document = documentView();
    if (!document)
        return LMZeroRect;
    return LMIntersectionRect(bounds(), document->frame());
}

// Scroll views.

LMScrollView::LMScrollView(LMRect frame) : LMView(frame), d(std::make_unique<Private>())
{
    mClip = LMMake<LMClipView>(LMMakeRect(0, 0, frame.size.width, frame.size.height));
    addSubview(mClip.get());
    QWidget* widget = LMWidgetOfView(this);
    d->vertical = new QScrollBar(Qt::Vertical, widget);
    d->horizontal = new QScrollBar(Qt::Horizontal, widget);
    // valueChanged also fires for changes made in code, hence the check of the updating flag. For
    // an unflipped document from 0 to 1000 in a clip 300 high, value 0 gives the origin 700, which
    // shows the top, and value 700 gives 0. reflectScrolledClipView does the reverse sum, and the
    // two must stay matched.
    QObject::connect(d->vertical.data(), &QScrollBar::valueChanged, [this](int value) {
        if (d->updating || !mClip->documentView())
            return;
        LMRect doc = mClip->documentView()->frame();
        LMPoint origin = mClip->bounds().origin;
        // The bar's top is the document's top.
        origin.y = mClip->isFlipped() ? LMMinY(doc) + value
                                      : LMMaxY(doc) - mClip->frame().size.height - static_cast<float>(value);
        mClip->scrollToPoint(origin);
    });
    QObject::connect(d->horizontal.data(), &QScrollBar::valueChanged, [this](int value) {
        if (d->updating || !mClip->documentView())
            return;
        LMPoint origin = mClip->bounds().origin;
        origin.x = LMMinX(mClip->documentView()->frame()) + value;
        mClip->scrollToPoint(origin);
    });
    // Called from the constructor, this runs the class's own tile, not an override in a subclass.
    tile();
}

LMScrollView::~LMScrollView() = default;

LMView* LMScrollView::documentView() const
{
    return mClip->documentView();
}

void LMScrollView::setDocumentView(LMView* view)
{
    mClip->setDocumentView(view);
    reflectScrolledClipView(mClip.get());
}

LMRect LMScrollView::documentVisibleRect() const
{
    return mClip->documentVisibleRect();
}

LMSize LMScrollView::contentSize() const
{
    return mClip->frame().size;
}

void LMScrollView::setHasVerticalScroller(bool has)
{
    mVertical = has;
    tile();
}

void LMScrollView::setHasHorizontalScroller(bool has)
{
    mHorizontal = has;
    tile();
}

void LMScrollView::setAutohidesScrollers(bool autohides)
{
    d->autohides = autohides;
    tile();
}

void LMScrollView::setLineScroll(float distance)
{
    if (!std::isfinite(distance) || distance <= 0.0f)
        return;
    mLineScroll = distance;
    reflectScrolledClipView(mClip.get());
}

// Gives the bars their strips and the clip view the rest. The clip's frame counts y from the
// bottom and the bars' geometry from the top: in a view of 200 by 100 with both bars 15 thick, the
// clip gets (0, 15, 185, 85) and the horizontal bar starts at y 85. The clip's size must be set
// before the bars are reflected, as their ranges depend on it.
void LMScrollView::tile()
{
    LMSize size = frame().size;
    const int bar = scrollerWidth();
    bool vertical = mVertical;
    bool horizontal = mHorizontal;
    if (d->autohides && documentView()) {
        LMSize doc = documentView()->frame().size;
        vertical = vertical && doc.height > size.height;
        horizontal = horizontal && doc.width > size.width;
    }
    float clipWidth = std::max(0.0f, size.width - (vertical ? bar : 0));
    float clipHeight = std::max(0.0f, size.height - (horizontal ? bar : 0));
    mClip->setFrame(LMMakeRect(0, horizontal ? bar : 0, clipWidth, clipHeight));
    d->vertical->setVisible(vertical);
    d->horizontal->setVisible(horizontal);
    d->vertical->setGeometry(static_cast<int>(clipWidth), 0, bar, static_cast<int>(clipHeight));
    d->horizontal->setGeometry(0, static_cast<int>(clipHeight), static_cast<int>(clipWidth), bar);
    // Raised above sibling widgets, so that the clip view can't cover the bars.
    d->vertical->raise();
    d->horizontal->raise();
    reflectScrolledClipView(mClip.get());
}

LMRect LMScrollView::horizontalScrollerFrame() const
{
    // isHidden tells only of an explicit hide, so the frame is also right while the window isn't
    // on screen yet.
    if (d->horizontal->isHidden())
        return LMZeroRect;
    const QRect g = d->horizontal->geometry();
    // The widget's y runs down from the top; this view's runs up.
    return LMMakeRect(static_cast<float>(g.x()), frame().size.height - static_cast<float>(g.y() + g.height()),
                      static_cast<float>(g.width()), static_cast<float>(g.height()));
}

// The inverse of horizontalScrollerFrame, rounded to whole pixels. The next tile sets the geometry
// anew, so a subclass has to move the bar again after each one.
void LMScrollView::setHorizontalScrollerFrame(LMRect bar)
{
    d->horizontal->setGeometry(static_cast<int>(std::lround(bar.origin.x)),
                               static_cast<int>(std::lround(frame().size.height - bar.origin.y - bar.size.height)),
                               static_cast<int>(std::lround(bar.size.width)),
                               static_cast<int>(std::lround(bar.size.height)));
}

void LMScrollView::reflectScrolledClipView(LMClipView* clip)
{
    if (clip != mClip.get())
        return;
    // Must come before setRange, which can itself change a bar's value by cutting it to the new
    // range and would then scroll the clip view to a stale place.
    d->updating = true;
    LMView* document = documentView();
    LMRect doc = document ? document->frame() : LMZeroRect;
    LMRect visible = clip->bounds();
    // The range is the part of the document that doesn't fit: 1000 in a clip of 300 gives 0 to
    // 700, and a document that fits gives 0 to 0.
    int verticalRange = std::max(0, static_cast<int>(std::lround(doc.size.height - visible.size.height)));
    int horizontalRange = std::max(0, static_cast<int>(std::lround(doc.size.width - visible.size.width)));
    d->vertical->setRange(0, verticalRange);
    d->vertical->setPageStep(std::max(1, static_cast<int>(visible.size.height)));
    d->vertical->setSingleStep(std::max(1, static_cast<int>(std::lround(mLineScroll))));
    d->vertical->setValue(clip->isFlipped() ? static_cast<int>(std::lround(visible.origin.y - LMMinY(doc)))
                                            : static_cast<int>(std::lround(LMMaxY(doc) - LMMaxY(visible))));
    d->horizontal->setRange(0, horizontalRange);
    d->horizontal->setPageStep(std::max(1, static_cast<int>(visible.size.width)));
    d->horizontal->setSingleStep(std::max(1, static_cast<int>(std::lround(mLineScroll))));
    d->horizontal->setValue(static_cast<int>(std::lround(visible.origin.x - LMMinX(doc))));
    d->updating = false;
}

void LMScrollView::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    tile();
}

void LMScrollView::scrollWheel(LMEvent* event)
{
    if (!event || !documentView())
        return;
    const float line = mLineScroll;
    LMPoint origin = mClip->bounds().origin;
    origin.x -= event->deltaX() * line;
    // A positive deltaY moves towards the document's top in either flip: with a line of 16 and a
    // delta of 1, an origin of 48 becomes 32 when flipped and 64 when not.
    origin.y += (mClip->isFlipped() ? -1 : 1) * event->deltaY() * line;
    mClip->scrollToPoint(origin);
}

// What every view asks of its scroll view.

LMScrollView* LMView::enclosingScrollView() const
{
    // Starts at the superview, so a scroll view never counts as its own, and of nested scroll
    // views the innermost is found.
    for (LMView* view = superview(); view; view = view->superview())
        if (auto* scroll = dynamic_cast<LMScrollView*>(view))
            return scroll;
    return nullptr;
}

void LMView::scrollPoint(LMPoint point)
{
    LMScrollView* scroll = enclosingScrollView();
    if (!scroll)
        return;
    LMClipView* clip = scroll->contentView();
    clip->scrollToPoint(clip->convertPointFromView(point, this));
}

// Moves by the least that brings the rectangle into view. With 0 to 200 visible, a rectangle from
// 250 to 350 gives the origin 150, its far edge at the clip's edge; one from 250 to 600 is too
// long, so the min picks 250 and shows its start.
bool LMView::scrollRectToVisible(LMRect rect)
{
    LMScrollView* scroll = enclosingScrollView();
    if (!scroll)
        return false;
    LMClipView* clip = scroll->contentView();
    LMRect wanted = clip->convertRectFromView(rect, this);
    LMRect visible = clip->bounds();
    LMPoint origin = visible.origin;
    if (LMMinX(wanted) < LMMinX(visible))
        origin.x = LMMinX(wanted);
    else if (LMMaxX(wanted) > LMMaxX(visible))
        origin.x = std::min(LMMinX(wanted), LMMaxX(wanted) - visible.size.width);
    if (LMMinY(wanted) < LMMinY(visible))
        origin.y = LMMinY(wanted);
    else if (LMMaxY(wanted) > LMMaxY(visible))
        origin.y = std::min(LMMinY(wanted), LMMaxY(wanted) - visible.size.height);
    if (origin == visible.origin)
        return false;
    clip->scrollToPoint(origin);
    // Compared again after the scroll, since the limits of the document may have left the origin
    // where it was.
    return clip->bounds().origin != visible.origin;
}

// Scrolls by as much as the event's point lies outside the clip view. The far edge is already
// outside, hence the extra 1: with 0 to 200 visible, a point at 200 scrolls by 1 and one at 210 by
// 11. The result is true only if the document moved, so it turns false at the document's end.
bool LMView::autoscroll(LMEvent* event)
{
    LMScrollView* scroll = enclosingScrollView();
    if (!scroll || !event)
        return false;
    LMClipView* clip = scroll->contentView();
    LMPoint point = clip->convertPointFromView(event->locationInWindow(), nullptr);
    LMRect visible = clip->bounds();
    if (LMPointInRect(point, visible))
        return false;
    LMPoint before = visible.origin;
    LMPoint origin = before;
    if (point.x < LMMinX(visible))
        origin.x -= LMMinX(visible) - point.x;
    else if (point.x >= LMMaxX(visible))
        origin.x += point.x - LMMaxX(visible) + 1;
    if (point.y < LMMinY(visible))
        origin.y -= LMMinY(visible) - point.y;
    else if (point.y >= LMMaxY(visible))
        origin.y += point.y - LMMaxY(visible) + 1;
    clip->scrollToPoint(origin);
    return clip->bounds().origin != before;
}
