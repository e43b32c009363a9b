/*
 * Keeps a list of tab items and shows the view of the selected one as a subview below a Qt tab
 * bar. The bar only displays: mouseDown asks it which tab lies under the point, and the choice
 * runs through selectTabViewItem, which swaps the views and tells the delegate. A change of items,
 * labels, type or frame goes through layoutTabs, which rebuilds the bar from mItems and fits the
 * selected view to contentRect.
 */
#include "platform/loom/views/LMTabView.h"

#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMWindow.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QPainter>
#include <QTabBar>

#include <algorithm>

struct LMTabView::Private {
    QPointer<QTabBar> bar;
};

// The identifier serves as the label until setLabel gives another.
LMTabViewItem::LMTabViewItem(std::string_view identifier) : mIdentifier(identifier), mLabel(identifier) {}

void LMTabViewItem::setLabel(std::string_view label)
{
    mLabel = std::string(label);
    if (mTabView)
        mTabView->layoutTabs();
}

// Only the selected item's view is in the tab view, so only then are the old and new views swapped
// at once; otherwise the new view waits for the selection.
void LMTabViewItem::setView(LMView* view)
{
    if (mTabView && mTabView->selectedTabViewItem() == this && mView)
        mView->removeFromSuperview();
    mView = view;
    if (mTabView && mTabView->selectedTabViewItem() == this && view) {
        view->setFrame(mTabView->contentRect());
        view->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
        mTabView->addSubview(view);
    }
}

LMTabView::LMTabView(LMRect frame) : LMView(frame), d(std::make_unique<Private>())
{
    d->bar = new QTabBar(LMWidgetOfView(this));
    d->bar->setDrawBase(false);
    d->bar->setExpanding(false);
    // Clicks on the tabs reach the view, which picks the tab.
    d->bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    d->bar->setFocusPolicy(Qt::NoFocus);
    layoutTabs();
}

LMTabView::~LMTabView()
{
    // Items can outlive the tab view through other references, and their back pointers would then
    // dangle.
    for (const auto& item : mItems)
        item->mTabView = nullptr;
}

void LMTabView::addTabViewItem(LMTabViewItem* item)
{
    insertTabViewItem(item, numberOfTabViewItems());
}

void LMTabView::insertTabViewItem(LMTabViewItem* item, int32_t index)
{
    if (!item || item->mTabView == this)
        return;
    // An index out of range is brought to the nearest end instead of being refused.
    index = std::clamp(index, 0, numberOfTabViewItems());
    mItems.insert(mItems.begin() + index, LMRef<LMTabViewItem>(item));
    item->mTabView = this;
    layoutTabs();
    // The first item is selected by itself, though the delegate can refuse and leave nothing
    // selected.
    if (!mSelected)
        selectTabViewItem(item);
    if (mDelegate)
        mDelegate->tabViewDidChangeNumberOfTabViewItems(this);
}

void LMTabView::removeTabViewItem(LMTabViewItem* item)
{
    int32_t index = indexOfTabViewItem(item);
    if (index < 0)
        return;
    // The list may hold the last reference, and the item is still used after the erase.
    LMRef<LMTabViewItem> keep(item);
    if (mSelected == item) {
        if (item->view())
            item->view()->removeFromSuperview();
        // Cleared before the erase, because mSelected is a plain pointer and layoutTabs and
        // selectTabViewItem read through it.
        mSelected = nullptr;
    }
    mItems.erase(mItems.begin() + index);
    item->mTabView = nullptr;
    layoutTabs();
    if (!mSelected && !mItems.empty())
        selectTabViewItemAtIndex(std::min(index, numberOfTabViewItems() - 1));
    if (mDelegate)
        mDelegate->tabViewDidChangeNumberOfTabViewItems(this);
}

LMTabViewItem* LMTabView::tabViewItemAtIndex(int32_t index) const
{
    return index >= 0 && index < numberOfTabViewItems() ? mItems[index].get() : nullptr;
}

int32_t LMTabView::indexOfTabViewItem(const LMTabViewItem* item) const
{
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].get() == item)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t LMTabView::indexOfTabViewItemWithIdentifier(std::string_view identifier) const
{
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i]->identifier() == identifier)
            return static_cast<int32_t>(i);
    return -1;
}

// Asks the delegate first, and a refusal leaves everything as it was. The delegate's will call
// comes while the old item is still selected, its did call once the new view is in place.
// Selecting the current item again does nothing and makes no calls.
void LMTabView::selectTabViewItem(LMTabViewItem* item)
{
    if (!item || item->mTabView != this || item == mSelected)
        return;
    // Delegate calls may release the tab view or the item; both are held until the end.
    LMRef<LMTabView> keep(this);
    LMRef<LMTabViewItem> keepItem(item);
    if (mDelegate && !mDelegate->tabViewShouldSelectTabViewItem(this, item))
        return;
    if (mDelegate)
        mDelegate->tabViewWillSelectTabViewItem(this, item);
    if (mSelected && mSelected->view())
        mSelected->view()->removeFromSuperview();
    mSelected = item;
    if (LMView* view = item->view()) {
        view->setFrame(contentRect());
        view->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
        addSubview(view);
        if (item->initialFirstResponder() && window())
            window()->makeFirstResponder(item->initialFirstResponder());
    }
    if (d->bar)
        d->bar->setCurrentIndex(indexOfTabViewItem(item));
    setNeedsDisplay(true);
    if (mDelegate)
        mDelegate->tabViewDidSelectTabViewItem(this, item);
}

// An index out of range gives a null item, which selectTabViewItem ignores. An unknown identifier
// arrives here as -1 and so changes nothing.
void LMTabView::selectTabViewItemAtIndex(int32_t index)
{
    selectTabViewItem(tabViewItemAtIndex(index));
}

void LMTabView::selectTabViewItemWithIdentifier(std::string_view identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

void LMTabView::selectNextTabViewItem(LMObject*)
{
    // With nothing selected the index is -1, so the next item is the first. There is no wrap at
    // the end.
    int32_t index = indexOfTabViewItem(mSelected);
    if (index + 1 < numberOfTabViewItems())
        selectTabViewItemAtIndex(index + 1);
}

void LMTabView::selectPreviousTabViewItem(LMObject*)
{
    int32_t index = indexOfTabViewItem(mSelected);
    if (index > 0)
        selectTabViewItemAtIndex(index - 1);
}

LMTabViewItem* LMTabView::tabViewItemAtPoint(LMPoint point) const
{
    if (!d->bar || d->bar->isHidden())
        return nullptr;
    // The point goes from the view's coordinates to its widget's pixels and then to the bar's. Off
    // the tabs tabAt gives -1, which becomes null.
    QPointF pixel = LMViewAccess::widgetPointFromView(this, point);
    int index = d->bar->tabAt(d->bar->mapFrom(LMWidgetOfView(this), pixel.toPoint()));
    return tabViewItemAtIndex(index);
}

void LMTabView::setTabViewType(LMTabViewType type)
{
    mType = type;
    layoutTabs();
}

// Leaves one unit on each side for the border that drawRect draws. With bounds of 200 by 100 at
// zero and a bar 30 high, the result is (1, 31, 198, 68). The sizes stop at zero in a view too
// small for them.
LMRect LMTabView::contentRect() const
{
    LMRect b = bounds();
    if (mType == LMNoTabsNoBorder)
        return b;
    const float top = mType == LMTopTabsBezelBorder && d->bar ? static_cast<float>(d->bar->sizeHint().height()) : 0;
    return LMMakeRect(b.origin.x + 1, b.origin.y + top + 1, std::max(0.0f, b.size.width - 2),
                      std::max(0.0f, b.size.height - top - 2));
}

void LMTabView::setFrame(LMRect frame)
{
    LMView::setFrame(frame);
    layoutTabs();
}

void LMTabView::layoutTabs()
{
    if (!d || !d->bar)
        return;
    d->bar->blockSignals(true);
    while (d->bar->count() > 0)
        d->bar->removeTab(0);
    for (const auto& item : mItems)
        d->bar->addTab(LMQString(item->label().get()));
    // Set after the tabs are added, since QTabBar makes a tab current by itself as it fills.
    d->bar->setCurrentIndex(indexOfTabViewItem(mSelected));
    d->bar->blockSignals(false);
    const bool shown = mType == LMTopTabsBezelBorder;
    d->bar->setVisible(shown);
    if (shown) {
        QSize hint = d->bar->sizeHint();
        const int width = std::min(hint.width(), static_cast<int>(frame().size.width));
        // Centred, and no wider than the view: a bar of 200 in a view of 300 starts at 50.
        d->bar->setGeometry((static_cast<int>(frame().size.width) - width) / 2, 0, width, hint.height());
        d->bar->raise();
    }
    if (mSelected && mSelected->view())
        mSelected->view()->setFrame(contentRect());
}

void LMTabView::mouseDown(LMEvent* event)
{
    LMPoint point = convertPointFromView(event->locationInWindow(), nullptr);
    if (LMTabViewItem* item = tabViewItemAtPoint(point))
        selectTabViewItem(item);
}

void LMTabView::drawRect(LMRect)
{
    if (mType == LMNoTabsNoBorder)
        return;
    LMGraphicsContext* context = LMGraphicsContext::currentContext();
    if (!context)
        return;
    QPainter& painter = context->privateData()->paint();
    // The line runs half a unit outside the content, so that its one-unit width fills the margin
    // left by contentRect and isn't hidden under the item's view.
    LMRect content = contentRect();
    painter.setPen(QColor(0, 0, 0, 90));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(content.origin.x - 0.5, content.origin.y - 0.5, content.size.width + 1,
                            content.size.height + 1));
}
