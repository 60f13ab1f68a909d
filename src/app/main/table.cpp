/*
 * Connects a list of items to a one-column QTableView whose cells are widgets rather than drawn
 * data. An update compares new records with the present items, announces the row changes through
 * the model, fills in missing cells and then restores the selection from the items. The model
 * reads the item list directly, so each change to that list has to sit between the matching begin
 * and end calls. Drags are assembled here from the delegate's writers, while drops are caught
 * before the view sees them and put to the same delegate.
 */
#include "app/main/table.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QMimeData>
#include <QTableView>
#include <algorithm>
#include <map>

#include "app/main/local_item.h"

namespace app::main {

// Holds no rows of its own: it reads the table's list at each call, so its count is right only if
// the begin and end calls frame every change. These are protected in Qt and are made public below
// for the table to call.
class KIVOQKATable::Model : public QAbstractTableModel {
 public:
  explicit Model(KIVOQKATable& table) : table_(table) {}
  // The list is flat: asked about the children of a row, it answers none.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_.items_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
  // Empty because the cells are widgets set by fillRows(); text returned here would be painted
  // beneath them.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  // A row that may not be selected stays enabled, so its cell still works, but it can be neither
  // selected nor dragged. Without a callback every row is selectable.
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    bool selectable = table_.shouldSelectRow ? table_.shouldSelectRow(index.row()) : true;
    return selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::ItemIsEnabled;
  }
  // A drag of rows offers copy alone: a move would have the view remove
  // the rows itself, which only the daemon does.
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  QStringList mimeTypes() const override {
    return {QStringLiteral("text/plain"), QStringLiteral("text/uri-list"), QString::fromLatin1(kEventStoreIDType)};
  }
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    std::vector<int> rows;
    for (const QModelIndex& index : indexes) rows.push_back(index.row());
    return table_.draggingPasteboard(std::move(rows));
  }
  using QAbstractTableModel::beginInsertRows;
  using QAbstractTableModel::beginRemoveRows;
  using QAbstractTableModel::beginResetModel;
  using QAbstractTableModel::endInsertRows;
  using QAbstractTableModel::endRemoveRows;
  using QAbstractTableModel::endResetModel;

 private:
  KIVOQKATable& table_;
};

// The list's drops, asked of the drag delegate for the list as a whole
// (there is no row to drop on): the view's own handling never sees them.
class KIVOQKATable::DropFilter : public QObject {
 public:
  DropFilter(KIVOQKATable& table, QObject* parent) : QObject(parent), table_(table) {}

 protected:
  // Returning true keeps the event from the view, which would otherwise look for a row to drop on.
  // Events other than drags and drops pass through.
  bool eventFilter(QObject*, QEvent* event) override {
    KIVOQKATableViewDragDelegate* delegate = table_.dragDelegate_;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        Qt::DropAction operation = validate(delegate, *drag);
        if (operation == Qt::IgnoreAction) {
          drag->ignore();
        } else {
          drag->setDropAction(operation);
          drag->accept();
        }
        return true;
      }
      case QEvent::DragLeave:
        return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The drop is validated again rather than trusting the last move. An ignored result ends
        // the condition early, which also means acceptDrop() is not reached with a null delegate.
        Qt::DropAction operation = validate(delegate, *drop);
        if (operation != Qt::IgnoreAction && drop->mimeData() != nullptr && delegate->acceptDrop(*drop->mimeData())) {
          drop->setDropAction(operation);
          drop->accept();
        } else {
          drop->ignore();
        }
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static Qt::DropAction validate(KIVOQKATableViewDragDelegate* delegate, const QDropEvent& event) {
    if (delegate == nullptr || event.mimeData() == nullptr) return Qt::IgnoreAction;
    // For a drag from another application the source is null, so the delegate can tell the list's
    // own drags from others.
    return delegate->validateDrop(*event.mimeData(), event.source(), event.possibleActions());
  }
  KIVOQKATable& table_;
};

KIVOQKATable::KIVOQKATable(QTableView* view, KIVOQKATableViewDragDelegate* dragDelegate)
    : view_(view), dragDelegate_(dragDelegate), model_(new Model(*this)) {
  // The table owns the model; setting a model on a view does not hand it over.
  model_->setParent(this);
  view->setModel(model_);
  view->setDragEnabled(true);
  view->setDragDropMode(QAbstractItemView::DragDrop);
  view->setDefaultDropAction(Qt::CopyAction);
  view->setAcceptDrops(true);
  view->viewport()->setAcceptDrops(true);
  // Qt delivers a view's drag and drop events to its viewport, so a filter on the view itself
  // would miss them.
  view->viewport()->installEventFilter(new DropFilter(*this, this));
}

// Returns null when there is nothing to drag, and the view then starts no drag. Otherwise the
// caller owns the result. Rows are sorted and made unique first, so {3,1,3} is written as rows 1
// and 3, from top to bottom.
QMimeData* KIVOQKATable::draggingPasteboard(std::vector<int> rows) {
  if (dragDelegate_ == nullptr) return nullptr;
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<KIVOQKALocalItem*> writers;
  std::vector<std::string> types;
  for (int row : rows) {
    KIVOQKALocalItem* writer = dragDelegate_->pasteboardWriterForRow(row);
    if (writer == nullptr) continue;
    writers.push_back(writer);
    // Collects the types of all rows, each once and in the order first met: a row with A and B
    // followed by one with B and C gives A, B, C. Each type is then written for all the writers
    // together.
    for (const std::string& type : writer->writableTypes())
      if (std::ranges::find(types, type) == types.end()) types.push_back(type);
  }
  if (writers.empty()) return nullptr;
  auto* data = new QMimeData();
  for (const std::string& type : types)
    // The delete forms stay off the drag: no drag here ends in a deletion
    // (X11 drags have no trash to tell from a folder).
    if (type != kDeleteFormType) writeItemsToPasteboard(*data, type, writers);
  // Called once the data is filled, so the delegate finds the items already in it.
  dragDelegate_->draggingSessionWillBegin(*data);
  return data;
}

// The view has to let go of the model here: the item list goes before the base class deletes the
// model, which would leave the view a model reading a list that no longer exists.
KIVOQKATable::~KIVOQKATable() {
  if (view_) view_->setModel(nullptr);
}

void KIVOQKATable::updateItemsWithItems(const local::Array& items, local::KIVOQKLSession* session,
                                        const Provider& provider) {
  // A counter rather than a flag, so nested updates stay marked until the outermost one ends. It
  // covers the selection change below as well.
  ++updating_;
  app::window::KIVOQKAItemDifferences differences(items_, items, provider, session);
  const std::vector<Item>& next = differences.items();
  // The kept rows in their old and their new order: the same order allows
  // removing and inserting rows (cells stay with their rows); a move is a
  // reset (every cell made again).
  std::vector<app::window::KIVOQKAItem*> keptBefore, keptAfter;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!differences.removedIndexes().contains(i)) keptBefore.push_back(items_[i].get());
  for (size_t i = 0; i < next.size(); ++i)
    if (!differences.addedIndexes().contains(i)) keptAfter.push_back(next[i].get());
  // Compares the item objects by address, in order. Additions and removals alone leave the two
  // lists equal; any change of place among the kept items makes them differ.
  if (keptBefore == keptAfter) {
    const auto& removed = differences.removedIndexes();
    // From the last row to the first, so the indexes still to come stay right. Removing 1 and 3
    // from A, B, C, D takes D, then B, and leaves A, C.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      int row = static_cast<int>(*it);
      model_->beginRemoveRows(QModelIndex(), row, row);
      items_.erase(items_.begin() + row);
      model_->endRemoveRows();
    }
    // These are places in the new list, so they are filled in ascending order once the removals
    // are done. With A, C left and 0 and 3 added, X goes to 0 and gives X, A, C; then Y goes to 3.
    for (size_t at : differences.addedIndexes()) {
      int row = static_cast<int>(at);
      model_->beginInsertRows(QModelIndex(), row, row);
      items_.insert(items_.begin() + row, next[at]);
      model_->endInsertRows();
    }
  } else {
    model_->beginResetModel();
    items_ = next;
    model_->endResetModel();
  }
  // Runs before the selection is set, so cells exist by the time a selection change is reported.
  fillRows();
  if (view_) {
    // The items decide the selection, not what the view had before. It is gathered first and
    // applied in one call that replaces the old one, so listeners do not see it build up row by
    // row.
    QItemSelection selection;
    for (size_t row = 0; row < items_.size(); ++row)
      if (items_[row]->selected()) {
        QModelIndex index = model_->index(static_cast<int>(row), 0);
        selection.select(index, index);
      }
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  --updating_;
}

void KIVOQKATable::removeItems() {
  ++updating_;
  // The last row passed is inclusive: three items give 0 to 2. An empty list would give 0 to -1,
  // which is no valid range.
  if (!items_.empty()) {
    model_->beginRemoveRows(QModelIndex(), 0, static_cast<int>(items_.size()) - 1);
    items_.clear();
    model_->endRemoveRows();
  }
  --updating_;
}

// Makes cells just for rows without one, so kept rows keep their widgets and the state in them;
// after a reset every row needs a new one. The view owns a cell once it is set. A height of 0 or
// less leaves the row at its present height.
void KIVOQKATable::fillRows() {
  if (!view_) return;
  for (int row = 0; row < static_cast<int>(items_.size()); ++row) {
    QModelIndex index = model_->index(row, 0);
    QWidget* cell = view_->indexWidget(index);
    if (cell == nullptr && viewForRow) {
      cell = viewForRow(row);
      if (cell != nullptr) view_->setIndexWidget(index, cell);
    }
    int height = heightOfRow ? heightOfRow(row, cell) : 0;
    if (height > 0) view_->verticalHeader()->resizeSection(row, height);
  }
}

// The selection model gives rows in no promised order, so they are sorted to return the items from
// top to bottom.
std::vector<KIVOQKATable::Item> KIVOQKATable::selectedItems() const {
  std::vector<Item> out;
  if (!view_) return out;
  std::vector<int> rows;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  for (int row : rows)
    if (Item item = itemForTableRow(row)) out.push_back(std::move(item));
  return out;
}

// Any row outside the list, such as the -1 of an invalid index, gives null instead of an item.
KIVOQKATable::Item KIVOQKATable::itemForTableRow(int row) const {
  if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(row)];
}

}  // namespace app::main
