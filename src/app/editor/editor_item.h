// The model of one control of an editor window (KIVOQKAEditorItem), read
// from one item of the daemon's editor view, with its groups
// (KIVOQKAEditorGroup: how it takes part in a framed visual group) and its
// margins (KIVOQKAEditorMargin: a label or a small button beside the
// control). The item is the only place where a user change becomes a
// request: every change, click or menu choice ends in one "editor submit"
// form carrying the item's "name" and "value".
//
//   auto item = std::make_shared<KIVOQKAEditorItem>(&editorController, "editor");
//   item->updateIfNeededWithUnderlyingItem(dictionary, session);
//   item->setValue("Backup");      // the user typed: one form goes
//
// Main thread only.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/item.h"
#include "local/encoding.h"

class QAction;
class QMenu;

namespace app::editor {

class KIVOQKAEditorItemView;

enum class KIVOQKAEditorItemStyle {
  kLabel,
  kDefaultValue,
  kError,
  kHeading1,
  kHeading2,
  kHeading3,
  kHeading4,
  kHeading5,
  kLeading,
  kBody,
  kFootnote,
};

class KIVOQKAEditorGroup {
 public:
  enum class Type { kOpen, kExtend, kClose, kAll };
  enum class Size { kNone, kSmall, kNormal, kLarge };

  // +newWithDictionary:
  static KIVOQKAEditorGroup fromDictionary(const local::Dictionary* dictionary);
  // The enumerated reads: unknown or absent texts give extend, none and no
  // colour. Colours come from the application's palette.
  static Type typeFromDictionary(local::DictionaryArgument dictionary, std::string_view key);
  static Size sizeFromDictionary(local::DictionaryArgument dictionary, std::string_view key);
  static std::optional<QColor> colourFromDictionary(local::DictionaryArgument dictionary, std::string_view key);

  // isEqualToGroup:  the identifier takes no part.
  friend bool operator==(const KIVOQKAEditorGroup& a, const KIVOQKAEditorGroup& b) {
    return a.type == b.type && a.inset == b.inset && a.strokeWidth == b.strokeWidth &&
           a.strokeRadius == b.strokeRadius && a.strokeColour == b.strokeColour && a.fillColour == b.fillColour;
  }

  std::optional<std::string> identifier;
  Type type = Type::kExtend;
  Size inset = Size::kNone, strokeWidth = Size::kNone, strokeRadius = Size::kNone;
  std::optional<QColor> strokeColour, fillColour;
};

class KIVOQKAEditorMargin {
 public:
  // updateWithSessionMargin:  all six fields; none gives the defaults.
  void updateWithSessionMargin(const local::Dictionary* margin);

  bool visible = false, bold = false, subdue = false;
  std::string text, tooltip;
  std::optional<local::Dictionary> form;
};

class KIVOQKAEditorItem : public app::window::KIVOQKAItem, public local::KIVOLEncodingImageProvider {
  Q_OBJECT

 public:
  // initWithDelegate:relativePath:
  KIVOQKAEditorItem(app::window::KIVOQKAItemDelegate* delegate, std::string relativePath);
  ~KIVOQKAEditorItem() override;

  // +itemStyleFromDictionary:key:
  static KIVOQKAEditorItemStyle itemStyleFromDictionary(local::DictionaryArgument dictionary, std::string_view key);

  void updateWithSession(local::KIVOQKLSession* session) override;

  // viewController:  a new view for the item's type (with the item as its
  // represented object), or null for an unknown type.
  KIVOQKAEditorItemView* viewController();

  // perform:  the item's editor submit form; a menu item sender (a pop-up
  // or button-bar choice) sends the form that menu item carries.
  void perform(QObject* sender);
  void performLeading();
  void performTrailing();

  // The user's changes: each one not made while a record is applied sends
  // the editor submit form once.
  void setValue(std::optional<std::string> value);
  void setChecked(bool checked);

  KIVOQKAEditorItemStyle style() const { return style_; }
  const std::vector<KIVOQKAEditorGroup>& group() const { return group_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& value() const { return value_; }
  const std::optional<std::string>& format() const { return format_; }
  const std::optional<std::string>& min() const { return min_; }
  const std::optional<std::string>& max() const { return max_; }
  bool checked() const { return checked_; }
  const std::optional<std::string>& text() const { return text_; }
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  const std::optional<std::string>& tooltip() const { return tooltip_; }
  const std::optional<std::string>& units() const { return units_; }
  const std::optional<std::vector<std::string>>& suggestions() const { return suggestions_; }
  const std::optional<std::vector<std::string>>& accept() const { return accept_; }
  const std::optional<bool>& directories() const { return directories_; }
  // The menus (null for none), replaced by each update.
  QMenu* popUp() const { return popUp_.get(); }
  QMenu* buttonBar() const { return buttonBar_.get(); }
  const std::optional<local::Dictionary>& submit() const { return submit_; }
  const KIVOQKAEditorMargin& leading() const { return leading_; }
  const KIVOQKAEditorMargin& trailing() const { return trailing_; }
  bool updatingObserved() const { return updatingObserved_; }

  // The image provider of the item's menus: the delegate's.
  void imageWithRelativePath(const std::string& relativePath, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion) override;

 signals:
  // A record was applied: every field may have changed.
  void didUpdate();
  void groupChanged();

 private:
  std::unique_ptr<QMenu> menuFrom(const char* key, bool titleItem);
  void send(const local::Dictionary* form, std::optional<local::Array> inputs);

  KIVOQKAEditorItemStyle style_ = KIVOQKAEditorItemStyle::kLabel;
  std::vector<KIVOQKAEditorGroup> group_;
  std::optional<std::string> name_, value_, format_, min_, max_, text_, placeholder_, tooltip_, units_;
  bool checked_ = false;
  std::optional<std::vector<std::string>> suggestions_, accept_;
  std::optional<bool> directories_;
  std::unique_ptr<QMenu> popUp_, buttonBar_;
  std::optional<local::Dictionary> submit_;
  KIVOQKAEditorMargin leading_, trailing_;
  bool updatingObserved_ = false;
};

}  // namespace app::editor
