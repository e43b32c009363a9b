/*
 * Declares a tab view, its items and the delegate that can steer the selection. The tab view holds
 * references to its items and each item to its view, while the pointers back to the tab view, to
 * the selected item and to the delegate are plain ones. Item and tab view are friends: the tab
 * view sets the item's back pointer, and the item has the tabs laid out again when its label
 * changes.
 */
#pragma once
// Tab views: items with an identifier, a label and a view; the selected
// item's view is a subview filling the content area. The tabs (when shown)
// are drawn by Qt's tab bar; a click on a tab reaches mouseDown, which
// selects it, so that subclasses can add to the click.

#include "platform/loom/views/LMView.h"

#include <string>
#include <string_view>
#include <vector>

class LMTabView;

// Only the first type shows the tab bar. The two after it are laid out and drawn alike, with a
// border but no tabs; the last gives the whole bounds to the content.
enum LMTabViewType : int32_t {
    LMTopTabsBezelBorder = 0,
    LMNoTabsBezelBorder = 4,
    LMNoTabsLineBorder = 5,
    LMNoTabsNoBorder = 6,
};

class LMTabViewItem : public LMObject {
public:
    explicit LMTabViewItem(std::string_view identifier);
    const std::string& identifier() const noexcept { return mIdentifier; }
    LMRef<LMString> label() const { return LMString::string(mLabel); }
    void setLabel(std::string_view label);
    LMView* view() const noexcept { return mView.get(); }
    void setView(LMView* view);
    LMTabView* tabView() const noexcept { return mTabView; }
    LMView* initialFirstResponder() const noexcept { return mInitialFirstResponder; }
    void setInitialFirstResponder(LMView* view) { mInitialFirstResponder = view; }

private:
    friend class LMTabView;
    std::string mIdentifier;
    std::string mLabel;
    LMRef<LMView> mView;
    // Set on insertion and cleared on removal or when the tab view is destroyed; null means the
    // item belongs to no tab view.
    LMTabView* mTabView = nullptr;
    // Not a counted reference: the view must live as long as it is set here, since selecting the
    // item makes it the window's first responder.
    LMView* mInitialFirstResponder = nullptr;
};

// Each method has a default that accepts or does nothing, so a delegate overrides just what it
// needs.
class LMTabViewDelegate {
public:
    virtual ~LMTabViewDelegate() = default;
    virtual bool tabViewShouldSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item) { return true; }
    virtual void tabViewWillSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item) {}
    virtual void tabViewDidSelectTabViewItem(LMTabView* tabView, LMTabViewItem* item) {}
    virtual void tabViewDidChangeNumberOfTabViewItems(LMTabView* tabView) {}
};

class LMTabView : public LMView {
public:
    explicit LMTabView(LMRect frame);
    ~LMTabView() override;

    void addTabViewItem(LMTabViewItem* item);
    void insertTabViewItem(LMTabViewItem* item, int32_t index);
    void removeTabViewItem(LMTabViewItem* item);
    int32_t numberOfTabViewItems() const { return static_cast<int32_t>(mItems.size()); }
    // A reference to the live list: adding or removing items during a loop over it invalidates the
    // iterators.
    const std::vector<LMRef<LMTabViewItem>>& tabViewItems() const noexcept { return mItems; }
    LMTabViewItem* tabViewItemAtIndex(int32_t index) const;
    // -1 when absent.
    int32_t indexOfTabViewItem(const LMTabViewItem* item) const;
    int32_t indexOfTabViewItemWithIdentifier(std::string_view identifier) const;
    LMTabViewItem* selectedTabViewItem() const noexcept { return mSelected; }

    void selectTabViewItem(LMTabViewItem* item);
    void selectTabViewItemAtIndex(int32_t index);
    void selectTabViewItemWithIdentifier(std::string_view identifier);
    void selectNextTabViewItem(LMObject* sender);
    void selectPreviousTabViewItem(LMObject* sender);
    // The item whose tab is under the point (in this view's coordinates).
    LMTabViewItem* tabViewItemAtPoint(LMPoint point) const;

    LMTabViewType tabViewType() const noexcept { return mType; }
    void setTabViewType(LMTabViewType type);
    LMRect contentRect() const;
    void setDelegate(LMTabViewDelegate* delegate) { mDelegate = delegate; }
    LMTabViewDelegate* delegate() const noexcept { return mDelegate; }

    // With y running down, the tab bar sits at the top and contentRect adds the bar's height to y.
    bool isFlipped() const override { return true; }
    void setFrame(LMRect frame) override;
    void mouseDown(LMEvent* event) override;
    void drawRect(LMRect dirtyRect) override;

    struct Private;

private:
    friend class LMTabViewItem;
    void layoutTabs();
    std::unique_ptr<Private> d;
    std::vector<LMRef<LMTabViewItem>> mItems;
    // Null or an item in mItems, which keeps it alive; removal clears it before the item leaves
    // the list.
    LMTabViewItem* mSelected = nullptr;
    LMTabViewType mType = LMTopTabsBezelBorder;
    // Not owned: the delegate must outlive the tab view or be reset to null first.
    LMTabViewDelegate* mDelegate = nullptr;
};
