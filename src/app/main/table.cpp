#include "app/main/table.h"

#include <QHeaderView>
#include <QItemSelection>
#include <QTableView>
#include <map>

namespace app::main {

class KIVOQKATable::Model : public QAbstractTableModel {
 public:
  explicit Model(KIVOQKATable& table) : table_(table) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(table_.items_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
  QVariant data(const QModelIndex&, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    bool selectable = table_.shouldSelectRow ? table_.shouldSelectRow(index.row()) : true;
    return selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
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

KIVOQKATable::KIVOQKATable(QTableView* view) : view_(view), model_(new Model(*this)) {
  model_->setParent(this);
  view->setModel(model_);
}

KIVOQKATable::~KIVOQKATable() {
  if (view_) view_->setModel(nullptr);
}

void KIVOQKATable::updateItemsWithItems(const local::Array& items, local::KIVOQKLSession* session,
                                        const Provider& provider) {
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
  if (keptBefore == keptAfter) {
    const auto& removed = differences.removedIndexes();
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      int row = static_cast<int>(*it);
      model_->beginRemoveRows(QModelIndex(), row, row);
      items_.erase(items_.begin() + row);
      model_->endRemoveRows();
    }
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
  fillRows();
  if (view_) {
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
  if (!items_.empty()) {
    model_->beginRemoveRows(QModelIndex(), 0, static_cast<int>(items_.size()) - 1);
    items_.clear();
    model_->endRemoveRows();
  }
  --updating_;
}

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

KIVOQKATable::Item KIVOQKATable::itemForTableRow(int row) const {
  if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(row)];
}

}  // namespace app::main
