// The rows of the main window's list (KIVOQKALocalItem): one item of the
// daemon's items view, or one the controller makes while no daemon answers,
// with what its cells show and the forms its row sends. And the four cells
// that draw them, each following its item through the item's `changed`
// signal: KIVOQKALocalItemView (check box, picture, name, detail, prompt
// button), KIVOQKALocalItemGroupView (a heading), KIVOQKALocalItemPromptView
// (a centred prompt with its button and a help button) and
// KIVOQKALocalItemLogView (an indented log line).
//
//   auto item = std::make_shared<app::main::KIVOQKALocalItem>(&delegate, "");
//   item->updateIfNeededWithUnderlyingItem(dictionary, session);
//   QWidget* cell = item->viewForColumn("item", row, table);
//
// Main thread only.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/window/item.h"
#include "local/image.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QToolButton;

namespace app::main {

// The types the rows write to a drag or the clipboard.
inline constexpr char kEventStoreIDType[] = "application/x-kivo.tarnwick.standard.eventstore.id";
inline constexpr char kDeleteFormType[] = "application/x-kivo.tarnwick.standard.form.delete";

// A row's delegate that can also send a form to the daemon as it is, past
// the controller's own handling of forms: the "copy" form of a row's
// schedule file, whose answer must bring the exported bytes back (the
// controller performs every "copy" form itself, as a copy to the
// clipboard).
class KIVOQKALocalItemDelegate : public app::window::KIVOQKAItemDelegate {
 public:
  virtual void submitForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion) = 0;
};

// A new temporary folder for a file handed to the clipboard or a drag;
// removePasteboardFolders removes every one made so far (when the
// application ends).
std::optional<std::string> pasteboardFolder();
void removePasteboardFolders();
// Writes the bytes whole or not at all (a temporary file renamed into
// place); whether they were written.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

class KIVOQKALocalItem;
// writeToPasteboard:type:fromItems:  every item that offers the type writes
// its value, in item order: the texts one per line, the files' URLs one
// after the other, the identifiers one per line.
void writeItemsToPasteboard(QMimeData& data, const std::string& type, const std::vector<KIVOQKALocalItem*>& items);

class KIVOQKALocalItem : public app::window::KIVOQKAItem {
  Q_OBJECT

 public:
  KIVOQKALocalItem(app::window::KIVOQKAItemDelegate* delegate, std::string relativePath);

  // updateWithSession:  every property from the dictionary; then changed.
  void updateWithSession(local::KIVOQKLSession* session) override;
  // tableView:viewForTableColumn:row:owner:  a new cell for the type.
  QWidget* viewForColumn(const std::string& column, int row, QWidget* owner) override;

  bool selectable() const { return selectable_; }
  bool enabled() const { return enabled_; }
  const QString& name() const { return name_; }
  const QString& detail() const { return detail_; }
  const QString& tooltip() const { return tooltip_; }
  const std::optional<local::Image>& image() const { return image_; }
  const std::string& promptShortcut() const { return promptShortcut_; }
  const QColor& textColor() const { return textColor_; }
  bool isGroup() const { return isGroup_; }
  bool hideEnabled() const { return hideEnabled_; }
  bool canToggleEnabled() const { return canToggleEnabled_; }
  bool canSetName() const { return canSetName_; }
  // The "form" and "prompt" dictionaries (null when absent).
  const local::Dictionary* form() const;
  const local::Dictionary* prompt() const;

  // The user's actions.
  void actionToggleEnabled();
  void actionSetName(const QString& name);
  void actionPrompt();
  void actionHelp();
  void perform();

  // writableTypesForPasteboard:  nothing unless selectable; then plain
  // text, file URLs when the context menu has "copy", the identifier, the
  // delete form when the context menu has "delete".
  std::vector<std::string> writableTypes() const;
  // pasteboardPropertyListForType: written into data (file URLs: the "copy"
  // form's answer saved as NAME.qk-schedule in a new temporary folder,
  // waited for; a "/" of the name is written "-", so that the file stays
  // in its folder).
  void writeType(const std::string& type, QMimeData& data);
  // The plain text: "- [X] NAME\n\tDETAIL" (a space for a disabled item).
  QString plainText() const;

 signals:
  void changed();

 private:
  void send(const local::Dictionary* form, std::optional<local::Array> inputs, std::optional<std::string> identifier);
  void loadImage(local::KIVOQKLSession* session);

  bool selectable_ = false, enabled_ = false;
  QString name_, detail_, tooltip_;
  std::optional<local::Image> image_;
  std::string promptShortcut_;
  QColor textColor_;
  bool isGroup_ = false, hideEnabled_ = true, canToggleEnabled_ = false, canSetName_ = false;
};

// The key a prompt's shortcut stands for, as a button's
// (KIVOQKLEncoding::keySequence): "\r" is Return, a letter Ctrl + it, ""
// none.
QKeySequence promptKeySequence(const std::string& shortcut);

// The base of the four cells: the item they show (their object value).
class KIVOQKALocalItemCell : public QWidget {
 public:
  explicit KIVOQKALocalItemCell(QWidget* parent = nullptr) : QWidget(parent) {}
  KIVOQKALocalItem* objectValue() const { return item_.data(); }
  // setObjectValue:  follows the item from now on (null: shows "-").
  void setObjectValue(KIVOQKALocalItem* item);

 protected:
  virtual void refresh() = 0;
  QPointer<KIVOQKALocalItem> item_;
  QMetaObject::Connection following_;
};

class KIVOQKALocalItemView : public KIVOQKALocalItemCell {
 public:
  explicit KIVOQKALocalItemView(QWidget* parent = nullptr);
  QCheckBox* enabled() const { return enabled_; }
  QLabel* image() const { return image_; }
  QLineEdit* name() const { return name_; }
  QLabel* detail() const { return detail_; }
  QPushButton* prompt() const { return prompt_; }

  // The name is text of the row, clicks and double clicks going to the
  // list, its start shown and its end elided ("…") where the row is too
  // narrow, until editing begins (the row's item can be renamed): the field
  // then takes the keyboard with the whole name selected, until Return,
  // Escape or leaving it ends the edit (Escape keeps the name). Whether it
  // began.
  bool beginEditingName();
  bool editingName() const { return editing_; }

 protected:
  void refresh() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Renames when the text changed, and ends the edit.
  void commitName();
  // restore: the item's name again (else the field's text stays).
  void endEditingName(bool restore);
  // The whole name, elided to the field's width, outside an edit.
  void showName();

  bool editing_ = false;
  QString fullName_;
  QCheckBox* enabled_;
  QLabel* image_;
  QLineEdit* name_;
  QLabel* detail_;
  QPushButton* prompt_;
};

class KIVOQKALocalItemGroupView : public KIVOQKALocalItemCell {
 public:
  explicit KIVOQKALocalItemGroupView(QWidget* parent = nullptr);
  QLabel* name() const { return name_; }
  QLabel* detail() const { return detail_; }

 protected:
  void refresh() override;

 private:
  QLabel* name_;
  QLabel* detail_;
};

class KIVOQKALocalItemPromptView : public KIVOQKALocalItemCell {
 public:
  explicit KIVOQKALocalItemPromptView(QWidget* parent = nullptr);
  QLabel* name() const { return name_; }
  QLabel* detail() const { return detail_; }
  QPushButton* prompt() const { return prompt_; }
  QToolButton* help() const { return help_; }

 protected:
  void refresh() override;

 private:
  QLabel* name_;
  QLabel* detail_;
  QPushButton* prompt_;
  QToolButton* help_;
};

class KIVOQKALocalItemLogView : public KIVOQKALocalItemCell {
 public:
  explicit KIVOQKALocalItemLogView(QWidget* parent = nullptr);
  QLabel* message() const { return message_; }
  QLabel* detail() const { return detail_; }

 protected:
  void refresh() override;

 private:
  QLabel* message_;
  QLabel* detail_;
};

}  // namespace app::main
