#include "app/window/item.h"

#include <QAction>
#include <map>
#include <stdexcept>

#include "app/window/utilities.h"
#include "base/reflect/equal.h"

namespace app::window {

using local::KIVOQKLEncoding;

KIVOQKAItem::KIVOQKAItem(KIVOQKAItemDelegate* delegate, std::string relativePath)
    : delegate_(delegate), relativePath_(std::move(relativePath)) {}

KIVOQKAItem::~KIVOQKAItem() = default;

std::optional<std::string> KIVOQKAItem::identifierForUnderlyingItem(const local::Dictionary& dictionary) {
  return KIVOQKLEncoding::stringFromDictionary(dictionary, "id", std::nullopt);
}

bool KIVOQKAItem::isEqualToUnderlyingItem(const local::Dictionary& dictionary) const {
  return base::reflect::DeepEqual(base::reflect::Any(underlyingItem_), base::reflect::Any(dictionary));
}

bool KIVOQKAItem::updateIfNeededWithUnderlyingItem(const local::Dictionary& dictionary,
                                                   local::KIVOQKLSession* session) {
  if (isEqualToUnderlyingItem(dictionary)) return false;
  underlyingItem_ = dictionary;
  updateWithSession(session);
  return true;
}

void KIVOQKAItem::updateWithSession(local::KIVOQKLSession*) {
  identifier_ = identifierForUnderlyingItem(underlyingItem_);
  type_ = KIVOQKLEncoding::stringFromDictionary(underlyingItem_, "type", "").value_or("");
  selected_ = KIVOQKLEncoding::boolFromDictionary(underlyingItem_, "selected", false);
  if (!menu_) menu_ = std::make_unique<KIVOQKADynamicMenu>();
  static const base::reflect::Any none;
  auto entries = underlyingItem_.find("menu");
  menu_->setMenu(entries != underlyingItem_.end() ? entries->second : none, delegate_,
                 [this](QAction& chosen) { performContextMenuItem(chosen); });
}

void KIVOQKAItem::performContextMenuItem(const QAction& sender) {
  std::optional<std::string> identifier = userInterfaceItemIdentifier(&sender);
  if (!identifier || delegate_ == nullptr) return;
  delegate_->sendForm(std::make_shared<KIVOQKAForm>(this, menu_ ? menu_->formWithIdentifier(identifier) : nullptr,
                                                    std::nullopt, identifier, relativePath_));
}

QWidget* KIVOQKAItem::viewForColumn(const std::string&, int, QWidget*) {
  throw std::logic_error("You must override viewForColumn in a subclass");
}

void KIVOQKAItem::imageWithRelativePath(const std::string& relativePath, local::Size size,
                                        std::function<void(std::optional<local::Image>)> completion) {
  if (delegate_ == nullptr) return completion(std::nullopt);
  delegate_->imageWithRelativePath(relativePath, size, std::move(completion));
}

KIVOQKAItemDifferences::KIVOQKAItemDifferences(const std::vector<std::shared_ptr<KIVOQKAItem>>& items,
                                               const local::Array& dictionaries, const Provider& provider,
                                               local::KIVOQKLSession* session) {
  // By identifier, the later of repeated ones winning.
  std::map<std::string, std::shared_ptr<KIVOQKAItem>> known;
  std::map<std::string, size_t> positions;
  for (size_t j = 0; j < items.size(); ++j) {
    const std::optional<std::string>& identifier = items[j]->identifier();
    if (!identifier) continue;
    known[*identifier] = items[j];
    positions[*identifier] = j;
  }
  static const local::Dictionary empty;
  for (size_t k = 0; k < dictionaries.size(); ++k) {
    const local::Dictionary* d = dictionaries[k].As<local::Dictionary>();
    const local::Dictionary& dictionary = d != nullptr ? *d : empty;
    std::optional<std::string> identifier = KIVOQKAItem::identifierForUnderlyingItem(dictionary);
    auto it = identifier ? known.find(*identifier) : known.end();
    if (it != known.end()) {
      if (it->second->updateIfNeededWithUnderlyingItem(dictionary, session)) changed_.insert(k);
      positions.erase(*identifier);
      items_.push_back(it->second);
      continue;
    }
    std::shared_ptr<KIVOQKAItem> made = provider();
    added_.insert(k);
    // A new item is always built, even from a dictionary equal to its
    // empty start.
    if (!made->updateIfNeededWithUnderlyingItem(dictionary, session)) made->updateWithSession(session);
    items_.push_back(std::move(made));
  }
  for (const auto& [identifier, j] : positions) removed_.insert(j);
}

}  // namespace app::window
