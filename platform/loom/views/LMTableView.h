#pragma once
// Table and outline views (Qt's item views) over a data source: columns
// with identifiers, header titles, widths and a data cell that draws every
// row's value; rows selected singly or together; a click sends the action,
// a double click the double action. Cell frames are in the table's own
// coordinates: flipped, the first row's top at y 0, the first column's left
// at x 0.

#include "platform/loom/views/LMCell.h"
#include "platform/loom/views/LMControl.h"
#include "platform/loom/foundation/LMNotification.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMTableView;
class LMOutlineView;
class LMArray;
class LMImage;
class LMPasteboard;

inline constexpr std::string_view LMTableViewSelectionDidChangeNotification =
    "LMTableViewSelectionDidChangeNotification";
inline constexpr std::string_view LMOutlineViewSelectionDidChangeNotification =
    "LMOutlineViewSelectionDidChangeNotification";

class LMTableColumn : public LMObject {
public:
    explicit LMTableColumn(std::string_view identifier);
    const std::string& identifier() const noexcept { return mIdentifier; }
    LMRef<LMString> headerTitle() const { return LMString::string(mHeader); }
    void setHeaderTitle(std::string_view title);
    float width() const noexcept { return mWidth; }
    void setWidth(float width);
    float minWidth() const noexcept { return mMinWidth; }
    void setMinWidth(float width) { mMinWidth = width; }
    float maxWidth() const noexcept { return mMaxWidth; }
    void setMaxWidth(float width) { mMaxWidth = width; }
    bool isEditable() const noexcept { return mEditable; }
    void setEditable(bool editable) { mEditable = editable; }
    bool isHidden() const noexcept { return mHidden; }
    void setHidden(bool hidden);
    LMCell* dataCell() const noexcept { return mCell.get(); }
    void setDataCell(LMCell* cell);
    // The cell for one row; the column's data cell unless a subclass says.
    virtual LMCell* dataCellForRow(int32_t row) { return dataCell(); }
    LMTableView* tableView() const noexcept { return mTable; }

private:
    friend class LMTableView;
    std::string mIdentifier;
    std::string mHeader;
    float mWidth = 100;
    float mMinWidth = 10;
    float mMaxWidth = 100000;
    bool mEditable = true;
    bool mHidden = false;
    LMRef<LMCell> mCell;
    LMTableView* mTable = nullptr;
};

class LMTableViewDataSource {
public:
    virtual ~LMTableViewDataSource() = default;
    virtual int32_t numberOfRowsInTableView(LMTableView* table) = 0;
    virtual LMRef<LMObject> objectValueForTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) = 0;
    virtual void setObjectValue(LMTableView* table, LMObject* value, LMTableColumn* column, int32_t row) {}
    // A press on a row dragged past the drag distance: the data source puts
    // the rows (the selected ones when the press was on one of them, else the
    // pressed row) on the pasteboard and answers whether the drag starts.
    virtual bool writeRowsToPasteboard(LMTableView* table, const std::vector<int32_t>& rows, LMPasteboard* pasteboard)
    {
        return false;
    }
    // What a drag of rows may do inside the application or outside it.
    virtual unsigned draggingSourceOperationMaskForLocal(bool isLocal) { return 1; }
};

class LMTableViewDelegate {
public:
    virtual ~LMTableViewDelegate() = default;
    virtual void willDisplayCell(LMTableView* table, LMCell* cell, LMTableColumn* column, int32_t row) {}
    virtual bool shouldSelectRow(LMTableView* table, int32_t row) { return true; }
    virtual bool shouldEditTableColumn(LMTableView* table, LMTableColumn* column, int32_t row) { return true; }
    virtual void tableViewSelectionDidChange(LMNotification* notification) {}
    // A press in the column's header.
    virtual void mouseDownInHeaderOfTableColumn(LMTableView* table, LMTableColumn* column) {}
};

class LMTableView : public LMControl {
public:
    explicit LMTableView(LMRect frame);
    ~LMTableView() override;

    void addTableColumn(LMTableColumn* column);
    void removeTableColumn(LMTableColumn* column);
    const std::vector<LMRef<LMTableColumn>>& tableColumns() const noexcept { return mColumns; }
    int32_t numberOfColumns() const { return static_cast<int32_t>(mColumns.size()); }
    LMTableColumn* tableColumnWithIdentifier(std::string_view identifier) const;
    // -1 when absent.
    int32_t columnWithIdentifier(std::string_view identifier) const;

    void setDataSource(LMTableViewDataSource* dataSource);
    LMTableViewDataSource* dataSource() const noexcept { return mDataSource; }
    void setDelegate(LMTableViewDelegate* delegate) { mDelegate = delegate; }
    LMTableViewDelegate* delegate() const noexcept { return mDelegate; }

    // Asks the data source again.
    virtual void reloadData();
    void noteNumberOfRowsChanged() { reloadData(); }
    virtual int32_t numberOfRows() const;

    // -1 without a selection; the row selected last otherwise.
    int32_t selectedRow() const noexcept { return mSelectedRow; }
    std::vector<int32_t> selectedRows() const;
    int32_t numberOfSelectedRows() const { return static_cast<int32_t>(selectedRows().size()); }
    bool isRowSelected(int32_t row) const;
    void selectRow(int32_t row, bool byExtendingSelection);
    void selectRows(const std::vector<int32_t>& rows, bool byExtendingSelection);
    void deselectRow(int32_t row);
    void deselectAll(LMObject* sender);
    void selectAll(LMObject* sender);
    bool allowsMultipleSelection() const noexcept { return mMultiple; }
    void setAllowsMultipleSelection(bool allows);
    void setAllowsEmptySelection(bool allows) { mAllowsEmpty = allows; }

    void setDoubleAction(LMSelector action) { mDoubleAction = action; }
    void setDoubleActionHandler(ActionHandler handler) { mDoubleHandler = std::move(handler); }
    int32_t clickedRow() const noexcept { return mClickedRow; }
    int32_t clickedColumn() const noexcept { return mClickedColumn; }

    float rowHeight() const noexcept { return mRowHeight; }
    void setRowHeight(float height);
    void setHeaderHidden(bool hidden);
    void setUsesAlternatingRowBackgroundColors(bool uses);
    LMRect rectOfRow(int32_t row) const;
    LMRect rectOfColumn(int32_t column) const;
    LMRect frameOfCellAtColumn(int32_t column, int32_t row) const;
    // -1 outside the rows or columns (point in the table's coordinates).
    int32_t rowAtPoint(LMPoint point) const;
    int32_t columnAtPoint(LMPoint point) const;
    void scrollRowToVisible(int32_t row);
    void editColumn(int32_t column, int32_t row, LMEvent* event, bool select);

    // The column whose header is highlighted (nil for none), and the sort
    // indicator a header shows: "LMAscendingSortIndicator",
    // "LMDescendingSortIndicator", or empty for none.
    LMTableColumn* highlightedTableColumn() const noexcept { return mHighlighted; }
    void setHighlightedTableColumn(LMTableColumn* column) { mHighlighted = column; }
    void setIndicatorImage(std::string_view indicator, LMTableColumn* column);
    std::string indicatorImageInTableColumn(const LMTableColumn* column) const;

    // Column widths remembered in the user's defaults under "LMTableView
    // Columns <name>": turning it on puts the stored widths back, and every
    // width a column takes afterwards other than by the program is stored.
    void setAutosaveName(std::string_view name) { mAutosaveName = std::string(name); }
    const std::string& autosaveName() const noexcept { return mAutosaveName; }
    void setAutosaveTableColumns(bool autosave);
    bool autosaveTableColumns() const noexcept { return mAutosaveColumns; }
    // Whether stored widths were put back when autosaving was turned on.
    bool restoredAutosavedColumns() const noexcept { return mRestoredColumns; }
    // The picture a drag of the rows shows and where its centre lies from
    // the mouse, both in the table's coordinates; none: the platform's own.
    virtual LMRef<LMImage> dragImageForRows(const std::vector<int32_t>& rows, LMPoint mouse, LMPoint* offset);

    bool isFlipped() const override { return true; }
    ActionHandler handlerForAction(LMSelector action) override;

    struct Private;
    Private* privateData() const noexcept { return d.get(); }

protected:
    LMTableView(LMRect frame, LMViewBacking* backing);
    // What the item views ask, overridden by the outline view.
    virtual LMRef<LMObject> valueAt(LMTableColumn* column, int32_t row);
    virtual void setValueAt(LMObject* value, LMTableColumn* column, int32_t row);
    virtual void prepareCell(LMCell* cell, LMTableColumn* column, int32_t row);
    virtual bool mayEdit(LMTableColumn* column, int32_t row);
    virtual bool maySelect(int32_t row);
    virtual void postSelectionChange();

private:
    friend struct LMTableAccess;
    friend class LMTableColumn;
    void commonInit();
    void selectionChanged();
    void columnWasResized(int32_t index, float width, bool store);
    std::string autosaveKey() const { return "LMTableView Columns " + mAutosaveName; }
    std::unique_ptr<Private> d;
    std::vector<LMRef<LMTableColumn>> mColumns;
    LMTableViewDataSource* mDataSource = nullptr;
    LMTableViewDelegate* mDelegate = nullptr;
    int32_t mSelectedRow = -1;
    int32_t mClickedRow = -1;
    int32_t mClickedColumn = -1;
    bool mMultiple = false;
    bool mAllowsEmpty = true;
    float mRowHeight = 17;
    LMSelector mDoubleAction = nullptr;
    ActionHandler mDoubleHandler;
    LMTableColumn* mHighlighted = nullptr;
    const LMTableColumn* mIndicatorColumn = nullptr;
    std::string mIndicator;
    std::string mAutosaveName;
    bool mAutosaveColumns = false;
    bool mRestoredColumns = false;
    // While the program itself gives the view its widths.
    bool mApplyingWidths = false;
};

class LMOutlineViewDataSource {
public:
    virtual ~LMOutlineViewDataSource() = default;
    // item nil: the top level. Items are the data source's own objects and
    // must stay alive while the outline shows them.
    virtual int32_t numberOfChildrenOfItem(LMOutlineView* outline, LMObject* item) = 0;
    virtual LMObject* childOfItem(LMOutlineView* outline, int32_t index, LMObject* item) = 0;
    virtual bool isItemExpandable(LMOutlineView* outline, LMObject* item) = 0;
    virtual LMRef<LMObject> objectValueForTableColumn(LMOutlineView* outline, LMTableColumn* column, LMObject* item) = 0;
    virtual void setObjectValue(LMOutlineView* outline, LMObject* value, LMTableColumn* column, LMObject* item) {}
    // A drag of the items begins: the data source puts them on the
    // pasteboard and answers whether the drag starts.
    virtual bool writeItemsToPasteboard(LMOutlineView* outline, const LMArray* items, LMPasteboard* pasteboard)
    {
        return false;
    }
    // The value saved for an expanded item (a property-list object), and
    // the item such a saved value stands for; nil for none.
    virtual LMRef<LMObject> persistentObjectForItem(LMOutlineView* outline, LMObject* item) { return nullptr; }
    virtual LMObject* itemForPersistentObject(LMOutlineView* outline, LMObject* object) { return nullptr; }
};

// The mouse asks shouldSelectItem before a press selects a row and twice
// while the button of a click on a row comes up; a mouse selection is
// announced (outlineViewSelectionDidChange) with the release. A double
// click does not open a group.
class LMOutlineViewDelegate {
public:
    virtual ~LMOutlineViewDelegate() = default;
    virtual void willDisplayCell(LMOutlineView* outline, LMCell* cell, LMTableColumn* column, LMObject* item) {}
    virtual bool shouldSelectItem(LMOutlineView* outline, LMObject* item) { return true; }
    virtual bool shouldEditTableColumn(LMOutlineView* outline, LMTableColumn* column, LMObject* item) { return true; }
    virtual void outlineViewSelectionDidChange(LMNotification* notification) {}
};

class LMOutlineView : public LMTableView {
public:
    explicit LMOutlineView(LMRect frame);
    ~LMOutlineView() override;

    void setOutlineDataSource(LMOutlineViewDataSource* dataSource);
    LMOutlineViewDataSource* outlineDataSource() const noexcept { return mOutlineSource; }
    void setOutlineDelegate(LMOutlineViewDelegate* delegate) { mOutlineDelegate = delegate; }
    LMOutlineViewDelegate* outlineDelegate() const noexcept { return mOutlineDelegate; }

    void reloadData() override;
    int32_t numberOfRows() const override;
    // Nil outside the visible rows; -1 for an item not shown.
    LMObject* itemAtRow(int32_t row) const;
    int32_t rowForItem(const LMObject* item) const;
    LMObject* parentForItem(const LMObject* item) const;
    int32_t levelForItem(const LMObject* item) const;
    int32_t levelForRow(int32_t row) const { return levelForItem(itemAtRow(row)); }
    void expandItem(LMObject* item, bool expandChildren = false);
    void collapseItem(LMObject* item, bool collapseChildren = false);
    bool isItemExpanded(const LMObject* item) const;
    bool isExpandable(LMObject* item);
    void reloadItem(LMObject* item, bool reloadChildren);
    // The column that shows the rows' levels and disclosure triangles (the
    // first); nil without columns.
    LMTableColumn* outlineTableColumn() const;

protected:
    LMRef<LMObject> valueAt(LMTableColumn* column, int32_t row) override;
    void setValueAt(LMObject* value, LMTableColumn* column, int32_t row) override;
    void prepareCell(LMCell* cell, LMTableColumn* column, int32_t row) override;
    bool mayEdit(LMTableColumn* column, int32_t row) override;
    bool maySelect(int32_t row) override;
    void postSelectionChange() override;

private:
    friend struct LMOutlineAccess;
    LMOutlineViewDataSource* mOutlineSource = nullptr;
    LMOutlineViewDelegate* mOutlineDelegate = nullptr;
    bool mMouseHeld = false;
    bool mAnnouncementHeld = false;
};
