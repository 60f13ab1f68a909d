// The rows of an item list (KIVOQKAItem: the main window's items, an
// editor's items) and their reconciliation with a freshly fetched list
// (KIVOQKAItemDifferences), which keeps the objects whose "id" survives.
//
//   KIVOQKAItemDifferences next(shown, dictionaries, [&] { return std::make_shared<Row>(&controller, path); },
//                               session);
//   shown = next.items();
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/window/dynamic_menu.h"
#include "app/window/form.h"
#include "local/encoding.h"

class QWidget;

namespace local {
class KIVOQKLSession;
}

namespace app::window {

// Sends an item's forms and supplies its pictures.
class KIVOQKAItemDelegate : public KIVOQKAFormSender, public local::KIVOLEncodingImageProvider {};

class KIVOQKAItem : public QObject {
 public:
  // initWithDelegate:relativePath:  an empty item; delegate (may be null)
  // outlives it.
  KIVOQKAItem(KIVOQKAItemDelegate* delegate, std::string relativePath);
  ~KIVOQKAItem() override;

  // +identifierForUnderlyingItem:  its "id", or none.
  static std::optional<std::string> identifierForUnderlyingItem(const local::Dictionary& dictionary);

  KIVOQKAItemDelegate* delegate() const { return delegate_; }
  const std::string& relativePath() const { return relativePath_; }
  const local::Dictionary& underlyingItem() const { return underlyingItem_; }
  const std::optional<std::string>& identifier() const { return identifier_; }
  const std::string& type() const { return type_; }
  bool selected() const { return selected_; }
  // The context menu, from the dictionary's "menu" (null before the first
  // update).
  KIVOQKADynamicMenu* menu() const { return menu_.get(); }

  // isEqualToUnderlyingItem:  deep equality with the dictionary it was
  // last built from.
  bool isEqualToUnderlyingItem(const local::Dictionary& dictionary) const;
  // updateIfNeededWithUnderlyingItem:session:  rebuilds from a dictionary
  // that differs; whether it did.
  bool updateIfNeededWithUnderlyingItem(const local::Dictionary& dictionary, local::KIVOQKLSession* session);
  // updateWithSession:  the fields and the context menu from the
  // dictionary; subclasses extend it.
  virtual void updateWithSession(local::KIVOQKLSession* session);
  // performContextMenuItem:  sends the form of the context menu's entry the
  // chosen action names (its object name), identified by it, through the
  // delegate.
  void performContextMenuItem(const QAction& sender);
  // tableView:viewForTableColumn:row:owner:  the row's view; subclasses
  // make it. The base throws std::logic_error ("You must override ...").
  virtual QWidget* viewForColumn(const std::string& column, int row, QWidget* owner);
  // imageWithRelativePath:size:completionHandler:  the delegate's; without
  // one, no image at once.
  void imageWithRelativePath(const std::string& relativePath, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion);

  // Two items are equal when their identifiers are.
  friend bool operator==(const KIVOQKAItem& a, const KIVOQKAItem& b) { return a.identifier_ == b.identifier_; }

 private:
  KIVOQKAItemDelegate* delegate_;
  std::string relativePath_;
  local::Dictionary underlyingItem_;
  std::optional<std::string> identifier_;
  std::string type_;
  bool selected_ = false;
  std::unique_ptr<KIVOQKADynamicMenu> menu_;
};

class KIVOQKAItemDifferences {
 public:
  using Provider = std::function<std::shared_ptr<KIVOQKAItem>()>;
  // initWithItems:dictionaries:provider:session:  one item per dictionary
  // in the new order: the shown item with its "id" (updated), else a new
  // one from provider. Moves are not reported; an id shown twice keeps
  // only its later item.
  KIVOQKAItemDifferences(const std::vector<std::shared_ptr<KIVOQKAItem>>& items, const local::Array& dictionaries,
                         const Provider& provider, local::KIVOQKLSession* session);

  const std::vector<std::shared_ptr<KIVOQKAItem>>& items() const { return items_; }
  // Positions in items() of new items.
  const std::set<size_t>& addedIndexes() const { return added_; }
  // Positions in the shown list of items whose id is gone.
  const std::set<size_t>& removedIndexes() const { return removed_; }
  // Positions in items() of kept items whose dictionary changed.
  const std::set<size_t>& changedIndexes() const { return changed_; }

 private:
  std::vector<std::shared_ptr<KIVOQKAItem>> items_;
  std::set<size_t> added_, removed_, changed_;
};

}  // namespace app::window
