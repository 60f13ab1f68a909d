// The main window's list (KIVOQKATable): a table view of one column over a
// model of the items, kept in step with each new items view by the items'
// differences (rows removed and inserted where the kept rows keep their
// order, a reset where they moved), each row's cell an index widget made by
// the table's delegate, and the selection the daemon reports restored.
//
//   app::main::KIVOQKATable table(view);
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

namespace app::main {

class KIVOQKATable : public QObject {
 public:
  using Provider = app::window::KIVOQKAItemDifferences::Provider;
  using Item = std::shared_ptr<app::window::KIVOQKAItem>;

  // newWithTable:  the view takes the table's model.
  explicit KIVOQKATable(QTableView* view);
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
  void fillRows();

  QPointer<QTableView> view_;
  Model* model_;
  std::vector<Item> items_;
  int updating_ = 0;
};

}  // namespace app::main
