// The titles pane's pair list: the grips that drag a pair and the page that
// takes the drop.
#include "panes/KXTitlePairList.h"

#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMPasteboard.h"

#include <charconv>
#include <cmath>

// Walks the middles down the list and stops at the first one deeper than the drop. With three
// pairs, a step of 40 and a form height of 34 the middles are 17, 57 and 97: a depth of 60 gives
// pair 2, a depth of 100 gives pair 2 with pastLast, and exactly 97 meets neither strict test and
// gives none.
std::optional<KXTitlePairDrop> KXTitlePairDropTarget(int16_t pairCount, float depth, float step, float formHeight)
{
    for (int16_t i = 0; i < pairCount; ++i) {
        const float middle = step * static_cast<float>(i) + 0.5f * formHeight;
        if (depth < middle)
            return KXTitlePairDrop{i, false};
        if (i == pairCount - 1 && depth > middle)
            return KXTitlePairDrop{i, true};
    }
    return std::nullopt;
}

// With a list 500 high, 200 of it visible from 100 down, and an edge of 20, y = 110 is 10 into the
// visible part and answers 0, while y = 290 is 190 into it, past 180, and answers 300. The top
// band is tested first, so it wins where the bands overlap.
std::optional<float> KXTitlePairScrollTarget(float y, float visibleTop, float visibleHeight, float listHeight,
                                             float edge)
{
    if (listHeight <= visibleHeight)
        return std::nullopt;
    const float depth = y - visibleTop;
    if (depth < edge)
        return 0.0f;
    if (depth > visibleHeight - edge)
        return listHeight - visibleHeight;
    return std::nullopt;
}

std::optional<int16_t> KXTitlePairIndexFromText(std::string_view text, int16_t count)
{
    int value = -1;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no plus sign, so " 3" and "+3" fail, and "3a" fails
    // because stop is not the end. A value below count fits int16_t, so the cast loses nothing.
    if (text.empty() || error != std::errc() || stop != end || value < 0 || value >= count)
        return std::nullopt;
    return static_cast<int16_t>(value);
}

KXTitlePairGrip::KXTitlePairGrip(LMRect frame, int16_t index) : LMView(frame), mIndex(index) {}

void KXTitlePairGrip::drawRect(LMRect)
{
    LMColor::grayColor()->setFill();
    LMRectFill(LMMakeRect(1, 0, 3, bounds().size.height));
}

void KXTitlePairGrip::mouseDown(LMEvent* event)
{
    // The press is held because mouseDragged measures from it and later starts the drag with it.
    mMouseDown = event;
    mDragged = false;
}

void KXTitlePairGrip::mouseDragged(LMEvent* event)
{
    if (!mMouseDown || mDragged)
        return;
    const LMPoint from = mMouseDown->locationInWindow();
    const LMPoint to = event->locationInWindow();
    // 2 across and 2 down is about 2.8 and still counts as a click; 3 across starts the drag.
    if (std::hypot(to.x - from.x, to.y - from.y) < 3.0f)
        return;
    // Set before the drag starts, so further moves of the same press return at the top.
    mDragged = true;
    // The drop lays the list out again, which lets go of this grip: it is
    // kept until its drag has ended.
    const LMRef<KXTitlePairGrip> keep(this);
    LMPasteboard* pasteboard = LMPasteboard::pasteboardWithName(LMDragPboard);
    pasteboard->declareTypes({kKXTitlePairPboardType}, nullptr);
    pasteboard->setString(LMString::string(std::to_string(mIndex)).get(), kKXTitlePairPboardType);
    // The picture that travels: a light grey frame the size of a pair.
    const float width = superview() ? superview()->bounds().size.width : 120.0f;
    LMRef<LMImage> image = LMImage::imageWithSize(LMMakeSize(width, 34));
    image->lockFocus();
    LMColor::lightGrayColor()->setFill();
    LMFrameRectWithWidth(LMMakeRect(0, 0, width, 34), 3.0f);
    image->unlockFocus();
    // A reference of its own keeps the press event alive through dragImage even if mMouseDown is
    // cleared meanwhile, as mouseUp does.
    LMRef<LMEvent> down = mMouseDown;
    dragImage(image.get(), LMMakePoint(0, 0), LMZeroSize, down.get(), pasteboard, this, true);
    mMouseDown = nullptr;
}

void KXTitlePairGrip::mouseUp(LMEvent*)
{
    mMouseDown = nullptr;
    mDragged = false;
}

LMDragOperation KXTitlePairGrip::draggingSourceOperationMaskForLocal(bool isLocal)
{
    return isLocal ? LMDragOperationMove : LMDragOperationNone;
}

bool KXTitlePairEntry::becomeFirstResponder()
{
    const bool became = LMTextField::becomeFirstResponder();
    // The handler runs only when the base class accepted the focus, so a refused entry doesn't
    // select its pair.
    if (became && mSelectHandler)
        mSelectHandler();
    return became;
}

KXTitlePairListView::KXTitlePairListView(LMRect frame) : LMView(frame)
{
    registerForDraggedTypes({kKXTitlePairPboardType});
}

void KXTitlePairListView::setDropHandler(std::function<void(const std::string&, float)> handler)
{
    mDropHandler = std::move(handler);
}

LMDragOperation KXTitlePairListView::draggingEntered(LMDraggingInfo*) { return LMDragOperationMove; }

LMDragOperation KXTitlePairListView::draggingUpdated(LMDraggingInfo* info)
{
    if (!info || !enclosingScrollView())
        return LMDragOperationMove;
    const LMPoint at = convertPointFromView(info->draggingLocation(), nullptr);
    const LMRect visible = visibleRect();
    const float y = isFlipped() ? at.y : bounds().size.height - at.y;
    const float visibleTop =
        isFlipped() ? visible.origin.y : bounds().size.height - visible.origin.y - visible.size.height;
    const std::optional<float> top =
        KXTitlePairScrollTarget(y, visibleTop, visible.size.height, bounds().size.height, mScrollEdge);
    // A list already at the wanted end is left alone, since this runs again for each update of the
    // drag.
    if (top && *top != visibleTop)
        scrollPoint(LMMakePoint(visible.origin.x,
                                isFlipped() ? *top : bounds().size.height - *top - visible.size.height));
    return LMDragOperationMove;
}

bool KXTitlePairListView::performDragOperation(LMDraggingInfo* info)
{
    LMPasteboard* pasteboard = info ? info->draggingPasteboard() : nullptr;
    LMRef<LMString> text = pasteboard ? pasteboard->stringForType(kKXTitlePairPboardType) : LMRef<LMString>();
    // Without text or a handler nothing is moved, yet the drop still counts as taken.
    if (!text || !mDropHandler)
        return true;
    const LMPoint at = convertPointFromView(info->draggingLocation(), nullptr);
    const float depth = isFlipped() ? at.y : bounds().size.height - at.y;
    mDropHandler(text->utf8(), depth);
    return true;
}
