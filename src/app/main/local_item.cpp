/*
 * Turns the dictionaries a session supplies for list rows into items, shows them in cell widgets
 * and sends the user's actions back as forms. Data comes in through updateWithSession, which
 * caches the fields and emits changed; a cell bound with setObjectValue follows that signal and
 * redraws itself from the item. Clicks and renames take the opposite path, from the cell to an
 * action method of its item and through send to the delegate. The same items describe themselves
 * as MIME data for the clipboard and drags, and the folders made for their files stay on a
 * mutex-guarded list until removePasteboardFolders deletes them.
 */
#include "app/main/local_item.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "app/window/layout.h"
#include "app/window/utilities.h"
#include "base/log.h"
#include "common/plist/marshal.h"
#include "local/platform.h"

namespace app::main {

namespace {

using app::window::KIVOQKAForm;
using app::window::KIVOQKALayout;
using base::reflect::Any;
using local::KIVOQKLEncoding;

QString qstring(const std::string& text) { return QString::fromStdString(text); }
const QString kPlaceholder = QStringLiteral("-");

// A text of a cell: clicks on it are the list's (they select and open the
// row).
// The leading edge of the widget's layout: a text is aligned by its own
// direction otherwise, and a name in Latin letters stayed at the left of a
// right-to-left row whose picture and check box had moved to the right.
Qt::Alignment leading(const QWidget* widget) {
  // AlignAbsolute stops Qt from mirroring the side once more: in a right-to-left widget a plain
  // AlignRight would be drawn at the left.
  return Qt::AlignAbsolute | Qt::AlignVCenter | (widget->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
}

// The scaled point size is rounded to a whole one: a 10 point font becomes 11 at 1.1 and 13 at
// 1.3. With wrap the label may take several lines, and it then gets the matching compression
// setting.
QLabel* textLabel(QWidget* parent, bool bold = false, double scale = 1.0, bool wrap = false) {
  auto* label = new QLabel(parent);
  label->setAlignment(leading(label));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = label->font();
  if (bold) font.setBold(true);
  if (scale != 1.0) font.setPointSizeF(std::round(font.pointSizeF() * scale));
  label->setFont(font);
  label->setWordWrap(wrap);
  if (wrap)
    KIVOQKALayout::setCompressionForMultipleLines(label);
  else
    KIVOQKALayout::setCompressionForSingleLine(label);
  return label;
}

// Sets both roles because a QLabel draws with WindowText and a QLineEdit with Text, and the cells
// use this for both. Without a colour group given, the colour holds for the disabled state too.
void setColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

// The placeholder stands for a missing item only; an item whose text is empty shows an empty text.
// Both branches are references to existing strings, so the reader passed in has to return a
// reference as well.
QString orPlaceholder(KIVOQKALocalItem* item, const QString& (KIVOQKALocalItem::*read)() const) {
  return item ? (item->*read)() : kPlaceholder;
}

// The prompt button's look from the "prompt" dictionary: hidden without
// one, enabled with its form, titled by its text ("-" without).
void applyPrompt(QPushButton* button, const local::Dictionary* prompt) {
  button->setVisible(prompt != nullptr);
  button->setEnabled(KIVOQKLEncoding::dictionaryFromDictionary(prompt, "form", nullptr) != nullptr);
  button->setText(qstring(KIVOQKLEncoding::stringFromDictionary(prompt, "text", "-").value_or("-")));
  button->setToolTip(qstring(KIVOQKLEncoding::stringFromDictionary(prompt, "tooltip", "").value_or("")));
}

}  // namespace

QKeySequence promptKeySequence(const std::string& shortcut) { return KIVOQKLEncoding::keySequence(shortcut, false); }

// ---- The item ------------------------------------------------------------------

KIVOQKALocalItem::KIVOQKALocalItem(app::window::KIVOQKAItemDelegate* delegate, std::string relativePath)
    : KIVOQKAItem(delegate, std::move(relativePath)) {}

// Null when the row has no form. updateWithSession then gives the row the disabled text colour,
// and perform hands the null on to send.
const local::Dictionary* KIVOQKALocalItem::form() const {
  return KIVOQKLEncoding::dictionaryFromDictionary(underlyingItem(), "form", nullptr);
}

const local::Dictionary* KIVOQKALocalItem::prompt() const {
  return KIVOQKLEncoding::dictionaryFromDictionary(underlyingItem(), "prompt", nullptr);
}

// The base class goes first, since everything below reads underlyingItem(). The signal comes last
// because a bound cell refreshes from these fields as soon as it hears it, and would otherwise
// show a mix of old and new values.
void KIVOQKALocalItem::updateWithSession(local::KIVOQKLSession* session) {
  KIVOQKAItem::updateWithSession(session);
  const local::Dictionary& d = underlyingItem();
  // Static, so that the reference below still has something to refer to when the dictionary holds
  // no locale.
  static const Any none;
  auto locales = d.find("locale");
  const Any& locale = locales != d.end() ? locales->second : none;
  selectable_ = KIVOQKLEncoding::boolFromDictionary(d, "selectable", false);
  name_ = qstring(KIVOQKLEncoding::stringFromDictionary(d, "name", "").value_or(""));
  // Description and tooltip pass through the locale table; the name above is shown as it came.
  detail_ = qstring(KIVOQKLEncoding::string(KIVOQKLEncoding::stringFromDictionary(d, "description", ""), locale));
  tooltip_ = qstring(KIVOQKLEncoding::string(KIVOQKLEncoding::stringFromDictionary(d, "tooltip", ""), locale));
  enabled_ = KIVOQKLEncoding::boolFromDictionary(d, "enabled", false);
  promptShortcut_ = KIVOQKLEncoding::stringFromDictionary(prompt(), "shortcut", "").value_or("");
  isGroup_ = type() == "group";
  loadImage(session);
  const QPalette palette = QApplication::palette();
  textColor_ = form() != nullptr ? palette.color(QPalette::Active, QPalette::Text)
                                 : palette.color(QPalette::Disabled, QPalette::Text);
  // Presence and value of the key are separate questions: without "enabled" the check box is
  // hidden, with "enabled" false it is shown unchecked. Whether it can be clicked depends on
  // "toggleEnabled" alone.
  hideEnabled_ = !KIVOQKLEncoding::existsInDictionary(d, "enabled");
  canToggleEnabled_ = KIVOQKLEncoding::dictionaryFromDictionary(d, "toggleEnabled", nullptr) != nullptr;
  canSetName_ = KIVOQKLEncoding::dictionaryFromDictionary(d, "setName", nullptr) != nullptr;
  emit changed();
}

// Leaves the image alone when the icon's name is unchanged, takes a bundled one at once, and
// otherwise asks for it by relative path. Until that answer arrives the previous image stays. Only
// the answer emits changed itself; on the other paths the caller does so when it has finished.
void KIVOQKALocalItem::loadImage(local::KIVOQKLSession*) {
  std::string icon = KIVOQKLEncoding::stringFromDictionary(underlyingItem(), "icon", std::nullopt).value_or("");
  if (icon.empty()) {
    image_.reset();
    return;
  }
  // The image's name serves as the key of what is loaded, which is why both paths below set it.
  // After a failed load the name still differs, so the next update asks again.
  if (image_ && image_->name() == icon) return;
  if (auto bundled = app::window::bundleImage(icon)) {
    image_ = std::move(*bundled);
    image_->setName(icon);
    return;
  }
  // The item may be deleted before the answer comes; the guarded pointer is then null and the
  // answer is dropped.
  QPointer<KIVOQKALocalItem> self(this);
  imageWithRelativePath(icon, {64, 64}, [self, icon](std::optional<local::Image> image) {
    if (!self) return;
    if (!image) {
      base::LogPrintf("item icon error: %s", "no image for " + icon);
      return;
    }
    image->setName(icon);
    self->image_ = std::move(image);
    emit self->changed();
  });
}

// The column plays no part: the row's type picks the cell, and an unknown type gets the ordinary
// one. The cell is filled by setObjectValue after construction, because refresh is overridden by
// the class just built.
QWidget* KIVOQKALocalItem::viewForColumn(const std::string&, int, QWidget* owner) {
  KIVOQKALocalItemCell* cell = nullptr;
  if (type() == "group")
    cell = new KIVOQKALocalItemGroupView(owner);
  else if (type() == "prompt")
    cell = new KIVOQKALocalItemPromptView(owner);
  else if (type() == "log")
    cell = new KIVOQKALocalItemLogView(owner);
  else
    cell = new KIVOQKALocalItemView(owner);
  cell->setObjectValue(this);
  return cell;
}

// Without a delegate nothing is sent. A null form is passed on rather than stopped here, so the
// delegate has to expect one from a row that lacks the form asked for.
void KIVOQKALocalItem::send(const local::Dictionary* form, std::optional<local::Array> inputs,
                            std::optional<std::string> identifier) {
  if (delegate() == nullptr) return;
  delegate()->sendForm(std::make_shared<KIVOQKAForm>(this, form, std::move(inputs), std::move(identifier),
                                                     relativePath()));
}

// Leaves enabled_ as it is: the new state shows once updateWithSession brings it.
void KIVOQKALocalItem::actionToggleEnabled() {
  send(KIVOQKLEncoding::dictionaryFromDictionary(underlyingItem(), "toggleEnabled", nullptr), std::nullopt,
       "toggleenabled");
}

void KIVOQKALocalItem::actionSetName(const QString& name) {
  const local::Dictionary* setName = KIVOQKLEncoding::dictionaryFromDictionary(underlyingItem(), "setName", nullptr);
  if (setName == nullptr) return send(nullptr, std::nullopt, "setname");
  // The name travels as one input of the row's setName form: for "Backup" the inputs are a single
  // dictionary with name "name" and value "Backup".
  local::Array inputs{Any(local::Dictionary{{"name", Any(std::string("name"))}, {"value", Any(name.toStdString())}})};
  local::Dictionary form = KIVOQKLEncoding::form(*setName, &inputs);
  send(&form, std::nullopt, "setname");
}

void KIVOQKALocalItem::actionPrompt() {
  send(KIVOQKLEncoding::dictionaryFromDictionary(prompt(), "form", nullptr), std::nullopt, "prompt");
}

void KIVOQKALocalItem::actionHelp() {
  std::optional<std::string> help = KIVOQKLEncoding::stringFromDictionary(prompt(), "help", std::nullopt);
  if (!help) return;
  QUrl url(qstring(*help), QUrl::StrictMode);
  // Strict parsing alone accepts a relative address: "docs/help" is valid but has no scheme, so it
  // is logged and not opened.
  if (!url.isValid() || url.scheme().isEmpty()) {
    base::LogPrintf("malformed help url: %s", *help);
    return;
  }
  local::platform::openURL(*help, [](bool) {});
}

void KIVOQKALocalItem::perform() { send(form(), std::nullopt, std::nullopt); }

// What a row offers depends on its menu: a selectable row without one offers plain text and its
// identifier, while the file and the delete form need the "copy" and "delete" entries. A row that
// is not selectable offers nothing, and writeItemsToPasteboard then passes it over.
std::vector<std::string> KIVOQKALocalItem::writableTypes() const {
  if (!selectable_) return {};
  std::vector<std::string> types = {"text/plain"};
  if (menu() != nullptr && menu()->formWithIdentifier(std::string("copy")) != nullptr) types.emplace_back("text/uri-list");
  types.emplace_back(kEventStoreIDType);
  if (menu() != nullptr && menu()->formWithIdentifier(std::string("delete")) != nullptr)
    types.emplace_back(kDeleteFormType);
  return types;
}

QString KIVOQKALocalItem::plainText() const {
  // An enabled row "Backup" with the detail "Daily" gives "- [X] Backup", then a line with a tab
  // and "Daily". The three texts go in with one arg call, so a "%2" inside a name is not taken for
  // a place to fill.
  return QStringLiteral("- [%1] %2\n\t%3").arg(enabled_ ? QStringLiteral("X") : QStringLiteral(" "), name_, detail_);
}

// Fills in one format per call. Where the form, the delegate or the file for it is lacking, data
// is left as it was.
void KIVOQKALocalItem::writeType(const std::string& type, QMimeData& data) {
  if (type == "text/plain") {
    data.setText(plainText());
  } else if (type == kEventStoreIDType) {
    data.setData(kEventStoreIDType, QByteArray::fromStdString(identifier().value_or("")));
  } else if (type == kDeleteFormType) {
    const local::Dictionary* form = menu() ? menu()->formWithIdentifier(std::string("delete")) : nullptr;
    if (form == nullptr) return;
    local::Dictionary copy = *form;
    auto bytes = common::plist::Marshal(copy, common::plist::Format::kXML);
    if (bytes) data.setData(kDeleteFormType, QByteArray::fromStdString(*bytes));
  } else if (type == "text/uri-list") {
    // A file manager needs a real file, so the schedule's content is fetched here and now, written
    // to a temporary folder and offered by its path.
    const local::Dictionary* copy = menu() ? menu()->formWithIdentifier(std::string("copy")) : nullptr;
    if (copy == nullptr || delegate() == nullptr) return;
    // Sent as it is: through the controller's dispatch it would become a
    // copy to the clipboard and come back without the schedule.
    struct Past : app::window::KIVOQKAFormSender {
      KIVOQKALocalItemDelegate* to;
      void sendForm(std::shared_ptr<KIVOQKAForm> form) override { to->submitForm(std::move(form), nullptr); }
      void sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) override {
        to->submitForm(std::move(form), std::move(completion));
      }
    } past;
    past.to = dynamic_cast<KIVOQKALocalItemDelegate*>(delegate());
    // A delegate of another class has no submitForm, and its own sendForm is used instead. The
    // adapter lives on the stack, so the sending has to be over before this block ends; the wait
    // below sees to that.
    app::window::KIVOQKAFormSender& sender = past.to ? static_cast<app::window::KIVOQKAFormSender&>(past) : *delegate();
    std::optional<std::string> file;
    // The callback writes to file and reads other locals by reference, which works because this
    // call waits for the answer. After an error, an empty answer or a failed write, file stays
    // unset and no URL is added.
    app::window::sendFormAndWait(
        sender, std::make_shared<KIVOQKAForm>(this, copy, std::nullopt, std::nullopt, ""),
        [&](std::optional<std::string> body, std::shared_ptr<const local::URLResponse>, base::Error error) {
          if (error) {
            local::platform::presentError(error);
            return;
          }
          if (!body) return;
          std::optional<std::string> folder = pasteboardFolder();
          if (!folder) return;
          std::string name = name_.toStdString();
          // The row's name becomes a file name, which can hold neither a slash nor a null
          // character: "a/b" is written as "a-b" with the schedule extension, not into a folder
          // "a".
          std::ranges::replace(name, '/', '-');
          std::ranges::replace(name, '\0', '-');
          std::string path = *folder + "/" + name + "." + std::string(local::kKIVOQKAFileExtensionSchedule);
          if (writeFileAtomically(path, *body)) file = path;
        });
    // Appended to the URLs already there, since setUrls replaces the whole list.
    if (file) data.setUrls(data.urls() << QUrl::fromLocalFile(qstring(*file)));
  }
}

// ---- The clipboard's and the drags' files --------------------------------------------

namespace {
std::mutex foldersMu;
// A static inside a function, so the list is constructed at its first use. Callers hold foldersMu
// while they touch it.
std::vector<std::string>& folders() {
  static std::vector<std::string> made;
  return made;
}
}  // namespace

// The folder is put on the list before the caller writes into it, so it is cleaned up later even
// if that write fails.
std::optional<std::string> pasteboardFolder() {
  std::optional<std::string> folder = app::window::uniqueTemporaryDirectory();
  if (folder) {
    std::lock_guard lock(foldersMu);
    folders().push_back(*folder);
  }
  return folder;
}

// The list is taken over under the lock and the folders are deleted after it is released, so slow
// disk work does not hold up pasteboardFolder. A folder added meanwhile waits for the next call.
// The error code keeps remove_all from throwing, so one that cannot be removed does not stop the
// rest.
void removePasteboardFolders() {
  std::vector<std::string> made;
  {
    std::lock_guard lock(foldersMu);
    made.swap(folders());
  }
  for (const std::string& folder : made) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

// QSaveFile writes to a temporary file and puts it in place on commit. If opening, writing in full
// or committing fails, the result is false and no half-written file appears under the path.
bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  QSaveFile out(qstring(path));
  return out.open(QIODevice::WriteOnly) &&
         out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
         out.commit();
}

// Gathers one type over several rows: texts and raw values are joined by line breaks, so the
// identifiers "a1" and "b2" become "a1", a line break and "b2". Null items and rows that do not
// offer the type are skipped, and if nothing is gathered data is not touched.
void writeItemsToPasteboard(QMimeData& data, const std::string& type, const std::vector<KIVOQKALocalItem*>& items) {
  QStringList texts;
  // Starts from the URLs already in data, because setUrls below replaces them.
  QList<QUrl> urls = data.urls();
  QByteArrayList values;
  for (KIVOQKALocalItem* item : items) {
    if (item == nullptr) continue;
    const std::vector<std::string> offered = item->writableTypes();
    if (std::ranges::find(offered, type) == offered.end()) continue;
    // Each row writes into a container of its own; written straight into data, the second row's
    // value would replace the first's.
    QMimeData one;
    item->writeType(type, one);
    if (type == "text/plain" && one.hasText())
      texts << one.text();
    else if (type == "text/uri-list")
      urls << one.urls();
    else if (one.hasFormat(qstring(type)))
      values << one.data(qstring(type));
  }
  if (type == "text/plain" && !texts.isEmpty())
    data.setText(texts.join('\n'));
  else if (type == "text/uri-list" && !urls.isEmpty())
    data.setUrls(urls);
  else if (!values.isEmpty())
    data.setData(qstring(type), values.join('\n'));
}

// ---- Cells -------------------------------------------------------------------------

void KIVOQKALocalItemCell::setObjectValue(KIVOQKALocalItem* item) {
  // A cell may be given another item, or none. Without the disconnect it would go on refreshing
  // for the old item's changes as well; on the first call there is no connection yet and this does
  // nothing.
  QObject::disconnect(following_);
  item_ = item;
  if (item != nullptr) following_ = connect(item, &KIVOQKALocalItem::changed, this, [this] { refresh(); });
  refresh();
}

KIVOQKALocalItemView::KIVOQKALocalItemView(QWidget* parent) : KIVOQKALocalItemCell(parent) {
  const int p = KIVOQKALayout::padding(), d = KIVOQKALayout::minimumIconDimension();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(p, 3 * p, p, 3 * p);
  enabled_ = new QCheckBox(this);
  enabled_->setObjectName("enabled");
  enabled_->setEnabled(false);
  image_ = new QLabel(this);
  image_->setObjectName("image");
  image_->setFixedSize(d, d);
  image_->setScaledContents(true);
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* text = new QVBoxLayout();
  text->setSpacing(p);
  // A line edit rather than a label, because the name is edited in place. Without frame and
  // background, and read-only, it looks like the label below it until beginEditingName opens it.
  name_ = new QLineEdit(this);
  name_->setObjectName("name");
  name_->setFrame(false);
  name_->setAlignment(leading(name_));
  name_->setReadOnly(true);
  name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  detail_ = textLabel(this);
  detail_->setObjectName("detail");
  text->addWidget(name_);
  text->addWidget(detail_);
  auto* textColumn = new QWidget(this);
  textColumn->setLayout(text);
  text->setContentsMargins(0, 0, 0, 0);
  // The text column keeps at least eight icon widths, 128 for an icon of 16, and takes the room
  // left over in the row through its stretch of 1.
  textColumn->setMinimumWidth(static_cast<int>(std::lround(8.0 * d)));
  textColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  prompt_ = KIVOQKALayout::button();
  prompt_->setParent(this);
  prompt_->setObjectName("prompt");
  prompt_->setEnabled(false);
  row->addWidget(enabled_, 0, Qt::AlignVCenter);
  row->addWidget(image_, 0, Qt::AlignVCenter);
  row->addWidget(textColumn, 1);
  row->addWidget(prompt_, 0, Qt::AlignVCenter);
  // Connected to clicked, not toggled: refresh calls setChecked, which would emit toggled and send
  // the form back for a state that had just come in.
  connect(enabled_, &QCheckBox::clicked, this, [this] {
    if (item_) item_->actionToggleEnabled();
  });
  // Leaving the field renames as Return does.
  app::window::KIVOQKATextFieldAssistant::attach(*name_, [this] { commitName(); });
  // Qt runs the filter installed last first, so this one sees the field's keys and focus changes
  // ahead of any filter installed on it before.
  name_->installEventFilter(this);
  connect(prompt_, &QPushButton::clicked, this, [this] {
    if (item_) item_->actionPrompt();
  });
}

// May run in the middle of an edit, since any change of the item leads here.
void KIVOQKALocalItemView::refresh() {
  KIVOQKALocalItem* item = item_.data();
  enabled_->setVisible(item != nullptr && !item->hideEnabled());
  enabled_->setChecked(item != nullptr && item->enabled());
  enabled_->setEnabled(item != nullptr && item->canToggleEnabled());
  // An edit survives an update unless the item is gone or no longer takes a name; then the typed
  // text is given up.
  if (editing_ && (item == nullptr || !item->canSetName())) endEditingName(true);
  // While editing, neither fullName_ nor the field is overwritten, so an update does not wipe out
  // what the user is typing.
  if (!editing_) {
    fullName_ = orPlaceholder(item, &KIVOQKALocalItem::name);
    showName();
  }
  // Outside an edit the name lets clicks through to the list, which
  // selects the row and performs it on a double click.
  name_->setReadOnly(!editing_);
  name_->setFocusPolicy(editing_ ? Qt::StrongFocus : Qt::NoFocus);
  name_->setAttribute(Qt::WA_TransparentForMouseEvents, !editing_);
  detail_->setText(orPlaceholder(item, &KIVOQKALocalItem::detail));
  if (item != nullptr) {
    setColour(name_, item->textColor());
    setColour(detail_, item->textColor());
  }
  image_->setPixmap(item != nullptr && item->image() ? QPixmap::fromImage(item->image()->drawn(palette())) : QPixmap());
  applyPrompt(prompt_, item ? item->prompt() : nullptr);
  setToolTip(item ? item->tooltip() : QString());
}

void KIVOQKALocalItemView::showName() {
  if (editing_) return;
  // A line edit shows the end of a text too long for it, with no sign of
  // what is cut: the row shows the name's start. The field's text margin
  // (2 on each side) and the caret's width are not the text's.
  const int room = std::max(0, name_->contentsRect().width() - name_->textMargins().left() -
                                   name_->textMargins().right() - 5);
  // A field 200 wide without text margins leaves 195 for the text, and a longer name ends in an
  // ellipsis. Only the field is shortened: fullName_ keeps the whole name for the next resize or
  // edit.
  name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, room));
  name_->setCursorPosition(0);
}

// True also when an edit is already open, which then goes on undisturbed; false when there is no
// item or it cannot be renamed.
bool KIVOQKALocalItemView::beginEditingName() {
  if (editing_) return true;
  if (!item_ || !item_->canSetName()) return false;
  // The whole name replaces the shortened one first; otherwise the ellipsis would be edited and
  // sent as part of the name.
  name_->setText(fullName_);
  // From here on showName returns at once, so a resize during the edit cannot shorten the text
  // being typed.
  editing_ = true;
  name_->setReadOnly(false);
  name_->setFocusPolicy(Qt::StrongFocus);
  name_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  name_->setFocus(Qt::OtherFocusReason);
  name_->selectAll();
  return true;
}

void KIVOQKALocalItemView::endEditingName(bool restore) {
  if (!editing_) return;
  // Cleared before the focus moves: the field's FocusOut comes back through eventFilter, which
  // would otherwise take it for the end of an open edit and commit a name that Escape had just
  // discarded.
  editing_ = false;
  name_->deselect();
  name_->setReadOnly(true);
  name_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  // The keyboard back to the list, before the field gives up its focus.
  if (name_->hasFocus() && parentWidget() != nullptr) parentWidget()->setFocus(Qt::OtherFocusReason);
  name_->setFocusPolicy(Qt::NoFocus);
  // Restoring takes the item's name, or the placeholder if the item is gone; otherwise the typed
  // text becomes the name shown.
  fullName_ = restore ? orPlaceholder(item_.data(), &KIVOQKALocalItem::name) : name_->text();
  showName();
}

// Return and the loss of focus both lead here. The first call closes the edit and a second finds
// editing_ false, so one edit sends at most one form. An unchanged name sends none.
void KIVOQKALocalItemView::commitName() {
  if (!editing_) return;
  if (item_ && item_->canSetName() && name_->text() != item_->name()) item_->actionSetName(name_->text());
  // The new name stays until the daemon's answer shows the row's.
  endEditingName(false);
}

bool KIVOQKALocalItemView::eventFilter(QObject* watched, QEvent* event) {
  // How much of the name fits depends on the width, so it is shortened anew from fullName_. The
  // field already has its new size when this event arrives.
  if (watched == name_ && !editing_ && event->type() == QEvent::Resize) showName();
  if (watched != name_ || !editing_) return KIVOQKALocalItemCell::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    endEditingName(true);
    // Consumed, so that Escape ends the edit and does not also reach the field or the widgets
    // around it.
    return true;
  }
  // Leaving the field ends the edit (a menu or a window of the field's own
  // leaves it open).
  if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
    commitName();
  return KIVOQKALocalItemCell::eventFilter(watched, event);
}

KIVOQKALocalItemGroupView::KIVOQKALocalItemGroupView(QWidget* parent) : KIVOQKALocalItemCell(parent) {
  const int p = KIVOQKALayout::padding();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(p, 3 * p, p, 3 * p);
  column->setSpacing(p);
  name_ = textLabel(this, true, 1.1);
  name_->setObjectName("name");
  detail_ = textLabel(this, false, 1.0, true);
  detail_->setObjectName("detail");
  // Set once here: unlike the ordinary row, a group does not take its item's text colour in
  // refresh.
  setColour(name_, KIVOQKALayout::secondaryLabelColor());
  setColour(detail_, KIVOQKALayout::secondaryLabelColor());
  column->addWidget(name_);
  column->addWidget(detail_);
}

void KIVOQKALocalItemGroupView::refresh() {
  name_->setText(orPlaceholder(item_.data(), &KIVOQKALocalItem::name));
  detail_->setText(orPlaceholder(item_.data(), &KIVOQKALocalItem::detail));
}

KIVOQKALocalItemPromptView::KIVOQKALocalItemPromptView(QWidget* parent) : KIVOQKALocalItemCell(parent) {
  const int p = KIVOQKALayout::padding();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(p, 3 * p, p, p);
  column->setSpacing(2 * p);
  name_ = textLabel(this, true, 1.3);
  name_->setObjectName("name");
  // Replaces the leading alignment textLabel gave: this view centres its texts over the buttons.
  name_->setAlignment(Qt::AlignHCenter);
  detail_ = textLabel(this, false, 1.0, true);
  detail_->setObjectName("detail");
  detail_->setAlignment(Qt::AlignHCenter);
  prompt_ = KIVOQKALayout::button();
  prompt_->setParent(this);
  prompt_->setObjectName("prompt");
  prompt_->setEnabled(false);
  help_ = new QToolButton(this);
  help_->setObjectName("help");
  help_->setText(QStringLiteral("?"));
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(prompt_);
  buttons->addWidget(help_);
  buttons->addStretch();
  column->addWidget(name_);
  column->addWidget(detail_);
  column->addLayout(buttons);
  connect(prompt_, &QPushButton::clicked, this, [this] {
    if (item_) item_->actionPrompt();
  });
  connect(help_, &QToolButton::clicked, this, [this] {
    if (item_) item_->actionHelp();
  });
}

void KIVOQKALocalItemPromptView::refresh() {
  KIVOQKALocalItem* item = item_.data();
  name_->setText(orPlaceholder(item, &KIVOQKALocalItem::name));
  detail_->setText(orPlaceholder(item, &KIVOQKALocalItem::detail));
  const local::Dictionary* prompt = item ? item->prompt() : nullptr;
  applyPrompt(prompt_, prompt);
  // Undoes the hiding in applyPrompt: this view keeps its button even without a prompt, disabled
  // and titled "-".
  prompt_->setVisible(true);
  // The mere presence of the key shows the button; whether its address can be opened is decided in
  // actionHelp on the click.
  bool help = KIVOQKLEncoding::existsInDictionary(prompt, "help");
  help_->setVisible(help);
  help_->setEnabled(help);
  // The key equivalent the controller hands out with the cell.
  prompt_->setShortcut(item ? promptKeySequence(item->promptShortcut()) : QKeySequence());
}

KIVOQKALocalItemLogView::KIVOQKALocalItemLogView(QWidget* parent) : KIVOQKALocalItemCell(parent) {
  // Log rows have no check box or image and are set in by two icon widths instead, 32 for an icon
  // of 16.
  const int p = KIVOQKALayout::padding(), indent = 2 * KIVOQKALayout::minimumIconDimension();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(indent, p, p, p);
  column->setSpacing(p);
  message_ = textLabel(this);
  message_->setObjectName("message");
  detail_ = textLabel(this, false, 1.0, true);
  detail_->setObjectName("detail");
  setColour(detail_, KIVOQKALayout::secondaryLabelColor());
  column->addWidget(message_);
  column->addWidget(detail_);
}

void KIVOQKALocalItemLogView::refresh() {
  // The message is the item's name, kept to one line, while the detail below it may wrap.
  message_->setText(orPlaceholder(item_.data(), &KIVOQKALocalItem::name));
  detail_->setText(orPlaceholder(item_.data(), &KIVOQKALocalItem::detail));
}

}  // namespace app::main
