#pragma once
// Scroll views: a clip view shows part of the document view and scroll bars
// move it. Scrolling is the clip view's bounds origin; the clip view takes
// its document view's flip.

#include "platform/loom/views/LMView.h"

class LMClipView : public LMView {
public:
    explicit LMClipView(LMRect frame);
    LMView* documentView() const;
    void setDocumentView(LMView* view);
    bool isFlipped() const override;
    // Scrolls so that the point of the document is the visible origin
    // (brought within the document first).
    void scrollToPoint(LMPoint point);
    LMPoint constrainScrollPoint(LMPoint point) const;
    LMRect documentVisibleRect() const;
};

class LMScrollView : public LMView {
public:
    explicit LMScrollView(LMRect frame);
    ~LMScrollView() override;

    LMClipView* contentView() const noexcept { return mClip.get(); }
    LMView* documentView() const;
    void setDocumentView(LMView* view);
    LMRect documentVisibleRect() const;
    LMSize contentSize() const;

    bool hasVerticalScroller() const noexcept { return mVertical; }
    void setHasVerticalScroller(bool has);
    bool hasHorizontalScroller() const noexcept { return mHorizontal; }
    void setHasHorizontalScroller(bool has);
    void setAutohidesScrollers(bool autohides);
    // The distance one line of scrolling moves the document: a step of a
    // scroll bar's arrow and of a wheel notch (16 points until set; a
    // length that is not positive and finite is ignored).
    float lineScroll() const noexcept { return mLineScroll; }
    void setLineScroll(float distance);
    // Brings the scroll bars in line with the clip view (after a scroll or a
    // change of the document's size).
    void reflectScrolledClipView(LMClipView* clipView);
    // Lays out the clip view and the scroll bars; a subclass may move the
    // bars afterwards.
    virtual void tile();
    // The horizontal scroll bar's frame in this view's coordinates (zero
    // while it is hidden), and moving it.
    LMRect horizontalScrollerFrame() const;
    void setHorizontalScrollerFrame(LMRect frame);

    void setFrame(LMRect frame) override;
    void scrollWheel(LMEvent* event) override;

    struct Private;

private:
    std::unique_ptr<Private> d;
    LMRef<LMClipView> mClip;
    bool mVertical = true;
    bool mHorizontal = false;
    float mLineScroll = 16.0f;
};
