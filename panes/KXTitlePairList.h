#pragma once
// The titles pane's list of title/subtitle pairs: each pair's two entries
// have a grey grip at their left that drags the pair to another place in
// the list. The drag carries the pair's index as a decimal string; a drop
// moves the pair to just before the pair whose middle lies below the drop
// point, or after the last pair when dropped below the last one's middle.
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class LMEvent;

inline constexpr const char* kKXTitlePairPboardType = "KXTitlePairPboardType";

// Where a drop goes: before pair target, or after it (the last pair) when
// pastLast.
struct KXTitlePairDrop {
    int16_t target = 0;
    bool pastLast = false;
};

// The pair a drop belongs to, from its depth below the list's top: pair i's
// middle is i x step + formHeight / 2 deep; the first pair whose middle is
// deeper than the drop takes it, and the last pair takes a drop deeper than
// its middle. None for an empty list or a drop exactly on the last middle.
std::optional<KXTitlePairDrop> KXTitlePairDropTarget(int16_t pairCount, float depth, float step, float formHeight);

// Where a drag over the list scrolls it: y is the drag's depth below the
// list's top, the visible part starts visibleTop deep and is visibleHeight
// high, the list is listHeight high and edge is the band at each end of the
// visible part that scrolls. Within the top band the list scrolls to its
// top (answer 0), within the bottom band to its end (listHeight -
// visibleHeight); elsewhere, and whenever the whole list is visible, it
// stays where it is (none).
std::optional<float> KXTitlePairScrollTarget(float y, float visibleTop, float visibleHeight, float listHeight,
                                             float edge);

// The dragged pair's index from the pasteboard's text: a plain decimal
// number naming one of count pairs; none otherwise.
std::optional<int16_t> KXTitlePairIndexFromText(std::string_view text, int16_t count);

// One pair's grip: a press and a drag of a few points start the drag of the
// pair at index, moved only inside the program.
class KXTitlePairGrip final : public LMView, public LMDraggingSource {
public:
    KXTitlePairGrip(LMRect frame, int16_t index);
    int16_t index() const noexcept { return mIndex; }
    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    LMDragOperation draggingSourceOperationMaskForLocal(bool isLocal) override;

private:
    int16_t mIndex;
    LMRef<LMEvent> mMouseDown;
    bool mDragged = false;
};

// One entry of a pair: becoming first responder (a click, or its text
// selected) makes its pair the selected one, which stays selected until
// another entry of the list is chosen or the list is laid out again.
class KXTitlePairEntry final : public LMTextField {
public:
    explicit KXTitlePairEntry(LMRect frame) : LMTextField(frame) {}
    void setSelectHandler(std::function<void()> handler) { mSelectHandler = std::move(handler); }
    bool becomeFirstResponder() override;

private:
    std::function<void()> mSelectHandler;
};

// The list holding the pairs' entries and grips: it takes drops of pairs
// and hands the pasteboard's text and the drop's depth below its top to the
// drop handler. A drag held near the top or bottom of the visible part
// scrolls a list taller than its view to that end.
class KXTitlePairListView final : public LMView {
public:
    explicit KXTitlePairListView(LMRect frame);
    // The pairs run down from the top.
    bool isFlipped() const override { return true; }
    void setDropHandler(std::function<void(const std::string& index, float depth)> handler);
    // The height of the band at each end of the visible part where a drag
    // scrolls the list.
    void setScrollEdge(float edge) { mScrollEdge = edge; }
    LMDragOperation draggingEntered(LMDraggingInfo* info) override;
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override;
    bool performDragOperation(LMDraggingInfo* info) override;

private:
    std::function<void(const std::string&, float)> mDropHandler;
    float mScrollEdge = 0.0f;
};
