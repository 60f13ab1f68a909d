// The window controller's toolbar: items and style from the description,
// the user's changes reported with "set toolbar state".
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <functional>
#include <typeinfo>

#include "app/window/layout.h"
#include "app/window/utilities.h"
#include "app/window/window_controller.h"
#include "base/log.h"

namespace app::window {

namespace {

using base::reflect::Any;
using local::KIVOQKLEncoding;

constexpr char kSpace[] = "space";
constexpr char kFlexibleSpace[] = "flexiblespace";
// The label the dialog lists an item by.
constexpr char kPaletteLabel[] = "kivoPaletteLabel";

const Qt::ToolButtonStyle kStyles[] = {Qt::ToolButtonFollowStyle, Qt::ToolButtonTextUnderIcon,
                                       Qt::ToolButtonIconOnly, Qt::ToolButtonTextOnly};

unsigned modeOf(Qt::ToolButtonStyle style) {
  for (unsigned mode = 0; mode < 4; ++mode)
    if (kStyles[mode] == style) return mode;
  return 0;
}

std::vector<std::string> strings(const local::Array* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const Any& element : *list)
    if (const auto* s = element.As<std::string>()) out.push_back(*s);
  return out;
}

std::string actionIdentifier(const QAction* action) { return action->objectName().toStdString(); }

QToolButton* pullDownOf(QAction* item) {
  auto* widgetAction = qobject_cast<QWidgetAction*>(item);
  return widgetAction ? qobject_cast<QToolButton*>(widgetAction->defaultWidget()) : nullptr;
}

QString spacerLabel(const std::string& identifier) {
  return identifier == kSpace ? QApplication::translate("KIVOQKAWindowController", "Space")
                              : QApplication::translate("KIVOQKAWindowController", "Flexible Space");
}

}  // namespace

using Customisation = KIVOQKAWindowController::Customisation;

Customisation::Customisation(KIVOQKAWindowController& controller)
    : QDialog(controller.window()), controller_(controller) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QApplication::translate("KIVOQKAWindowController", "Customise Toolbar"));
  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout();
  allowed_ = new QListWidget(this);
  shown_ = new QListWidget(this);
  for (const std::string& identifier : controller_.toolbarAllowed_) {
    auto* row = new QListWidgetItem(allowed_);
    row->setData(Qt::UserRole, QString::fromStdString(identifier));
    if (identifier == kSpace || identifier == kFlexibleSpace) {
      row->setText(spacerLabel(identifier));
      continue;
    }
    // The palette's item: its palette label and picture, no pull-down.
    std::unique_ptr<QAction> item(controller_.toolbarItem(identifier, false));
    if (!item) continue;
    row->setText(item->property(kPaletteLabel).toString());
    row->setIcon(item->icon());
  }
  auto* buttons = new QVBoxLayout();
  auto button = [&](const char* text, auto action) {
    auto* b = new QPushButton(QApplication::translate("KIVOQKAWindowController", text), this);
    connect(b, &QPushButton::clicked, this, action);
    buttons->addWidget(b);
  };
  button("Add", [this] {
    if (QListWidgetItem* row = allowed_->currentItem())
      addItem(row->data(Qt::UserRole).toString().toStdString(), shown_->currentRow() + 1);
  });
  button("Remove", [this] { removeItem(shown_->currentRow()); });
  button("Up", [this] { moveItem(shown_->currentRow(), shown_->currentRow() - 1); });
  button("Down", [this] { moveItem(shown_->currentRow(), shown_->currentRow() + 1); });
  buttons->addStretch();
  lists->addWidget(allowed_);
  lists->addLayout(buttons);
  lists->addWidget(shown_);
  layout->addLayout(lists);
  style_ = new QComboBox(this);
  for (const char* name : {"Default", "Icon and Label", "Icon Only", "Label Only"})
    style_->addItem(QApplication::translate("KIVOQKAWindowController", name));
  style_->setCurrentIndex(static_cast<int>(modeOf(controller_.toolbar()->toolButtonStyle())));
  connect(style_, &QComboBox::currentIndexChanged, this, [this](int mode) { setDisplay(static_cast<unsigned>(mode)); });
  layout->addWidget(style_);
  auto* finished = new QPushButton(QApplication::translate("KIVOQKAWindowController", "Done"), this);
  connect(finished, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(finished);
  identifiers_ = controller_.toolbarIdentifiers();
  refresh();
}

std::vector<std::string> Customisation::allowedLabels() const {
  std::vector<std::string> out;
  for (int i = 0; i < allowed_->count(); ++i) out.push_back(allowed_->item(i)->text().toStdString());
  return out;
}

void Customisation::addItem(const std::string& identifier, int at) {
  at = std::clamp(at, 0, static_cast<int>(identifiers_.size()));
  identifiers_.insert(identifiers_.begin() + at, identifier);
  apply();
}

void Customisation::removeItem(int at) {
  if (at < 0 || at >= static_cast<int>(identifiers_.size())) return;
  identifiers_.erase(identifiers_.begin() + at);
  apply();
}

void Customisation::moveItem(int from, int to) {
  int count = static_cast<int>(identifiers_.size());
  if (from < 0 || from >= count || to < 0 || to >= count) return;
  std::swap(identifiers_[static_cast<size_t>(from)], identifiers_[static_cast<size_t>(to)]);
  apply();
  shown_->setCurrentRow(to);
}

void Customisation::setDisplay(unsigned mode) {
  if (mode < 4) controller_.toolbar()->setToolButtonStyle(kStyles[mode]);
}

void Customisation::done(int result) {
  QDialog::done(result);
  // The sheet ended: what the user made of the toolbar is stored.
  controller_.storeToolbarState();
  deleteLater();
}

void Customisation::apply() {
  controller_.editToolbar(identifiers_);
  identifiers_ = controller_.toolbarIdentifiers();
  refresh();
}

void Customisation::refresh() {
  shown_->clear();
  for (QAction* item : controller_.toolbar()->actions()) {
    std::string identifier = actionIdentifier(item);
    auto* row = new QListWidgetItem(shown_);
    row->setText(identifier == kSpace || identifier == kFlexibleSpace ? spacerLabel(identifier)
                                                                       : item->property(kPaletteLabel).toString());
    row->setIcon(item->icon());
  }
}

unsigned KIVOQKAWindowController::toolbarDisplayModeFromString(const std::optional<std::string>& text) {
  if (!text) return 0;
  if (*text == "icon and label") return 1;
  if (*text == "icon only") return 2;
  if (*text == "label only") return 3;
  base::LogPrintf("unknown toolbar display mode: %s", *text);
  return 0;
}

std::optional<std::string> KIVOQKAWindowController::toolbarDisplayModeToString(unsigned mode) {
  switch (mode) {
    case 0:
      return std::nullopt;
    case 1:
      return "icon and label";
    case 2:
      return "icon only";
    case 3:
      return "label only";
    default:
      base::LogPrintf("unknown toolbar display mode: %d", mode);
      return std::nullopt;
  }
}

void KIVOQKAWindowController::updateToolbarCatalogue(const local::Dictionary* menus,
                                                     const std::set<std::string>& changed) {
  ++ignoreToolbarItemsChanges_;
  toolbarAllowed_ = strings(KIVOQKLEncoding::arrayFromDictionary(menus, "allowedToolbarItems", nullptr));
  toolbarDefault_ = strings(KIVOQKLEncoding::arrayFromDictionary(menus, "defaultToolbarItems", nullptr));
  const local::Dictionary* form = windowMenus_.formWithIdentifier(std::string("set toolbar state"));
  setToolbarItemsForm_ = form ? std::optional<local::Dictionary>(*form) : std::nullopt;
  if (!toolbar_ && window_) {
    toolbar_ = new QToolBar(window_);
    toolbar_->setObjectName(QString::fromLatin1(typeid(*this).name()));
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolbar_, &QToolBar::customContextMenuRequested, this, [this](const QPoint& at) {
      if (!setToolbarItemsForm_ || toolbarAllowed_.empty()) return;
      QMenu menu;
      menu.addAction(QApplication::translate("KIVOQKAWindowController", "Customise Toolbar…"), this,
                     [this] { customiseToolbar(); });
      menu.exec(toolbar_->mapToGlobal(at));
    });
    window_->addToolBar(toolbar_);
    applyToolbarItems(toolbarItems_, toolbarDisplay_);
  }
  --ignoreToolbarItemsChanges_;
  if (!toolbar_) return;
  KIVOQKADynamicMenuQueue queue = respondingQueue();
  for (QAction* item : toolbar_->actions()) {
    std::string identifier = actionIdentifier(item);
    if (!changed.contains(identifier)) continue;
    if (const local::Dictionary* menuItem = queue.itemWithIdentifier(identifier))
      updateToolbarItem(item, *menuItem, true);
  }
}

void KIVOQKAWindowController::updateToolbarState(const local::Dictionary* toolbar, const std::string& relativePath) {
  const local::Array* items = KIVOQKLEncoding::arrayFromDictionary(toolbar, "items", nullptr);
  toolbarItems_ = items ? strings(items) : toolbarDefault_;
  toolbarDisplay_ = toolbarDisplayModeFromString(KIVOQKLEncoding::stringFromDictionary(toolbar, "style", std::nullopt));
  toolbarStateRelativePath_ = relativePath;
  applyToolbarItems(toolbarItems_, toolbarDisplay_);
}

void KIVOQKAWindowController::applyToolbarItems(const std::vector<std::string>& identifiers, unsigned display) {
  if (!toolbar_) return;
  ++ignoreToolbarItemsChanges_;
  toolbar_->setToolButtonStyle(kStyles[display < 4 ? display : 0]);
  if (!identifiers.empty()) editToolbar(identifiers);
  --ignoreToolbarItemsChanges_;
}

void KIVOQKAWindowController::editToolbar(const std::vector<std::string>& identifiers) {
  auto remove = [this](QAction* item) {
    toolbar_->removeAction(item);
    item->deleteLater();
  };
  for (size_t i = 0; i < identifiers.size(); ++i) {
    QList<QAction*> items = toolbar_->actions();
    const std::string& identifier = identifiers[i];
    if (i < static_cast<size_t>(items.size())) {
      if (actionIdentifier(items[static_cast<qsizetype>(i)]) == identifier) continue;
      // The same item further on moves here; the one here goes.
      for (qsizetype j = items.size() - 1; j > static_cast<qsizetype>(i); --j)
        if (actionIdentifier(items[j]) == identifier) remove(items[j]);
      remove(items[static_cast<qsizetype>(i)]);
      items = toolbar_->actions();
    }
    QAction* made = toolbarItem(identifier, true);
    if (made == nullptr) continue;
    QAction* before = i < static_cast<size_t>(items.size()) ? items[static_cast<qsizetype>(i)] : nullptr;
    toolbar_->insertAction(before, made);
  }
  while (static_cast<size_t>(toolbar_->actions().size()) > identifiers.size()) remove(toolbar_->actions().back());
}

std::vector<std::string> KIVOQKAWindowController::toolbarIdentifiers() const {
  std::vector<std::string> out;
  if (toolbar_)
    for (QAction* item : toolbar_->actions()) out.push_back(actionIdentifier(item));
  return out;
}

QAction* KIVOQKAWindowController::toolbarItem(const std::string& identifier, bool inToolbar) {
  QObject* owner = toolbar_ ? static_cast<QObject*>(toolbar_.data()) : this;
  if (identifier == kSpace || identifier == kFlexibleSpace) {
    auto* spacer = new QWidget();
    if (identifier == kSpace)
      spacer->setFixedWidth(KIVOQKALayout::spacer());
    else
      spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* item = new QWidgetAction(owner);
    item->setDefaultWidget(spacer);
    item->setObjectName(QString::fromStdString(identifier));
    return item;
  }
  const local::Dictionary* menuItem = respondingQueue().itemWithIdentifier(identifier);
  if (menuItem == nullptr) return nullptr;
  const local::Array* subitems = KIVOQKLEncoding::arrayFromDictionary(menuItem, "subitems", nullptr);
  QAction* item = nullptr;
  if (inToolbar && subitems != nullptr && !subitems->empty()) {
    // A pull-down: a tool button showing its menu.
    auto* button = new QToolButton();
    button->setPopupMode(QToolButton::InstantPopup);
    auto* pullDown = new QWidgetAction(owner);
    pullDown->setDefaultWidget(button);
    item = pullDown;
  } else {
    item = new QAction(owner);
    connectMenuItem(item);
  }
  item->setObjectName(QString::fromStdString(identifier));
  updateToolbarItem(item, *menuItem, inToolbar);
  return item;
}

void KIVOQKAWindowController::updateToolbarItem(QAction* item, const local::Dictionary& menuItem, bool inToolbar) {
  auto text = [&](const char* key) { return KIVOQKLEncoding::stringFromDictionary(menuItem, key, std::nullopt); };
  std::optional<std::string> label = text("toolbarText");
  if (!label) label = text("text");
  std::optional<std::string> paletteLabel = text("defaultText");
  if (!paletteLabel) paletteLabel = label;
  QString shown = QString::fromStdString(label.value_or(""));
  item->setText(shown);
  item->setProperty(kPaletteLabel, QString::fromStdString(paletteLabel.value_or("")));
  if (auto tooltip = text("tooltip")) item->setToolTip(QString::fromStdString(*tooltip));
  QPointer<QToolButton> pullDown = pullDownOf(item);
  if (pullDown) {
    pullDown->setText(shown);
    pullDown->setToolTip(item->toolTip());
    pullDown->setToolButtonStyle(toolbar_ ? toolbar_->toolButtonStyle() : Qt::ToolButtonFollowStyle);
    QMenu* old = pullDown->menu();
    auto* menu = new QMenu(shown, pullDown);
    static const Any none;
    auto subitems = menuItem.find("subitems");
    KIVOQKLEncoding::addMenuItems(subitems != menuItem.end() ? subitems->second : none, *menu, delegate_,
                                  [this](QAction& chosen) { performMenuItem(&chosen); });
    // The menu bar's items carry the same shortcuts (the views' Ctrl+1 to
    // Ctrl+3): two actions of a window with one shortcut trigger neither.
    // Here they are shown, and taken only while this menu is open.
    std::function<void(QMenu*)> onlyWhileOpen = [&](QMenu* shown) {
      for (QAction* action : shown->actions()) {
        action->setShortcutContext(Qt::WidgetShortcut);
        if (action->menu() != nullptr) onlyWhileOpen(action->menu());
      }
    };
    onlyWhileOpen(menu);
    connectMenu(menu);
    pullDown->setMenu(menu);
    if (old != nullptr) old->deleteLater();
  }
  std::string icon = text("toolbarIcon").value_or("");
  if (icon.empty()) {
    item->setIcon(QIcon());
    return;
  }
  local::Size size = KIVOQKLEncoding::menuIconSize();
  auto iconOf = [](const local::Image& image) {
    return QIcon(QPixmap::fromImage(image.drawn(QApplication::palette("QToolBar"))));
  };
  if (auto image = bundleImage(icon)) {
    item->setIcon(iconOf(*image));
    return;
  }
  if (delegate_ == nullptr) return;
  if (inToolbar) {
    QPointer<QAction> waiting(item);
    delegate_->imageWithRelativePath(icon, size, [waiting, pullDown, icon, iconOf](std::optional<local::Image> image) {
      if (image) image->setName(icon);
      QIcon shownIcon = image ? iconOf(*image) : QIcon();
      if (waiting) waiting->setIcon(shownIcon);
      if (pullDown) pullDown->setIcon(shownIcon);
    });
    return;
  }
  base::Error error;
  std::optional<local::Image> image = delegate_->imageWithRelativePath(icon, size, "toolbar customisation", &error);
  if (error) base::LogPrintf("toolbar icon error: %v", error);
  item->setIcon(image ? iconOf(*image) : QIcon());
}

void KIVOQKAWindowController::storeToolbarState() {
  if (ignoreToolbarItemsChanges_ > 0 || !setToolbarItemsForm_ || !toolbar_) return;
  std::vector<std::string> identifiers = toolbarIdentifiers();
  unsigned display = modeOf(toolbar_->toolButtonStyle());
  if (identifiers == toolbarItems_ && display == toolbarDisplay_) return;
  local::Array inputs;
  for (const std::string& identifier : identifiers)
    inputs.emplace_back(local::Dictionary{{"name", Any(std::string("items"))}, {"value", Any(identifier)}});
  if (auto style = toolbarDisplayModeToString(display))
    inputs.emplace_back(local::Dictionary{{"name", Any(std::string("style"))}, {"value", Any(*style)}});
  base::LogPrintf("store toolbar: %s", local::Describe(Any(inputs)));
  send(std::make_shared<KIVOQKAForm>(this, &*setToolbarItemsForm_, std::move(inputs), std::nullopt,
                                     toolbarStateRelativePath_));
}

void KIVOQKAWindowController::customiseToolbar() {
  if (!toolbar_ || customisation_) return;
  customisation_ = new Customisation(*this);
  customisation_->open();
}

}  // namespace app::window
