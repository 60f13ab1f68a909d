// The main window's list (KIVOQKATable): a table view of one column over a
// model of the items, kept in step with each new items view by the items'
// differences (rows removed and inserted where the kept rows keep their
// order, a reset where they moved), each row's cell an index widget made by
// the table's delegate, and the selection the daemon reports restored. Its
// drags and drops are its drag delegate's to decide: a drag of the
// selected rows carries what their writers write (the view's own drag,
// offering copy), and drops on the list are asked for as a whole.
//
//   app::main::KIVOQKATable table(view, &dragDelegate);
//   table.viewForRow = [&](int row) { return controllerCellFor(row); };
//   table.updateItemsWithItems(items, session, [&] { return newRow(); });
//
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/window/item.h"

#include <QTableView>

class QMimeData;

namespace app::main {

class KIVOQKALocalItem;

// KIVOQKATableViewDragDelegate: the table's drag and drop questions. The
// answers without a delegate: no writer, nothing at a drag's start, no
// operation, no drop.
class KIVOQKATableViewDragDelegate {
 public:
  virtual ~KIVOQKATableViewDragDelegate() = default;
  // tableView:pasteboardWriterForRow:  none: the row does not drag.
  virtual KIVOQKALocalItem* pasteboardWriterForRow(int row) = 0;
  // tableView:draggingSession:willBeginAtPoint:forRowIndexes:  data is
  // the dragging pasteboard, filled by the rows' writers.
  virtual void draggingSessionWillBegin(QMimeData& data) = 0;
  // tableView:validateDrop:...  the operation for a drop on the list;
  // source is the widget the drag comes from (null from another
  // application), possible what the drag's source offers.
  virtual Qt::DropAction validateDrop(const QMimeData& data, QObject* source, Qt::DropActions possible) = 0;
  // tableView:acceptDrop:...  whether the drop was taken.
  virtual bool acceptDrop(const QMimeData& data) = 0;
};

class KIVOQKATable : public QObject {
 public:
  using Provider = app::window::KIVOQKAItemDifferences::Provider;
  using Item = std::shared_ptr<app::window::KIVOQKAItem>;

  // newWithTable:dragDelegate:  the view takes the table's model; the
  // delegate (not owned, may be null) answers its drags and drops.
  explicit KIVOQKATable(QTableView* view, KIVOQKATableViewDragDelegate* dragDelegate = nullptr);
  ~KIVOQKATable() override;

  // updateItemsWithItems:session:provider:
  void updateItemsWithItems(const local::Array& items, local::KIVOQKLSession* session, const Provider& provider);
  // removeItems
  void removeItems();
  const std::vector<Item>& items() const { return items_; }
  // The items of the selected rows, in row order.
  std::vector<Item> selectedItems() const;
  // itemForTableRow:  none for a row out of range.
  Item itemForTableRow(int row) const;
  QTableView* view() const { return view_.data(); }
  KIVOQKATableViewDragDelegate* dragDelegate() const { return dragDelegate_; }
  // The dragging pasteboard of these rows as a drag of them starts (the
  // view's drag asks for it): what their writers write, in row order, then
  // what the delegate adds at the drag's start; null when no row has a
  // writer.
  QMimeData* draggingPasteboard(std::vector<int> rows);
  // Whether the table itself is changing rows or the selection (the
  // selection changes then are not the user's).
  bool updating() const { return updating_ > 0; }

  // The delegate's part: a row's cell (tableView:viewForTableColumn:row:),
  // its height (tableView:heightOfRow:) and whether it may be selected.
  std::function<QWidget*(int row)> viewForRow;
  std::function<int(int row, QWidget* view)> heightOfRow;
  std::function<bool(int row)> shouldSelectRow;

 private:
  class Model;
  class DropFilter;
  void fillRows();

  QPointer<QTableView> view_;
  KIVOQKATableViewDragDelegate* dragDelegate_;
  Model* model_;
  std::vector<Item> items_;
  int updating_ = 0;
};

}  // namespace app::main
