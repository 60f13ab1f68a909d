// The menus category of KIVOQKLEncoding: Qt menus and actions from the
// daemon's menu-item dictionaries.
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidgetAction>
#include <map>

#include "base/log.h"
#include "local/encoding.h"
#include "local/segmented_control.h"

namespace local {

namespace {

using base::reflect::Any;

// The property under which an item keeps its form.
constexpr char kFormProperty[] = "kivoForm";

struct Form {
  std::shared_ptr<const Dictionary> dictionary;
};

QFont menuFont() { return QApplication::font("QMenu"); }

// The menu font at the small size.
QFont smallMenuFont() {
  QFont font = menuFont();
  font.setPointSizeF(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF());
  return font;
}

// A template outlined: a menu exported to a panel (the agent's status
// menu) is drawn in the panel's colours, not in this palette's, and the
// shape in this text colour alone was black on a dark menu.
QIcon iconOf(const Image& image) {
  const QPalette palette = QApplication::palette("QMenu");
  if (!image.isTemplate()) return QIcon(QPixmap::fromImage(image.drawn(palette)));
  const int side = std::max(1, static_cast<int>(std::lround(KIVOQKLEncoding::menuIconSize().height)));
  return QIcon(QPixmap::fromImage(image.drawnOutlined(palette, side)));
}

// The mark of a mixed state: a dash in the menu's text colour.
QIcon dashIcon() {
  Size size = KIVOQKLEncoding::menuIconSize();
  int side = std::max(8, static_cast<int>(size.height));
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QPen pen(QApplication::palette("QMenu").color(QPalette::Text));
  pen.setWidthF(std::max(1.5, side / 8.0));
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(QPointF(side * 0.25, side / 2.0), QPointF(side * 0.75, side / 2.0));
  return QIcon(pixmap);
}

// The row of an item with a subtext: the title in the menu font and, under
// it, the subtext in the small font and the secondary text colour. A click
// chooses the item as a click on a plain row does.
class TwoLineRow : public QWidget {
 public:
  TwoLineRow(QAction* action, const QString& title, const QString& subtext, QWidget* parent)
      : QWidget(parent), action_(action) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    int margin = style()->pixelMetric(QStyle::PM_MenuHMargin) + style()->pixelMetric(QStyle::PM_SmallIconSize);
    layout->setContentsMargins(margin + 6, 3, 12, 3);
    layout->setSpacing(0);
    title_ = new QLabel(title, this);
    title_->setFont(menuFont());
    subtext_ = new QLabel(subtext, this);
    subtext_->setFont(smallMenuFont());
    layout->addWidget(title_);
    layout->addWidget(subtext_);
    paint(false);
  }

 protected:
  void enterEvent(QEnterEvent*) override { paint(true); }
  void leaveEvent(QEvent*) override { paint(false); }
  void paintEvent(QPaintEvent*) override {
    if (!highlighted_) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Highlight));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || action_ == nullptr || !action_->isEnabled()) return;
    // The menu closes before the choice is performed, as for any row.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
      if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
    action_->trigger();
  }

 private:
  void paint(bool highlighted) {
    highlighted_ = highlighted && action_ != nullptr && action_->isEnabled();
    const QPalette& p = palette();
    QPalette titlePalette = title_->palette();
    QPalette subtextPalette = subtext_->palette();
    if (highlighted_) {
      titlePalette.setColor(QPalette::WindowText, p.color(QPalette::HighlightedText));
      subtextPalette.setColor(QPalette::WindowText, p.color(QPalette::HighlightedText));
    } else {
      bool enabled = action_ == nullptr || action_->isEnabled();
      titlePalette.setColor(QPalette::WindowText,
                            p.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
      subtextPalette.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    }
    title_->setPalette(titlePalette);
    subtext_->setPalette(subtextPalette);
    update();
  }

  QPointer<QAction> action_;
  QLabel* title_;
  QLabel* subtext_;
  bool highlighted_ = false;
};

// An item with a subtext. Its text holds both lines, so that what reads
// the menu without drawing it (the session bus's menu export) sees both.
class TwoLineAction : public QWidgetAction {
 public:
  TwoLineAction(QString title, QString subtext)
      : QWidgetAction(nullptr), title_(std::move(title)), subtext_(std::move(subtext)) {
    setText(title_ + QLatin1Char('\n') + subtext_);
  }

 protected:
  QWidget* createWidget(QWidget* parent) override { return new TwoLineRow(this, title_, subtext_, parent); }

 private:
  QString title_, subtext_;
};

QString qstring(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QKeySequence KIVOQKLEncoding::keySequence(std::string_view shortcut, bool command) {
  const QString text = QString::fromUtf8(shortcut.data(), static_cast<qsizetype>(shortcut.size()));
  if (text.size() != 1) return {};
  const char16_t c = text.front().unicode();
  static const std::map<char16_t, Qt::Key> named = {
      {u'\b', Qt::Key_Backspace}, {u'\x7f', Qt::Key_Backspace}, {u'\uf728', Qt::Key_Delete},
      {u'\r', Qt::Key_Return},    {u'\n', Qt::Key_Return},      {u'\x03', Qt::Key_Enter},
      {u'\t', Qt::Key_Tab},       {u'\x19', Qt::Key_Backtab},    {u'\x1b', Qt::Key_Escape},
      {u'\uf700', Qt::Key_Up},    {u'\uf701', Qt::Key_Down},     {u'\uf702', Qt::Key_Left},
      {u'\uf703', Qt::Key_Right},
  };
  Qt::KeyboardModifiers modifiers = command ? Qt::ControlModifier : Qt::NoModifier;
  if (auto key = named.find(c); key != named.end()) return QKeySequence(QKeyCombination(modifiers, key->second));
  const QChar character = text.front();
  if (!character.isPrint() || character.isSpace() || character.isSurrogate()) return {};
  // Qt names a character key by its upper case.
  if (character.isUpper()) modifiers |= Qt::ShiftModifier;
  return QKeySequence(
      QKeyCombination(modifiers | Qt::ControlModifier, static_cast<Qt::Key>(character.toUpper().unicode())));
}

std::unique_ptr<QAction> KIVOQKLEncoding::menuItem(const Dictionary* dictionary, KIVOLEncodingImageProvider* images,
                                                   const MenuAction& action) {
  if (dictionary == nullptr) return nullptr;
  std::string type = stringFromDictionary(dictionary, "type", "").value_or("");
  if (type == "divider") {
    auto separator = std::make_unique<QAction>();
    separator->setSeparator(true);
    separator->setEnabled(false);
    return separator;
  }
  if (type != "item" && type != "title") {
    base::LogPrintf("unknown menu item type: %s", type);
    return nullptr;
  }
  std::string text = stringFromDictionary(dictionary, "text", "").value_or("");
  std::string subtext = stringFromDictionary(dictionary, "subtext", "").value_or("");
  std::string shortcut = stringFromDictionary(dictionary, "shortcut", "").value_or("");
  // "updates" would be a badge, which Qt's menus do not draw: not read.

  std::unique_ptr<QAction> item;
  if (!subtext.empty()) {
    static const Any none;
    auto locale = dictionary->find(std::string(KIVOQKLEncodingKeyLocale));
    std::string rendered = string(subtext, locale != dictionary->end() ? locale->second : none);
    item = std::make_unique<TwoLineAction>(qstring(text), qstring(rendered));
  } else {
    item = std::make_unique<QAction>(qstring(text));
    if (type == "title") item->setFont(smallMenuFont());
  }
  item->setShortcut(keySequence(shortcut, true));
  if (auto tooltip = stringFromDictionary(dictionary, "tooltip", std::nullopt)) item->setToolTip(qstring(*tooltip));

  std::string icon = stringFromDictionary(dictionary, "icon", std::nullopt).value_or("");
  if (!icon.empty() && images != nullptr) {
    QPointer<QAction> waiting(item.get());
    images->imageWithRelativePath(icon, menuIconSize(), [waiting](std::optional<Image> image) {
      if (!waiting) return;  // the item is gone
      waiting->setIcon(image ? iconOf(*image) : QIcon());
    });
  }

  if (auto state = stringFromDictionary(dictionary, "state", std::nullopt)) {
    if (*state == "on") {
      item->setCheckable(true);
      item->setChecked(true);
    } else if (*state == "off") {
      item->setChecked(false);
    } else if (*state == "mixed") {
      item->setChecked(false);
      item->setIcon(dashIcon());
    }
  }

  if (const Dictionary* form = dictionaryFromDictionary(dictionary, "form", nullptr)) {
    item->setEnabled(true);
    item->setProperty(kFormProperty, QVariant::fromValue(Form{std::make_shared<const Dictionary>(*form)}));
    std::string identifier = stringFromDictionary(form, "id", std::nullopt).value_or("");
    if (!identifier.empty())
      item->setObjectName(qstring(identifier));
    else
      base::LogPrintf("menu item with action missing id: %s", Describe(*form));
    if (action) {
      QAction* chosen = item.get();
      QObject::connect(chosen, &QAction::triggered, chosen, [chosen, action] { action(*chosen); });
    }
  } else {
    item->setEnabled(false);
  }

  const Array* subitems = arrayFromDictionary(dictionary, "subitems", nullptr);
  if (subitems != nullptr && !subitems->empty()) {
    item->setEnabled(true);
    // An action does not own its menu: the menu goes with the item.
    QPointer<QMenu> submenu = new QMenu();
    QObject::connect(item.get(), &QObject::destroyed, [submenu] { delete submenu.data(); });
    addMenuItems(Any(*subitems), *submenu, images, action);
    item->setMenu(submenu);
  }
  return item;
}

void KIVOQKLEncoding::addMenuItems(const Any& items, QMenu& menu, KIVOLEncodingImageProvider* images,
                                   const MenuAction& action) {
  const Array* list = items.As<Array>();
  if (list == nullptr) return;
  menu.setToolTipsVisible(true);
  for (const Any& element : *list) {
    std::unique_ptr<QAction> item = menuItem(element.As<Dictionary>(), images, action);
    if (!item) continue;
    item->setParent(&menu);
    menu.addAction(item.release());
  }
}

const Dictionary* KIVOQKLEncoding::menuItemForm(const QAction& item) {
  QVariant form = item.property(kFormProperty);
  if (!form.canConvert<Form>()) return nullptr;
  return form.value<Form>().dictionary.get();
}

const Dictionary* KIVOQKLEncoding::menuFormWithIdentifier(std::string_view identifier, DictionaryArgument dictionary,
                                                          const Dictionary* fallback) {
  const Array* menu = arrayFromDictionary(dictionary, "menu", nullptr);
  if (menu == nullptr) return fallback;
  for (const Any& element : *menu) {
    const Dictionary* entry = element.As<Dictionary>();
    if (entry == nullptr) continue;
    if (stringFromDictionary(entry, "id", std::nullopt) == identifier)
      return dictionaryFromDictionary(entry, "form", nullptr);
  }
  return fallback;
}

std::optional<Dictionary> KIVOQKLEncoding::menuItemWithEllipsis(const Dictionary* item,
                                                                const EllipsisCondition& condition) {
  if (item == nullptr) return std::nullopt;
  if (condition) {
    const Dictionary* form = dictionaryFromDictionary(item, "form", nullptr);
    if (!condition(stringFromDictionary(form, "id", std::nullopt))) return *item;
  }
  Dictionary copy = *item;
  auto text = copy.find(std::string(KIVOQKLEncodingKeyText));
  if (text != copy.end()) {
    if (auto* s = text->second.As<std::string>(); s != nullptr && !s->empty() && !s->ends_with("…")) *s += "…";
  }
  return copy;
}

void KIVOQKLEncoding::applyMenu(const QMenu& menu, SegmentedControl& segments) {
  const QList<QAction*> items = menu.actions();
  if (items.isEmpty()) {
    segments.setSegmentCount(1);
    segments.setLabel(0, QStringLiteral("-"));
    segments.setEnabled(0, false);
    return;
  }
  segments.setSegmentCount(static_cast<int>(items.size()));
  for (int i = 0; i < segments.segmentCount(); ++i) {
    const QAction* item = items[i];
    segments.setEnabled(i, item->isEnabled());
    segments.setLabel(i, item->text());
    segments.setMenu(i, item->menu(), item->menu() != nullptr);
    segments.setToolTip(i, item->toolTip());
  }
}

Size KIVOQKLEncoding::menuIconSize() {
  // A function-local static is measured once, whichever threads ask first.
  static const Size size = [] {
    double height = QFontMetricsF(QApplication::font("QMenuBar")).size(Qt::TextSingleLine, QStringLiteral("A")).height();
    return Size{height, height};
  }();
  return size;
}

}  // namespace local
