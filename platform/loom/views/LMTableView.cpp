/*
 * Puts a column-based table and an outline on top of Qt's QTableView and QTreeView. An item model
 * turns Qt's questions into calls on the data source, a delegate paints cells through copies of
 * the columns' data cells, and the widget subclasses turn mouse events into drags and into
 * questions about selection. Row numbers tie these together: rowOf and indexForRow translate
 * between them and Qt's indexes, and in an outline a row is a position among the visible items.
 * Selection changes reach selectionChanged through Qt's selection model, which weeds out refused
 * rows and then announces. A few flags, for widths being applied, a selection being corrected and
 * a mouse button held down, keep these callbacks from answering themselves or speaking too early.
 */
#include "platform/loom/views/LMTableView.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/internal/FieldEditorPrivate.h"
#include "platform/loom/views/internal/GraphicsContextPrivate.h"
#include "platform/loom/views/internal/ViewPrivate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <unordered_map>

class LMTableItemModel;
class LMTableCellDelegate;
using ItemModel = LMTableItemModel;
using CellDelegate = LMTableCellDelegate;

// Plain pointers, because Qt owns what they point to: commonInit gives the model and the delegate
// the item view as their parent.
struct LMTableView::Private {
    QAbstractItemView* view = nullptr;
    ItemModel* model = nullptr;
    CellDelegate* delegate = nullptr;
    bool tree = false;
    // While set, selectionChanged returns at once. reloadData sets it around the model reset, and
    // selectionChanged sets it while it takes out refused rows, since each deselection raises the
    // same signal again.
    bool updatingSelection = false;
    bool releaseSelecting = false; // the release has asked about its row already
};

// Lets the model, the delegate and the widgets in this file reach members of the table that are
// not open to them.
struct LMTableAccess {
    static LMRef<LMObject> value(LMTableView* t, LMTableColumn* c, int32_t row) { return t->valueAt(c, row); }
    static void setValue(LMTableView* t, LMObject* v, LMTableColumn* c, int32_t row) { t->setValueAt(v, c, row); }
    static void prepare(LMTableView* t, LMCell* cell, LMTableColumn* c, int32_t row) { t->prepareCell(cell, c, row); }
    static bool mayEdit(LMTableView* t, LMTableColumn* c, int32_t row) { return t->mayEdit(c, row); }
    static bool maySelect(LMTableView* t, int32_t row) { return t->maySelect(row); }
    static void selectionChanged(LMTableView* t) { t->selectionChanged(); }
    // Selects the row a click's release was asked about, and only it,
    // without asking about the row a third time.
    static void selectClickedRow(LMTableView* t, int32_t row)
    {
        // The selection signal arrives inside selectRow, so the flag has to stand around that
        // call. selectionChanged then skips its maySelect loop but still updates the selected row
        // and announces.
        t->d->releaseSelecting = true;
        t->selectRow(row, false);
        t->d->releaseSelecting = false;
    }
    static const std::vector<LMRef<LMTableColumn>>& columns(const LMTableView* t) { return t->mColumns; }
    static void clicked(LMTableView* t, int32_t row, int32_t column, bool twice)
    {
        // Stored before anything is sent, so that the receiver of the action can ask the table
        // where the click was.
        t->mClickedRow = row;
        t->mClickedColumn = column;
        if (!twice) {
            t->sendAction();
            return;
        }
        if (t->mDoubleHandler) {
            // Runs a copy, because the handler may replace or clear the table's handler while it
            // is running. A handler takes precedence over a double action.
            auto handler = t->mDoubleHandler;
            handler(t);
        } else if (t->mDoubleAction) {
            LMApplication::sharedApplication().sendAction(t->mDoubleAction, t->target(), t);
        }
    }
};

struct LMOutlineAccess {
    static LMOutlineViewDataSource* source(const LMTableView* table)
    {
        auto* outline = dynamic_cast<const LMOutlineView*>(table);
        return outline ? outline->mOutlineSource : nullptr;
    }
    // Between a press and its release, what the mouse selected is
    // announced with the release.
    static void setMouseHeld(LMOutlineView* outline, bool held)
    {
        // Cleared before announcing, because postSelectionChange puts the announcement off again
        // while the mouse counts as held. Several changes made during one press leave a single
        // flag and so a single announcement here.
        outline->mMouseHeld = held;
        if (!held && outline->mAnnouncementHeld) {
            outline->mAnnouncementHeld = false;
            outline->postSelectionChange();
        }
    }
};

namespace {
int rowOf(const LMTableView* table, const QModelIndex& index);
QPointF scrollOffset(const QAbstractItemView* view);
} // namespace

// The data source as Qt's item model. Tree items are the data source's
// objects; each one's parent and place are noted as Qt asks for them.
class LMTableItemModel final : public QAbstractItemModel {
public:
    LMTableItemModel(LMTableView* table, bool tree) : mTable(table), mTree(tree) {}

    // The parent is null for a top-level item, and the row is the item's place among its parent's
    // children, not its row in the outline.
    struct Node {
        LMObject* parent;
        int row;
    };

    // Forgets the notes together with Qt's indexes. Until index() has handed an item out again,
    // indexForItem and nodeOf do not know it.
    void reset()
    {
        beginResetModel();
        mNodes.clear();
        endResetModel();
    }

    LMObject* itemOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<LMObject*>(index.internalPointer()) : nullptr;
    }

    // Finds only items that index() has handed out since the last reset; null or an item not yet
    // met gives an invalid index.
    QModelIndex indexForItem(LMObject* item, int column) const
    {
        if (!item)
            return {};
        auto it = mNodes.find(item);
        if (it == mNodes.end())
            return {};
        return createIndex(it->second.row, column, item);
    }

    // The pointer leads into the map. It survives further items being noted, but not a reset.
    const Node* nodeOf(const LMObject* item) const
    {
        auto it = mNodes.find(item);
        return it == mNodes.end() ? nullptr : &it->second;
    }

    int columnCount(const QModelIndex&) const override
    {
        return static_cast<int>(LMTableAccess::columns(mTable).size());
    }

    // The outline this model serves; nil while the outline view is still
    // being made (the item view asks for rows from the table's constructor).
    LMOutlineView* outlineView() const { return dynamic_cast<LMOutlineView*>(mTable); }

    int rowCount(const QModelIndex& parent) const override
    {
        if (!mTree) {
            // Rows of a plain table lie directly under the root. Answering with a count for a
            // valid parent would tell Qt that rows have rows of their own.
            if (parent.isValid() || !mTable->dataSource())
                return 0;
            // A negative count from the data source is taken as no rows.
            return std::max(0, mTable->dataSource()->numberOfRowsInTableView(mTable));
        }
        LMOutlineView* outline = outlineView();
        LMOutlineViewDataSource* source = outline ? outline->outlineDataSource() : nullptr;
        // Only the first column carries children, which is Qt's convention for trees; parent()
        // returns indexes in column 0 to match.
        if (!source || (parent.isValid() && parent.column() != 0))
            return 0;
        // An invalid parent gives a null item, which stands for the root. The root is not asked
        // whether it can be expanded.
        LMObject* item = itemOf(parent);
        if (item && !source->isItemExpandable(outline, item))
            return 0;
        return std::max(0, source->numberOfChildrenOfItem(outline, item));
    }

    // Answers from isItemExpandable without counting children, so an expandable item with none
    // still counts as having some. The root of an outline says yes even before there is a data
    // source.
    bool hasChildren(const QModelIndex& parent) const override
    {
        if (!mTree)
            return !parent.isValid();
        if (!parent.isValid())
            return true;
        LMOutlineView* outline = outlineView();
        LMOutlineViewDataSource* source = outline ? outline->outlineDataSource() : nullptr;
        return source && parent.column() == 0 && source->isItemExpandable(outline, itemOf(parent));
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (row < 0 || column < 0 || column >= columnCount({}))
            return {};
        // The row is not compared with the row count here; reloadData drops rows past the end
        // itself before it selects again.
        if (!mTree)
            return parent.isValid() ? QModelIndex() : createIndex(row, column);
        LMOutlineView* outline = outlineView();
        LMOutlineViewDataSource* source = outline ? outline->outlineDataSource() : nullptr;
        if (!source)
            return {};
        LMObject* parentItem = itemOf(parent);
        // The data source answers null for a place that holds no item, and that becomes an invalid
        // index. visibleRows relies on this, as it asks for place 0 even in an empty outline.
        LMObject* child = source->childOfItem(outline, row, parentItem);
        if (!child)
            return {};
        // Noted before the index leaves, because the index carries just the item and parent() has
        // nothing else to go by. An item handed out again at another place overwrites its earlier
        // note.
        mNodes[child] = Node{parentItem, row};
        return createIndex(row, column, child);
    }

    // Works from the notes alone. If B was handed out as child 2 of A, and A as top-level item 0,
    // B's note is {A, 2} and A's is {null, 0}: the parent of B is row 0, column 0 with A, and the
    // parent of A is the invalid root.
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!mTree || !child.isValid())
            return {};
        const Node* node = nodeOf(itemOf(child));
        if (!node || !node->parent)
            return {};
        const Node* parentNode = nodeOf(node->parent);
        return parentNode ? createIndex(parentNode->row, 0, node->parent) : QModelIndex();
    }

    // Supplies text for Qt's own needs, such as the editor's starting text and size hints; what is
    // seen in a cell is drawn by the delegate. A value that is not a string is shown by its
    // description, and no value gives an empty string.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        LMTableColumn* column = LMTableAccess::columns(mTable)[static_cast<size_t>(index.column())].get();
        LMRef<LMObject> value = LMTableAccess::value(mTable, column, rowOf(mTable, index));
        if (!value)
            return QString();
        if (auto* string = LMCast<LMString>(value))
            return LMQString(string);
        return QString::fromStdString(value->description());
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole)
            return false;
        LMTableColumn* column = LMTableAccess::columns(mTable)[static_cast<size_t>(index.column())].get();
        // Held because the data source runs next and may let go of the table, while the model
        // still has a signal to emit afterwards.
        LMRef<LMTableView> keep(mTable);
        // The data source receives the edited text as a string, whatever kind of object it
        // supplied for display.
        LMTableAccess::setValue(mTable, LMStringFromQString(value.toString()).get(), column, rowOf(mTable, index));
        emit dataChanged(index, index);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        // Every valid row is selectable as far as Qt knows. Refusals come from maySelect, asked in
        // OutlineTree and in selectionChanged.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        LMTableColumn* column = LMTableAccess::columns(mTable)[static_cast<size_t>(index.column())].get();
        // The column is asked first, so the delegate hears only about columns that can be edited
        // at all.
        if (column->isEditable() && LMTableAccess::mayEdit(mTable, column, rowOf(mTable, index)))
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        const auto& columns = LMTableAccess::columns(mTable);
        if (section < 0 || section >= static_cast<int>(columns.size()))
            return {};
        return LMQString(columns[static_cast<size_t>(section)]->headerTitle().get());
    }

private:
    LMTableView* mTable;
    bool mTree;
    // Items are told apart by address, and no reference to them is held. The data source therefore
    // has to keep its items alive, and to return the same object for the same item, for as long as
    // the outline shows them.
    mutable std::unordered_map<const LMObject*, Node> mNodes;
};

// Cells draw through the columns' data cells.
class LMTableCellDelegate final : public QStyledItemDelegate {
public:
    LMTableCellDelegate(LMTableView* table, QAbstractItemView* view) : QStyledItemDelegate(view), mTable(table), mView(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background(option);
        // Fills the option from data(), text included. Text and icon are cleared next so that the
        // style paints just the background and the selection, leaving the content to the cell.
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        // Lists show their selected rows, not a frame around the current
        // cell: a row that cannot be selected (a group) looked half chosen.
        background.state &= ~QStyle::State_HasFocus;
        QStyle* style = mView->style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, mView);
        const auto& columns = LMTableAccess::columns(mTable);
        if (index.column() >= static_cast<int>(columns.size()))
            return;
        LMTableColumn* column = columns[static_cast<size_t>(index.column())].get();
        const int32_t row = rowOf(mTable, index);
        LMCell* shared = column->dataCellForRow(row);
        if (!shared)
            return;
        // Each row draws a copy of the column's cell, so what the delegate sets
        // for one row (an icon, a font) never shows on the rows after it.
        LMRef<LMCell> keep = shared->copy();
        LMCell* cell = keep.get();
        // The data source and the delegate are both called below and could release the table in
        // the middle of painting.
        LMRef<LMTableView> keepTable(mTable);
        cell->setObjectValue(LMTableAccess::value(mTable, column, row).get());
        cell->setHighlighted(option.state & QStyle::State_Selected);
        // Comes after the value and the highlight are set, so the delegate sees both and whatever
        // it changes is what gets drawn.
        LMTableAccess::prepare(mTable, cell, column, row);
        // The painter works in viewport coordinates, while cells expect the table's, which do not
        // move with scrolling. The frame is moved by the offset and the base transform moves it
        // back. Scrolled down by 100, a cell at viewport y 20 gets a frame at y 120, and the
        // transform puts it at 20 again.
        QPointF offset = scrollOffset(mView);
        QTransform base = painter->transform();
        base.translate(-offset.x(), -offset.y());
        // Saved so that clips, pens and transforms a cell leaves behind do not reach the next one.
        // The inner block ends the context's time as current before the painter is restored.
        painter->save();
        auto context = LMMakeBorrowedGraphicsContext(painter, true, base);
        {
            LMGraphicsContext::Scope current(context.get());
            QRectF r = QRectF(option.rect).translated(offset);
            cell->drawWithFrame(LMMakeRect(static_cast<float>(r.x()), static_cast<float>(r.y()),
                                           static_cast<float>(r.width()), static_cast<float>(r.height())),
                                mTable);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Rounded up as in setRowHeight, so outline rows, which take their height from here, and
        // table rows agree: a height of 17.2 gives 18. The width stays the one Qt worked out.
        size.setHeight(static_cast<int>(std::ceil(mTable->rowHeight())));
        return size;
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        return edit;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* edit = dynamic_cast<QLineEdit*>(editor))
            edit->setText(index.data(Qt::EditRole).toString());
    }

    // Committing an edit goes from here to the model's setData, then to the table's setValueAt and
    // on to the data source.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* edit = dynamic_cast<QLineEdit*>(editor))
            model->setData(index, edit->text(), Qt::EditRole);
    }

    // Lets the column's cell place the editor instead of Qt. The line edit is wrapped in a field
    // editor, the cell is given its frame in the table's coordinates, and mapFrame turns the frame
    // the cell chooses back into viewport coordinates.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* edit = dynamic_cast<QLineEdit*>(editor);
        const auto& columns = LMTableAccess::columns(mTable);
        if (!edit || index.column() >= static_cast<int>(columns.size())) {
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            return;
        }
        LMTableColumn* column = columns[static_cast<size_t>(index.column())].get();
        LMCell* cell = column->dataCellForRow(rowOf(mTable, index));
        QPointF offset = scrollOffset(mView);
        auto fieldEditor = LMMakeFieldEditor(edit, mTable);
        // The offset is copied into the function, so the mapping holds for the present scroll
        // position. The result grows to whole pixels: a left edge at 10.4 with a width of 20 ends
        // at 30.4 and becomes 10 to 31, a width of 21.
        fieldEditor->privateData()->mapFrame = [offset](LMRect frame) {
            return QRectF(frame.origin.x - offset.x(), frame.origin.y - offset.y(), frame.size.width,
                          frame.size.height)
                .toAlignedRect();
        };
        QRectF r = QRectF(option.rect).translated(offset);
        LMRect frame = LMMakeRect(static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.width()),
                                  static_cast<float>(r.height()));
        // A column without a cell for this row still gets an editor, filling the whole cell.
        if (cell)
            cell->editWithFrame(frame, mTable, fieldEditor.get(), nullptr, nullptr);
        else
            fieldEditor->setFrame(frame);
    }

private:
    LMTableView* mTable;
    QAbstractItemView* mView;
};

namespace {

// The scroll position of the item view: from the table's coordinates to the
// viewport's.
QPointF scrollOffset(const QAbstractItemView* view)
{
    // Adding this to a viewport position gives the table's position, and subtracting it goes the
    // other way. The values are pixels only because commonInit sets both scroll modes to per
    // pixel.
    return QPointF(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
}

// Rows of an outline are its visible items, top to bottom.
std::vector<QModelIndex> visibleRows(const QTreeView* tree, const QAbstractItemModel* model)
{
    std::vector<QModelIndex> rows;
    // indexBelow steps into open items and passes over closed ones. With A open and holding A1 and
    // A2, followed by B, the rows are A 0, A1 1, A2 2 and B 3; closing A makes B row 1.
    for (QModelIndex index = model->index(0, 0, {}); index.isValid(); index = tree->indexBelow(index))
        rows.push_back(index);
    return rows;
}

// Null for a plain table, which is how the functions here tell the two kinds apart.
QTreeView* treeOf(const LMTableView* table)
{
    return dynamic_cast<QTreeView*>(table->privateData()->view);
}

// In a plain table Qt's row is the table's row. In an outline Qt's row is only the place under the
// parent, so the item is looked up among the visible ones, and one inside a closed parent gives
// -1. The visible list is built anew on each call, so the cost grows with the number of rows
// shown.
int rowOf(const LMTableView* table, const QModelIndex& index)
{
    if (!index.isValid())
        return -1;
    QTreeView* tree = treeOf(table);
    if (!tree)
        return index.row();
    // The list holds first-column indexes, and Qt's indexes compare by column too, so a cell
    // further right would never match without this step.
    QModelIndex first = index.sibling(index.row(), 0);
    std::vector<QModelIndex> rows = visibleRows(tree, tree->model());
    auto it = std::find(rows.begin(), rows.end(), first);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// The reverse of rowOf. A negative row, or one past the last visible item of an outline, gives an
// invalid index, which callers test before going on.
QModelIndex indexForRow(const LMTableView* table, int32_t row, int32_t column = 0)
{
    auto* d = table->privateData();
    if (row < 0)
        return {};
    if (QTreeView* tree = treeOf(table)) {
        std::vector<QModelIndex> rows = visibleRows(tree, tree->model());
        if (row >= static_cast<int32_t>(rows.size()))
            return {};
        return rows[static_cast<size_t>(row)].sibling(rows[static_cast<size_t>(row)].row(), column);
    }
    return d->model->index(row, column, {});
}

} // namespace

// Columns.

LMTableColumn::LMTableColumn(std::string_view identifier)
    : mIdentifier(identifier), mHeader(identifier), mCell(LMMake<LMTextFieldCell>())
{
}

void LMTableColumn::setHeaderTitle(std::string_view title)
{
    mHeader = std::string(title);
    // The header's text comes from headerData, which Qt reads again after the model has been
    // reset.
    if (mTable)
        mTable->reloadData();
}

void LMTableColumn::setWidth(float width)
{
    // The limits apply even while the column is in no table; reloadData hands the stored width to
    // Qt once it is in one.
    mWidth = std::clamp(width, mMinWidth, mMaxWidth);
    if (!mTable)
        return;
    int index = mTable->columnWithIdentifier(mIdentifier);
    // Setting Qt's width raises sectionResized, which leads back to columnWasResized. Unless that
    // is stopped, a width of 80.6 would come back as 80 and could be saved as if the user had
    // dragged it. The former value is put back rather than false, so a caller that had set the
    // flag keeps it.
    const bool applying = mTable->mApplyingWidths;
    mTable->mApplyingWidths = true;
    if (auto* table = dynamic_cast<QTableView*>(mTable->privateData()->view))
        table->setColumnWidth(index, static_cast<int>(mWidth));
    else if (auto* tree = dynamic_cast<QTreeView*>(mTable->privateData()->view))
        tree->setColumnWidth(index, static_cast<int>(mWidth));
    mTable->mApplyingWidths = applying;
}

void LMTableColumn::setHidden(bool hidden)
{
    // Remembered here as well as in Qt, because reloadData applies it again after each model
    // reset.
    mHidden = hidden;
    if (!mTable)
        return;
    int index = mTable->columnWithIdentifier(mIdentifier);
    if (auto* table = dynamic_cast<QTableView*>(mTable->privateData()->view))
        table->setColumnHidden(index, hidden);
    else if (auto* tree = dynamic_cast<QTreeView*>(mTable->privateData()->view))
        tree->setColumnHidden(index, hidden);
}

void LMTableColumn::setDataCell(LMCell* cell)
{
    mCell = cell;
    if (mTable)
        mTable->setNeedsDisplay(true);
}

// Tables.

namespace {

// Rows dragged out of a table: its data source writes them and says what
// the drag may do.
class TableDragSource final : public LMDraggingSource {
public:
    // Keeps a plain pointer to the data source. The object lives on the stack of nativeMouseMove
    // for a single drag.
    explicit TableDragSource(LMTableViewDataSource* source) : mSource(source) {}
    LMDragOperation draggingSourceOperationMaskForLocal(bool local) override
    {
        return static_cast<LMDragOperation>(mSource->draggingSourceOperationMaskForLocal(local));
    }

private:
    LMTableViewDataSource* mSource;
};

// The table's view: a press on a row moved past the drag distance drags the
// rows when the data source writes them onto the drag pasteboard.
class TableWidget final : public BridgedWidget<QTableView> {
public:
    void nativeMousePress(QMouseEvent* e) override
    {
        // Forgotten on each press, so a press with another button or beside the rows can never
        // start a drag from an earlier one.
        mPressedRow = -1;
        if (e->button() == Qt::LeftButton) {
            const QModelIndex index = indexAt(e->position().toPoint());
            mPressedRow = index.isValid() ? index.row() : -1;
            mPressPoint = e->position().toPoint();
        }
        BridgedWidget<QTableView>::nativeMousePress(e);
    }
    void nativeMouseMove(QMouseEvent* e) override
    {
        auto* table = dynamic_cast<LMTableView*>(view);
        LMTableViewDataSource* source = table ? table->dataSource() : nullptr;
        // Qt's drag distance keeps the small movements of an ordinary click from starting a drag.
        if (source && mPressedRow >= 0 && (e->buttons() & Qt::LeftButton) &&
            (e->position().toPoint() - mPressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            LMRef<LMTableView> keep(table);
            std::vector<int32_t> rows = table->selectedRows();
            // Pressing one of several selected rows drags them all; pressing a row outside the
            // selection drags that row alone. With 2, 3 and 5 selected, a drag from 3 takes all
            // three and a drag from 7 takes just 7.
            if (std::find(rows.begin(), rows.end(), mPressedRow) == rows.end())
                rows = {mPressedRow};
            // Cleared before the data source is asked, so each press asks once. If it declines,
            // the event and the later moves go to Qt as usual.
            mPressedRow = -1;
            LMPasteboard* board = LMPasteboard::pasteboardWithName(LMDragPboard);
            if (board && source->writeRowsToPasteboard(table, rows, board)) {
                TableDragSource dragSource(source);
                // The table's own picture, centred at the mouse plus its
                // offset; the mouse in the table's coordinates.
                const QPointF scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
                const QPointF at = e->position() + scrolled;
                const LMPoint mouse = LMMakePoint(static_cast<float>(at.x()), static_cast<float>(at.y()));
                LMPoint offset = LMZeroPoint;
                LMRef<LMImage> image = table->dragImageForRows(rows, mouse, &offset);
                LMPoint corner = LMZeroPoint;
                if (image) {
                    const LMSize size = image->size();
                    // The corner that centres the picture. With the mouse at (100, 50), an offset
                    // of (10, 0) and a picture of 40 by 20, the centre is (110, 50) and the corner
                    // (90, 40).
                    corner = LMMakePoint(mouse.x + offset.x - size.width / 2, mouse.y + offset.y - size.height / 2);
                }
                table->dragImage(image.get(), corner, LMZeroSize, nullptr, board, &dragSource, true);
                // The move ends here, so Qt does not also take it as a selection being dragged
                // out.
                return;
            }
        }
        BridgedWidget<QTableView>::nativeMouseMove(e);
    }

private:
    int mPressedRow = -1;
    QPoint mPressPoint;
};

LMViewBacking* makeTable()
{
    auto* table = new TableWidget();
    // Hidden, but still in charge of the row heights, which setRowHeight sets through this header.
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setHighlightSections(false);
    // The last column changes width whenever the view does, which is why commonInit treats its
    // resizing apart from a user's drag.
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    return table;
}

// Rows dragged out of an outline are copied (its data source writes them).
class OutlineDragSource final : public LMDraggingSource {
public:
    LMDragOperation draggingSourceOperationMaskForLocal(bool) override { return LMDragOperationCopy; }
};

// The outline's tree. The mouse selects as in the framework's outlines: the
// outline is asked whether the row may be selected before a press, a drag
// or a key selects it, and twice while the button of a click on a row comes
// up (the lists' delegates count on that to tell one click on a group row
// from the next); a row it refuses leaves the selection as it was, and a
// row it accepts only then is selected by the release. A double click does
// not open a row: rows open by their disclosure triangle or by the
// outline's owner.
class OutlineTree final : public BridgedWidget<QTreeView> {
public:
    OutlineTree() { setExpandsOnDoubleClick(false); }

    void nativeMousePress(QMouseEvent* e) override
    {
        // Before the base class, whose press changes the selection: the announcement that follows
        // has to find the mouse already marked as held, and a list reloaded by it must not change
        // which item was pressed.
        notePress(e);
        BridgedWidget<QTreeView>::nativeMousePress(e);
    }
    // A press on a row moved past the drag distance drags the row when the
    // data source writes it onto the drag pasteboard.
    void nativeMouseMove(QMouseEvent* e) override
    {
        LMOutlineView* outline = outlineView();
        LMOutlineViewDataSource* source = outline ? outline->outlineDataSource() : nullptr;
        if (source && mPressedItem && (e->buttons() & Qt::LeftButton) &&
            (e->position().toPoint() - mPressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            LMRef<LMOutlineView> keep(outline);
            // The local reference keeps the item alive through the drag, while clearing the member
            // means the data source is asked once per press.
            LMRef<LMObject> item = mPressedItem;
            mPressedItem = nullptr;
            LMRef<LMMutableArray> items = LMMutableArray::array();
            items->addObject(item.get());
            LMPasteboard* board = LMPasteboard::pasteboardWithName(LMDragPboard);
            if (board && source->writeItemsToPasteboard(outline, items.get(), board)) {
                OutlineDragSource dragSource;
                outline->dragImage(nullptr, LMZeroPoint, LMZeroSize, nullptr, board, &dragSource, true);
                // The drag has taken over the press, so the hold ends here, and a selection
                // announcement put off since the press goes out now.
                LMOutlineAccess::setMouseHeld(outline, false);
                return;
            }
        }
        BridgedWidget<QTreeView>::nativeMouseMove(e);
    }
    void nativeMouseDoubleClick(QMouseEvent* e) override
    {
        // Qt delivers the second press of a double click as this event instead of a press. Without
        // noting it, the second release would find no pressed item and would not count as a click.
        notePress(e);
        BridgedWidget<QTreeView>::nativeMouseDoubleClick(e);
    }
    void nativeMouseRelease(QMouseEvent* e) override
    {
        LMOutlineView* outline = outlineView();
        if (!outline) {
            BridgedWidget<QTreeView>::nativeMouseRelease(e);
            return;
        }
        // The delegate is asked several times below and could release the outline before the
        // release has been dealt with.
        LMRef<LMOutlineView> keep(outline);
        const QModelIndex index = indexAt(e->position().toPoint());
        // A release beside the rows or on a disclosure triangle counts as no row, and so is no
        // click.
        const int32_t row = index.isValid() && !onDisclosure(index, e->position().toPoint()) ? rowOf(outline, index) : -1;
        // The item pressed, not the place: a list reloaded under a held
        // press may have put another item there.
        const bool click = e->button() == Qt::LeftButton && row >= 0 && mPressedItem &&
                           outline->itemAtRow(row) == mPressedItem.get();
        mPressedItem = nullptr;
        if (click) {
            // Asked twice, both answers counting (a delegate may answer
            // the two questions differently).
            const bool first = LMTableAccess::maySelect(outline, row);
            // The call stands before the && so that the second question is asked even after a
            // refusal; the other way round it would be skipped.
            const bool accepted = LMTableAccess::maySelect(outline, row) && first;
            // A plain click leaves its row selected alone; with Shift or
            // Control the press has already added the row or taken it out.
            const bool plain = !(e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
            // The row count is checked again because the delegate may have reloaded the outline
            // while answering. A row that is already the only one selected is left alone; with 1,
            // 2 and 3 selected, a plain click on 2 leaves just 2.
            if (accepted && plain && row < outline->numberOfRows() &&
                (!outline->isRowSelected(row) || outline->numberOfSelectedRows() > 1))
                LMTableAccess::selectClickedRow(outline, row);
        }
        // Qt's own handling still follows for its click signals. For a release on a row,
        // selectionCommand keeps it from selecting anything a second time.
        BridgedWidget<QTreeView>::nativeMouseRelease(e);
        // Last, so that a change already announced during the release has cleared the held
        // announcement, and listeners do not hear of it twice.
        if (e->button() == Qt::LeftButton)
            LMOutlineAccess::setMouseHeld(outline, false);
    }

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override
    {
        QItemSelectionModel::SelectionFlags command = QTreeView::selectionCommand(index, event);
        // What the release of a click on a row selects is answered above;
        // what it takes out (Control on the one selected row) and a release
        // on the empty space (which clears several rows) are the item view's.
        if (event && event->type() == QEvent::MouseButtonRelease && index.isValid())
            return (command & (QItemSelectionModel::Select | QItemSelectionModel::Toggle)) ? QItemSelectionModel::NoUpdate
                                                                                              : command;
        // ClearAndSelect contains the Select bit, so it is asked about here. A bare Toggle does
        // not, and a row it adds is asked about afterwards in selectionChanged.
        LMOutlineView* outline = outlineView();
        if (outline && index.isValid() && (command & QItemSelectionModel::Select) &&
            !LMTableAccess::maySelect(outline, rowOf(outline, index)))
            return QItemSelectionModel::NoUpdate;
        return command;
    }

private:
    LMOutlineView* outlineView() const { return dynamic_cast<LMOutlineView*>(view); }

    // Inside the indentation before the row's own column: its triangle.
    bool onDisclosure(const QModelIndex& index, QPoint point) const
    {
        // In the tree's column visualRect leaves out the indentation, so points left of it lie
        // before the content. With content starting at x 40, a press at 30 counts as the triangle
        // and one at 45 as the row.
        return index.column() == treePosition() && point.x() < visualRect(index).left();
    }

    void notePress(QMouseEvent* e)
    {
        if (e->button() != Qt::LeftButton)
            return;
        LMOutlineView* outline = outlineView();
        const QModelIndex index = indexAt(e->position().toPoint());
        const bool onRow = outline && index.isValid() && !onDisclosure(index, e->position().toPoint());
        // Null when the press is beside the rows or on a triangle, so neither a drag nor a click
        // can come of it.
        mPressedItem = onRow ? outline->itemAtRow(rowOf(outline, index)) : nullptr;
        mPressPoint = e->position().toPoint();
        // Set for presses on empty space as well, since those can clear the selection and that too
        // is announced with the release.
        if (outline)
            LMOutlineAccess::setMouseHeld(outline, true);
    }

    // A real reference, not just an address to compare: while it is held, no new item can turn up
    // at the same address and pass for the one pressed.
    LMRef<LMObject> mPressedItem;
    QPoint mPressPoint;
};

LMViewBacking* makeTree()
{
    auto* tree = new OutlineTree();
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // All rows have the height sizeHint gives, so the tree need not measure each one.
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(true);
    return tree;
}

} // namespace

LMTableView::LMTableView(LMRect frame) : LMControl(frame, makeTable()), d(std::make_unique<Private>())
{
    commonInit();
}

LMTableView::LMTableView(LMRect frame, LMViewBacking* backing) : LMControl(frame, backing), d(std::make_unique<Private>())
{
    commonInit();
}

void LMTableView::commonInit()
{
    d->view = dynamic_cast<QAbstractItemView*>(LMWidgetOfView(this));
    // Judged by the widget, because while this runs the object is not yet an LMOutlineView and a
    // cast to that would fail. For the same reason the model finds no outline data source at this
    // stage and reports no rows.
    d->tree = dynamic_cast<QTreeView*>(d->view) != nullptr;
    d->model = new ItemModel(this, d->tree);
    d->model->setParent(d->view);
    d->delegate = new CellDelegate(this, d->view);
    // Qt makes a new selection model here, so the connection to it further down has to come after
    // this.
    d->view->setModel(d->model);
    d->view->setItemDelegate(d->delegate);
    // Makes the scroll bars count pixels. scrollOffset, and with it all conversion between table
    // and viewport coordinates, depends on this.
    d->view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    d->view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // These only offer an edit; the model's flags decide whether the cell accepts it.
    d->view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setAllowsMultipleSelection(false);
    // Hands the starting height to Qt, which would otherwise use its own.
    setRowHeight(mRowHeight);
    // These functions capture the table itself and are tied to no receiver, so Qt does not cut
    // them when the table goes; the destructor disconnects the selection model and the view.
    QObject::connect(d->view->selectionModel(), &QItemSelectionModel::selectionChanged, [this] {
        LMRef<LMTableView> keep(this);
        selectionChanged();
    });
    QObject::connect(d->view, &QAbstractItemView::clicked, [this](const QModelIndex& index) {
        LMRef<LMTableView> keep(this);
        LMTableAccess::clicked(this, rowOf(this, index), index.column(), false);
    });
    QObject::connect(d->view, &QAbstractItemView::doubleClicked, [this](const QModelIndex& index) {
        LMRef<LMTableView> keep(this);
        LMTableAccess::clicked(this, rowOf(this, index), index.column(), true);
    });
    // A width the header gives a column (the user's drag, or the last
    // column filling the view) becomes the column's.
    QHeaderView* header = nullptr;
    if (auto* table = dynamic_cast<QTableView*>(d->view))
        header = table->horizontalHeader();
    else if (auto* tree = dynamic_cast<QTreeView*>(d->view))
        header = tree->header();
    if (header)
        QObject::connect(header, &QHeaderView::sectionResized, [this, header](int section, int, int width) {
            // The last column filling the view follows the view, not the
            // user: its width is taken but not stored.
            const bool filling = header->stretchLastSection() && section == header->count() - 1;
            columnWasResized(section, static_cast<float>(width), !filling);
        });
    if (auto* table = dynamic_cast<QTableView*>(d->view)) {
        QObject::connect(table->horizontalHeader(), &QHeaderView::sectionPressed, [this](int section) {
            LMRef<LMTableView> keep(this);
            if (mDelegate && section >= 0 && section < numberOfColumns())
                mDelegate->mouseDownInHeaderOfTableColumn(this, mColumns[static_cast<size_t>(section)].get());
        });
        // The header turns its indicator round on a click; the one the
        // delegate chose stands.
        QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, [this](int) {
            if (mIndicatorColumn) {
                LMRef<LMTableColumn> column(const_cast<LMTableColumn*>(mIndicatorColumn));
                // Copied because setIndicatorImage assigns the member that this text comes from.
                const std::string indicator = mIndicator;
                setIndicatorImage(indicator, column.get());
            }
        });
    }
}

// One column at a time carries the indicator, and an empty name takes it away. A column whose
// identifier is not found in the table is ignored.
void LMTableView::setIndicatorImage(std::string_view indicator, LMTableColumn* column)
{
    QHeaderView* header = nullptr;
    if (auto* table = dynamic_cast<QTableView*>(d->view))
        header = table->horizontalHeader();
    else if (auto* tree = dynamic_cast<QTreeView*>(d->view))
        header = tree->header();
    if (indicator.empty()) {
        // Clearing a column that does not carry the indicator changes nothing: once B has taken it
        // over from A, clearing A leaves B's in place.
        if (column != mIndicatorColumn)
            return;
        mIndicatorColumn = nullptr;
        mIndicator.clear();
        if (header)
            header->setSortIndicatorShown(false);
        return;
    }
    const int section = column ? columnWithIdentifier(column->identifier()) : -1;
    if (section < 0)
        return;
    mIndicatorColumn = column;
    mIndicator = std::string(indicator);
    if (header) {
        // The header only shows the indicator; the data source sorts.
        header->setSortIndicatorShown(true);
        // Any name other than the descending one is shown as ascending.
        header->setSortIndicator(section, indicator == "LMDescendingSortIndicator" ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder);
    }
}

std::string LMTableView::indicatorImageInTableColumn(const LMTableColumn* column) const
{
    return column && column == mIndicatorColumn ? mIndicator : std::string();
}

LMTableView::~LMTableView()
{
    // Others may hold on to a column after the table is gone, so its way back to the table is cut.
    for (const auto& column : mColumns)
        column->mTable = nullptr;
    if (d->view && d->view->selectionModel())
        d->view->selectionModel()->disconnect();
    if (d->view)
        d->view->disconnect();
}

void LMTableView::columnWasResized(int32_t index, float width, bool store)
{
    // A width set by setWidth or reloadData comes back here through Qt's signal; the column
    // already has it, so it is ignored.
    if (index < 0 || index >= numberOfColumns() || mApplyingWidths)
        return;
    LMTableColumn* column = mColumns[static_cast<size_t>(index)].get();
    column->mWidth = std::clamp(width, column->mMinWidth, column->mMaxWidth);
    if (!store || !mAutosaveColumns || mAutosaveName.empty())
        return;
    auto widths = LMMutableDictionary::dictionary();
    // All columns are written together, keyed by identifier, so the stored widths do not depend on
    // the order of the columns.
    for (const auto& each : mColumns)
        widths->setObject(LMNumber::numberWithFloat(each->width()), each->identifier());
    LMUserDefaults::standardUserDefaults().setObject(widths.get(), autosaveKey());
}

// Turning this on also reads the stored widths back, for the columns present at that moment and
// under the name set by then.
void LMTableView::setAutosaveTableColumns(bool autosave)
{
    mAutosaveColumns = autosave;
    mRestoredColumns = false;
    if (!autosave || mAutosaveName.empty())
        return;
    LMRef<LMDictionary> stored = LMUserDefaults::standardUserDefaults().dictionaryForKey(autosaveKey());
    if (!stored)
        return;
    for (const auto& column : mColumns) {
        auto* width = LMCast<LMNumber>(stored->objectForKey(column->identifier()));
        // A stored width that is no finite number is not put back.
        if (!width || !std::isfinite(width->doubleValue()))
            continue;
        // setWidth applies the column's limits to the stored number and marks its own change, so
        // restoring does not write the widths out again.
        column->setWidth(width->floatValue());
        mRestoredColumns = true;
    }
}

LMRef<LMImage> LMTableView::dragImageForRows(const std::vector<int32_t>&, LMPoint, LMPoint*)
{
    // No picture of its own; the drag then starts with a null image and a zero corner.
    return nullptr;
}

void LMTableView::addTableColumn(LMTableColumn* column)
{
    // A column already in this table keeps its place instead of being added twice.
    if (!column || column->mTable == this)
        return;
    if (column->mTable)
        column->mTable->removeTableColumn(column);
    mColumns.emplace_back(column);
    column->mTable = this;
    // The column count has changed, and Qt learns of it through the model reset.
    reloadData();
}

void LMTableView::removeTableColumn(LMTableColumn* column)
{
    auto it = std::find_if(mColumns.begin(), mColumns.end(), [column](const LMRef<LMTableColumn>& c) { return c.get() == column; });
    if (it == mColumns.end())
        return;
    // Done before the erase, which may drop the last reference to the column; after it the column
    // must not be touched.
    column->mTable = nullptr;
    mColumns.erase(it);
    reloadData();
}

LMTableColumn* LMTableView::tableColumnWithIdentifier(std::string_view identifier) const
{
    int32_t index = columnWithIdentifier(identifier);
    return index >= 0 ? mColumns[static_cast<size_t>(index)].get() : nullptr;
}

// The first match wins, so identifiers have to be unique within a table. setWidth and setHidden
// use this to find the column's number in Qt.
int32_t LMTableView::columnWithIdentifier(std::string_view identifier) const
{
    for (size_t i = 0; i < mColumns.size(); ++i)
        if (mColumns[i]->identifier() == identifier)
            return static_cast<int32_t>(i);
    return -1;
}

void LMTableView::setDataSource(LMTableViewDataSource* dataSource)
{
    mDataSource = dataSource;
    reloadData();
}

void LMTableView::reloadData()
{
    // Remembered by row number, not by content: after the reload the same positions are selected,
    // whatever they now show.
    std::vector<int32_t> selected = selectedRows();
    d->updatingSelection = true;
    const bool applying = mApplyingWidths;
    // The reset makes the header build its sections anew, and the loop below sets their widths
    // again. Neither may be taken for the user's resizing or reach the stored widths.
    mApplyingWidths = true;
    d->model->reset();
    for (size_t i = 0; i < mColumns.size(); ++i) {
        LMTableColumn* column = mColumns[i].get();
        if (auto* table = dynamic_cast<QTableView*>(d->view)) {
            table->setColumnWidth(static_cast<int>(i), static_cast<int>(column->width()));
            table->setColumnHidden(static_cast<int>(i), column->isHidden());
        } else if (auto* tree = dynamic_cast<QTreeView*>(d->view)) {
            tree->setColumnWidth(static_cast<int>(i), static_cast<int>(column->width()));
            tree->setColumnHidden(static_cast<int>(i), column->isHidden());
        }
    }
    mApplyingWidths = applying;
    const int32_t rows = numberOfRows();
    // Rows past the new end are dropped: with 1 and 4 selected and three rows left, 1 remains.
    std::erase_if(selected, [rows](int32_t row) { return row >= rows; });
    // Cleared before selecting again, so that the restored rows are put to maySelect and announced
    // like any other change.
    d->updatingSelection = false;
    selectRows(selected, false);
    // With nothing to select again no change signal need come, so the last selected row is cleared
    // by hand.
    if (selected.empty())
        mSelectedRow = -1;
}

int32_t LMTableView::numberOfRows() const
{
    return d->model->rowCount({});
}

std::vector<int32_t> LMTableView::selectedRows() const
{
    std::vector<int32_t> rows;
    if (!d->view->selectionModel())
        return rows;
    for (const QModelIndex& index : d->view->selectionModel()->selectedRows())
        rows.push_back(rowOf(this, index));
    std::sort(rows.begin(), rows.end());
    // Selected items inside a closed parent have no row, and rowOf gives -1 for them. Qt lists the
    // selection in no fixed order, hence the sort.
    std::erase(rows, -1);
    return rows;
}

bool LMTableView::isRowSelected(int32_t row) const
{
    QModelIndex index = indexForRow(this, row);
    // The parent is needed in an outline, where Qt's row number counts only within it.
    return index.isValid() && d->view->selectionModel()->isRowSelected(index.row(), index.parent());
}

void LMTableView::selectRow(int32_t row, bool byExtendingSelection)
{
    selectRows({row}, byExtendingSelection);
}

void LMTableView::selectRows(const std::vector<int32_t>& rows, bool byExtendingSelection)
{
    QItemSelectionModel* selection = d->view->selectionModel();
    QItemSelection chosen;
    for (int32_t row : rows) {
        QModelIndex index = indexForRow(this, row);
        // Runs from the first to the last column, so the whole row is chosen.
        if (index.isValid())
            chosen.select(index, index.sibling(index.row(), std::max(0, numberOfColumns() - 1)));
    }
    auto flags = QItemSelectionModel::Rows |
                 (byExtendingSelection ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
    // An empty list without extending clears the selection.
    selection->select(chosen, flags);
    if (!rows.empty() && !chosen.isEmpty()) {
        // The last in the order given, not the highest: {4, 2} makes it 2.
        mSelectedRow = rows.back();
        // The keyboard moves on from the row selected last, which stays
        // where it is.
        const bool autoScroll = d->view->hasAutoScroll();
        d->view->setAutoScroll(false);
        // NoUpdate moves just the current index and leaves the selection made above as it is. Auto
        // scroll is off meanwhile because the view scrolls to a new current index.
        selection->setCurrentIndex(indexForRow(this, mSelectedRow), QItemSelectionModel::NoUpdate);
        d->view->setAutoScroll(autoScroll);
    }
}

void LMTableView::deselectRow(int32_t row)
{
    QModelIndex index = indexForRow(this, row);
    // The Rows flag widens the one cell to its whole row.
    if (index.isValid())
        d->view->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

void LMTableView::deselectAll(LMObject*)
{
    d->view->selectionModel()->clearSelection();
}

void LMTableView::selectAll(LMObject*)
{
    if (mMultiple)
        d->view->selectAll();
}

void LMTableView::setAllowsMultipleSelection(bool allows)
{
    mMultiple = allows;
    d->view->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void LMTableView::setRowHeight(float height)
{
    mRowHeight = std::max(1.0f, height);
    if (auto* table = dynamic_cast<QTableView*>(d->view)) {
        // Without this the header would raise small heights to the style's own minimum.
        table->verticalHeader()->setMinimumSectionSize(1);
        table->verticalHeader()->setDefaultSectionSize(static_cast<int>(std::ceil(mRowHeight)));
    }
    // An outline has no vertical header. Laying out again makes its tree ask sizeHint, which reads
    // the new height.
    d->view->doItemsLayout();
}

void LMTableView::setHeaderHidden(bool hidden)
{
    if (auto* table = dynamic_cast<QTableView*>(d->view))
        table->horizontalHeader()->setVisible(!hidden);
    else if (auto* tree = dynamic_cast<QTreeView*>(d->view))
        tree->setHeaderHidden(hidden);
}

void LMTableView::setUsesAlternatingRowBackgroundColors(bool uses)
{
    d->view->setAlternatingRowColors(uses);
}

LMRect LMTableView::rectOfRow(int32_t row) const
{
    QModelIndex index = indexForRow(this, row);
    if (!index.isValid())
        return LMZeroRect;
    // Qt answers in viewport coordinates, so the offset is added: a row at y -30 in a view
    // scrolled by 100 lies at y 70 in the table.
    QRect r = d->view->visualRect(index);
    QPointF offset = scrollOffset(d->view);
    int width = 0;
    // Adds up the columns' widths; a hidden column adds nothing.
    for (int c = 0; c < numberOfColumns(); ++c)
        width += d->view->visualRect(index.sibling(index.row(), c)).width();
    return LMMakeRect(0, static_cast<float>(r.y() + offset.y()), static_cast<float>(width), static_cast<float>(r.height()));
}

LMRect LMTableView::rectOfColumn(int32_t column) const
{
    QModelIndex index = indexForRow(this, 0, column);
    if (!index.isValid())
        return LMZeroRect;
    QRect r = d->view->visualRect(index);
    QPointF offset = scrollOffset(d->view);
    // The position and width come from the cell in row 0, while the height is worked out: 10 rows
    // of 18 give 180.
    return LMMakeRect(static_cast<float>(r.x() + offset.x()), 0, static_cast<float>(r.width()),
                      static_cast<float>(numberOfRows()) * mRowHeight);
}

LMRect LMTableView::frameOfCellAtColumn(int32_t column, int32_t row) const
{
    QModelIndex index = indexForRow(this, row, column);
    if (!index.isValid())
        return LMZeroRect;
    QRectF r = QRectF(d->view->visualRect(index)).translated(scrollOffset(d->view));
    return LMMakeRect(static_cast<float>(r.x()), static_cast<float>(r.y()), static_cast<float>(r.width()),
                      static_cast<float>(r.height()));
}

// Takes a point in the table's coordinates, as rectOfRow returns them, and moves it into the
// viewport for Qt. Beside the rows the index is invalid and the answer is -1.
int32_t LMTableView::rowAtPoint(LMPoint point) const
{
    QPointF offset = scrollOffset(d->view);
    QModelIndex index = d->view->indexAt(QPointF(point.x - offset.x(), point.y - offset.y()).toPoint());
    return rowOf(this, index);
}

int32_t LMTableView::columnAtPoint(LMPoint point) const
{
    QPointF offset = scrollOffset(d->view);
    QModelIndex index = d->view->indexAt(QPointF(point.x - offset.x(), point.y - offset.y()).toPoint());
    return index.isValid() ? index.column() : -1;
}

void LMTableView::scrollRowToVisible(int32_t row)
{
    QModelIndex index = indexForRow(this, row);
    if (index.isValid())
        d->view->scrollTo(index);
}

void LMTableView::editColumn(int32_t column, int32_t row, LMEvent*, bool select)
{
    QModelIndex index = indexForRow(this, row, column);
    if (!index.isValid())
        return;
    if (select)
        selectRow(row, false);
    // Opens the editor through the delegate's createEditor and updateEditorGeometry. Qt checks the
    // model's flags first, so a cell that may not be edited gets none.
    d->view->edit(index);
}

LMResponder::ActionHandler LMTableView::handlerForAction(LMSelector action)
{
    // Select All is offered only while several rows may be selected; otherwise the action passes
    // to the base class.
    if (action == &LMSelectAllAction && mMultiple)
        return [this](LMObject* sender) { selectAll(sender); };
    return LMControl::handlerForAction(action);
}

LMRef<LMObject> LMTableView::valueAt(LMTableColumn* column, int32_t row)
{
    // A row of -1 comes from rowOf for an index that is not visible, and the data source is never
    // asked about it.
    if (!mDataSource || row < 0)
        return nullptr;
    return mDataSource->objectValueForTableColumn(this, column, row);
}

void LMTableView::setValueAt(LMObject* value, LMTableColumn* column, int32_t row)
{
    if (mDataSource && row >= 0)
        mDataSource->setObjectValue(this, value, column, row);
}

void LMTableView::prepareCell(LMCell* cell, LMTableColumn* column, int32_t row)
{
    if (mDelegate)
        mDelegate->willDisplayCell(this, cell, column, row);
}

bool LMTableView::mayEdit(LMTableColumn* column, int32_t row)
{
    // Without a delegate each row may be edited, and maySelect treats selection the same way.
    return !mDelegate || mDelegate->shouldEditTableColumn(this, column, row);
}

bool LMTableView::maySelect(int32_t row)
{
    return !mDelegate || mDelegate->shouldSelectRow(this, row);
}

void LMTableView::postSelectionChange()
{
    auto notification = LMMake<LMNotification>(LMTableViewSelectionDidChangeNotification, LMRef<LMObject>(this), nullptr);
    // The delegate is told directly and first, then the observers at the notification centre.
    if (mDelegate)
        mDelegate->tableViewSelectionDidChange(notification.get());
    LMNotificationCenter::defaultCenter().postNotification(notification.get());
}

void LMTableView::selectionChanged()
{
    if (d->updatingSelection)
        return;
    d->updatingSelection = true;
    std::vector<int32_t> rows = selectedRows();
    if (!d->releaseSelecting) {
        // Qt has already selected the rows by now, so a refused one is taken out again. This
        // covers keys, Select All and selections made in code, not just the mouse. The flag set
        // above stops these deselections from coming back here, and the rows are read again to see
        // what is left.
        for (int32_t row : rows)
            if (!maySelect(row))
                deselectRow(row);
        rows = selectedRows();
    }
    d->updatingSelection = false;
    if (rows.empty())
        mSelectedRow = -1;
    else if (std::find(rows.begin(), rows.end(), mSelectedRow) == rows.end()) {
        // Keeps the earlier row while it is still selected; otherwise takes Qt's current row if
        // that is selected, and failing that the last one. With 5 gone and {2, 3, 8} left, a
        // current row of 3 gives 3 and a current row of 6 gives 8.
        QModelIndex current = d->view->selectionModel()->currentIndex();
        int32_t row = rowOf(this, current);
        mSelectedRow = std::find(rows.begin(), rows.end(), row) != rows.end() ? row : rows.back();
    }
    postSelectionChange();
}

// Outlines.

LMOutlineView::LMOutlineView(LMRect frame) : LMTableView(frame, makeTree()) {}

LMOutlineView::~LMOutlineView() = default;

void LMOutlineView::setOutlineDataSource(LMOutlineViewDataSource* dataSource)
{
    mOutlineSource = dataSource;
    reloadData();
}

void LMOutlineView::reloadData()
{
    QTreeView* tree = treeOf(this);
    // Keep what was expanded open.
    std::vector<LMObject*> expanded;
    // Gathered before the reset, which makes the indexes invalid. Only visible items are looked
    // at, so an open item inside a closed parent is not remembered.
    if (tree)
        for (const QModelIndex& index : visibleRows(tree, tree->model()))
            if (tree->isExpanded(index))
                expanded.push_back(static_cast<LMObject*>(index.internalPointer()));
    LMTableView::reloadData();
    if (!tree)
        return;
    // The list runs top to bottom, so a parent opens before its children, and opening it is what
    // makes them known to the model again. An item the data source no longer hands out is not
    // found and is passed over.
    for (LMObject* item : expanded)
        expandItem(item);
}

int32_t LMOutlineView::numberOfRows() const
{
    QTreeView* tree = treeOf(this);
    // Counts the visible items at all levels, whereas the model's rowCount for the root gives the
    // top level alone.
    return tree ? static_cast<int32_t>(visibleRows(tree, tree->model()).size()) : 0;
}

LMObject* LMOutlineView::itemAtRow(int32_t row) const
{
    QModelIndex index = indexForRow(this, row);
    return index.isValid() ? static_cast<LMObject*>(index.internalPointer()) : nullptr;
}

// Gives -1 for null and for an item inside a closed parent, which has no row.
int32_t LMOutlineView::rowForItem(const LMObject* item) const
{
    QTreeView* tree = treeOf(this);
    if (!tree || !item)
        return -1;
    std::vector<QModelIndex> rows = visibleRows(tree, tree->model());
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].internalPointer() == item)
            return static_cast<int32_t>(i);
    return -1;
}

// Answers from the model's notes, so null means either a top-level item or one Qt has not asked
// about since the last reload.
LMObject* LMOutlineView::parentForItem(const LMObject* item) const
{
    auto* model = static_cast<ItemModel*>(privateData()->model);
    const ItemModel::Node* node = model->nodeOf(item);
    return node ? node->parent : nullptr;
}

int32_t LMOutlineView::levelForItem(const LMObject* item) const
{
    if (!item)
        return -1;
    auto* model = static_cast<ItemModel*>(privateData()->model);
    int32_t level = 0;
    // Counts the steps up to the top level. For C inside B inside A, C's note leads to B (1) and
    // B's to A (2), and A has no parent, so C is at level 2. An item without a note gives 0, like
    // a top-level one.
    for (const ItemModel::Node* node = model->nodeOf(item); node && node->parent; node = model->nodeOf(node->parent))
        ++level;
    return level;
}

void LMOutlineView::expandItem(LMObject* item, bool expandChildren)
{
    QTreeView* tree = treeOf(this);
    auto* model = static_cast<ItemModel*>(privateData()->model);
    // Items can be opened once the model has handed them out; null or an unknown item is left
    // alone.
    QModelIndex index = model->indexForItem(item, 0);
    if (!tree || !index.isValid())
        return;
    if (expandChildren)
        tree->expandRecursively(index);
    else
        tree->expand(index);
}

void LMOutlineView::collapseItem(LMObject* item, bool)
{
    QTreeView* tree = treeOf(this);
    auto* model = static_cast<ItemModel*>(privateData()->model);
    QModelIndex index = model->indexForItem(item, 0);
    if (tree && index.isValid())
        tree->collapse(index);
}

bool LMOutlineView::isItemExpanded(const LMObject* item) const
{
    QTreeView* tree = treeOf(this);
    auto* model = static_cast<ItemModel*>(privateData()->model);
    QModelIndex index = model->indexForItem(const_cast<LMObject*>(item), 0);
    return tree && index.isValid() && tree->isExpanded(index);
}

LMTableColumn* LMOutlineView::outlineTableColumn() const
{
    QTreeView* tree = treeOf(this);
    const int32_t position = tree ? tree->treePosition() : 0;
    const auto& columns = tableColumns();
    // An outline without columns, or a tree position outside them, gives null.
    return position >= 0 && position < static_cast<int32_t>(columns.size()) ? columns[static_cast<size_t>(position)].get()
                                                                             : nullptr;
}

bool LMOutlineView::isExpandable(LMObject* item)
{
    return mOutlineSource && mOutlineSource->isItemExpandable(this, item);
}

void LMOutlineView::reloadItem(LMObject*, bool)
{
    // Reloads the whole outline whichever item is named; what was visibly open is opened again.
    reloadData();
}

// The model and the delegate speak in rows, while an outline's data source speaks in items; this
// and the methods after it turn the one into the other through itemAtRow.
LMRef<LMObject> LMOutlineView::valueAt(LMTableColumn* column, int32_t row)
{
    LMObject* item = itemAtRow(row);
    if (!mOutlineSource || !item)
        return nullptr;
    return mOutlineSource->objectValueForTableColumn(this, column, item);
}

void LMOutlineView::setValueAt(LMObject* value, LMTableColumn* column, int32_t row)
{
    LMObject* item = itemAtRow(row);
    if (mOutlineSource && item)
        mOutlineSource->setObjectValue(this, value, column, item);
}

void LMOutlineView::prepareCell(LMCell* cell, LMTableColumn* column, int32_t row)
{
    if (mOutlineDelegate)
        mOutlineDelegate->willDisplayCell(this, cell, column, itemAtRow(row));
}

bool LMOutlineView::mayEdit(LMTableColumn* column, int32_t row)
{
    return !mOutlineDelegate || mOutlineDelegate->shouldEditTableColumn(this, column, itemAtRow(row));
}

bool LMOutlineView::maySelect(int32_t row)
{
    return !mOutlineDelegate || mOutlineDelegate->shouldSelectItem(this, itemAtRow(row));
}

void LMOutlineView::postSelectionChange()
{
    const LMEvent* event = LMApplication::sharedApplication().currentEvent();
    // Put off only while the current event is a press or a drag. A change made during the release,
    // or by a key, goes out at once.
    if (mMouseHeld && event && (event->type() == LMLeftMouseDown || event->type() == LMLeftMouseDragged)) {
        mAnnouncementHeld = true;
        return;
    }
    // This announcement covers any earlier one still held, so setMouseHeld has nothing left to
    // send.
    mAnnouncementHeld = false;
    auto notification = LMMake<LMNotification>(LMOutlineViewSelectionDidChangeNotification, LMRef<LMObject>(this), nullptr);
    if (mOutlineDelegate)
        mOutlineDelegate->outlineViewSelectionDidChange(notification.get());
    LMNotificationCenter::defaultCenter().postNotification(notification.get());
}
