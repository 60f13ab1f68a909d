// The main window controller's schedule files: imports through the open
// dialog, files opened with the application, the clipboard and drops on
// the list; the export through the save dialog, and rows handed to the
// clipboard and to drags with an exported schedule file. The application
// moves the bytes between the user's files, the clipboard and the daemon;
// it never reads a schedule itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMimeData>
#include <QSaveFile>
#include <QTableView>
#include <QUrl>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "app/main/local_controller.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/http/mime.h"
#include "base/log.h"
#include "base/os.h"
#include "local/input_file.h"
#include "local/platform.h"
#include "app/window/utilities.h"

namespace app::main {

using base::reflect::Any;
using local::KIVOQKLEncoding;

namespace {

// One form input as the daemon's forms carry it, a dictionary of "name" and "value". The value may
// be text or a file; a form with several files repeats the name, one entry for each.
Any input(std::string name, Any value) {
  return Any(local::Dictionary{{"name", Any(std::move(name))}, {"value", std::move(value)}});
}

// A schedule file goes to the daemon in one request, whose body holds at
// most 32 MiB: a larger file could never be sent, and a file that grows
// while it is read is not read past it. Files pasted or dropped together
// share one request, and the bound.
constexpr size_t kMaxScheduleBytes = size_t{32} << 20;

// The file at path, a regular file of at most room bytes (a pipe, which
// might never end, or a device is refused unread); room shrinks by what was
// read.
base::Result<std::string> readScheduleFile(const std::string& path, size_t& room) {
  // O_NOFOLLOW makes the open fail when the last component is a link. O_NONBLOCK keeps the open of
  // a pipe without a writer from waiting forever, before the type check below can refuse it; for a
  // regular file it changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(base::OsError("open", path, errno));
  // Closes the descriptor on each of the returns below, the failing ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not of the path: the answer is about the very file read below,
  // even if the path is given to another one meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(base::OsError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::Errorf("read %s: not a regular file", path));
  auto tooLarge = [&] {
    return std::unexpected(base::Errorf("read %s: past the %d MiB that the schedules imported at once may hold", path,
                                        static_cast<int>(kMaxScheduleBytes >> 20)));
  };
  // Refused before the reserve below, so a huge file costs neither memory nor reading. The size is
  // only the first bound, as the file may still grow.
  if (static_cast<uint64_t>(st.st_size) > room) return tooLarge();
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal came before any byte was read; nothing is lost by reading again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::OsError("read", path, errno));
    if (n == 0) break;
    // data.size() never passes room, so the difference cannot wrap below zero. With room 100 and
    // 90 bytes read, a chunk of 20 is more than the 10 left and the whole file is refused, not cut
    // short.
    if (static_cast<size_t>(n) > room - data.size()) return tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  // Taken off only after a complete read: a refused file leaves the caller's room as it was.
  room -= data.size();
  return data;
}

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which the bytes of UTF-8 text beyond ASCII are where char is signed.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Only the path is lowered, so the constant has to be in lower case to match. The dot is part of
// the suffix: "a.QK-SCHEDULE" passes, "aqk-schedule" does not. The file itself is not looked at.
bool KIVOQKALocalController::hasScheduleExtension(const std::string& path) {
  const std::string suffix = "." + std::string(local::kKIVOQKAFileExtensionSchedule);
  return lowered(path).ends_with(suffix);
}

// Sends one file as one form. The room starts anew with each call, so files imported one after
// another each have the full bound, unlike those pasted together. The error returned is about
// reading the file only; with no completion given, the daemon's answer is not reported here.
base::Error KIVOQKALocalController::importScheduleAtURL(const std::string& path, bool replacing) {
  size_t room = kMaxScheduleBytes;
  auto bytes = readScheduleFile(path, room);
  if (!bytes) return bytes.error();
  const std::string name = std::filesystem::path(path).filename().string();
  local::Array inputs = {
      input("replace existing", Any(std::string(replacing ? "true" : "false"))),
      input("schedule", Any(local::KIVOQKLInputFile::newWithFilename(name, "", std::move(*bytes)))),
  };
  // Looked up in the window's menus for each file, so the import follows the form the menus offer
  // at that moment.
  const local::Dictionary* form = windowMenus().formWithIdentifier(std::string("import schedule"));
  submitForm(form, &inputs, "", nullptr);
  return {};
}

// Stops at the first file that cannot be read. The files before it are already submitted and stay
// so; those after it are not tried. None of them replaces the existing schedule.
base::Error KIVOQKALocalController::importSchedulesAtURLs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (base::Error failed = importScheduleAtURL(path, false)) return failed;
  return {};
}

// Asks the daemon which extensions the open dialog should offer. The list changes only when the
// answer is a list: after an error or any other value the former extensions stay in use. Elements
// that are not strings are passed over, and an empty list is accepted, since openImportSchedule
// has its own fallback.
void KIVOQKALocalController::updateImportExtensions() {
  fetchView("import-schedule-extensions", [this](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    if (error) {
      base::LogPrintf("import extensions error: %v", error);
      return;
    }
    const local::Array* list = root.As<local::Array>();
    if (list == nullptr) {
      base::LogPrintf("menus error: unexpected encoding %s", local::Describe(root));
      return;
    }
    importScheduleExtensions_.clear();
    for (const Any& v : *list)
      if (const auto* s = v.As<std::string>()) importScheduleExtensions_.push_back(*s);
  });
}

// Back to the one extension the application itself knows, dropping what the daemon listed.
void KIVOQKALocalController::removeImportExtensions() {
  importScheduleExtensions_ = {std::string(local::kKIVOQKAFileExtensionSchedule)};
}

// The open dialog, window-modal, its check box in its own layout.
void KIVOQKALocalController::openImportSchedule() {
  auto* dialog = new QFileDialog(window());
  dialog->setObjectName("importschedule");
  // Qt's own dialog is needed: the check box below goes into its grid layout, which a native
  // dialog would not show.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters;
  // A copy of each extension, since the dots are trimmed off it and the member must stay as it is.
  // ".abc." becomes "*.abc"; an extension of dots alone becomes empty and is dropped, as "*."
  // would be no useful pattern.
  for (std::string extension : importScheduleExtensions_) {
    while (extension.starts_with('.')) extension.erase(0, 1);
    while (extension.ends_with('.')) extension.pop_back();
    if (!extension.empty()) filters << QString::fromStdString("*." + extension);
  }
  // An empty pattern list would leave the user without a usable filter, so the schedule extension
  // stands in.
  if (filters.isEmpty()) filters << QString::fromStdString("*." + std::string(local::kKIVOQKAFileExtensionSchedule));
  dialog->setNameFilter(tr("Schedules (%1)").arg(filters.join(' ')));
  dialog->setWindowTitle(tr("Import"));
  dialog->setLabelText(QFileDialog::Accept, tr("Import"));
  dialog->setLabelText(QFileDialog::LookIn, tr("Import a schedule from a file:"));
  auto* replace = new QCheckBox(tr("Replace existing schedule"), dialog);
  replace->setObjectName("replace");
  // rowCount() is the first row past the existing ones, so the box gets a row of its own under the
  // dialog's widgets; a column span of -1 stretches it to the right edge.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) grid->addWidget(replace, grid->rowCount(), 0, 1, -1,
                                                                                 Qt::AlignCenter);
  QPointer<KIVOQKALocalController> self(this);
  // Runs for a cancelled dialog too, which is why the deletion comes first. It is deferred, so the
  // dialog, its selected files and its check box can still be read below. Each file that fails is
  // reported and the loop goes on with the next, where importSchedulesAtURLs would stop.
  connect(dialog, &QFileDialog::finished, this, [self, dialog, replace](int result) {
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) return;
    for (const QString& file : dialog->selectedFiles())
      if (base::Error failed = self->importScheduleAtURL(file.toStdString(), replace->isChecked()))
        local::platform::presentError(failed);
  });
  importDialog_ = dialog;
  // Returns at once; the user's choice arrives through the finished signal.
  dialog->open();
}

// Sends the form first and opens the save dialog only when the daemon has answered with the
// schedule. An error is shown instead of the dialog, and an answer with neither error nor data
// ends without one.
void KIVOQKALocalController::openExportSchedule(const local::Dictionary& form) {
  QPointer<KIVOQKALocalController> self(this);
  submitForm(&form, nullptr, "", [self](std::optional<std::string> data,
                                        std::shared_ptr<const local::URLResponse> response, base::Error error) {
    // The dialog is opened from the main queue, not from within the completion. The controller may
    // be gone by the time this runs, so self is tested here, before anything is done with it.
    local::platform::mainQueueAsync([self, data = std::move(data), response, error] {
      if (!self) return;
      if (error) return local::platform::presentError(error);
      if (!data) return;
      self->saveExport(*data, suggestedFilename(response.get()));
    });
  });
}

// The file name from the answer's Content-Disposition header: attachment;
// filename="../Evening.qk-schedule" gives "Evening.qk-schedule". Without a response, a header that
// parses or a filename in it, there is no name, and each caller decides what that means.
std::optional<std::string> KIVOQKALocalController::suggestedFilename(const local::URLResponse* response) {
  if (response == nullptr) return std::nullopt;
  auto disposition = base::http::ParseMediaType(response->header.Get("Content-Disposition"));
  if (!disposition) return std::nullopt;
  auto name = disposition->params.find("filename");
  if (name == disposition->params.end()) return std::nullopt;
  // Only the last component: a name from outside never leaves its folder.
  std::string file = std::filesystem::path(name->second).filename().string();
  // What is left may still be no file's name: "folder/" has an empty last component, and ".." is
  // its own last component.
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  return file;
}

// Lets the user choose where the exported bytes go and writes them when the dialog is accepted.
// The bytes are written as the daemon sent them.
void KIVOQKALocalController::saveExport(const std::string& data, const std::optional<std::string>& suggested) {
  auto* dialog = new QFileDialog(window());
  dialog->setObjectName("exportschedule");
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  const std::string extension(local::kKIVOQKAFileExtensionSchedule);
  dialog->setNameFilter(tr("Schedules (*.%1)").arg(QString::fromStdString(extension)));
  // Added by the dialog when the typed name has no suffix, so "Evening" is saved with the schedule
  // extension.
  dialog->setDefaultSuffix(QString::fromStdString(extension));
  dialog->setWindowTitle(tr("Export"));
  dialog->setLabelText(QFileDialog::Accept, tr("Export"));
  dialog->setLabelText(QFileDialog::LookIn, tr("Export your schedule to a file:"));
  dialog->setLabelText(QFileDialog::FileName, tr("Save As:"));
  // A suggested name of another kind is ignored and the user types one.
  if (suggested && hasScheduleExtension(*suggested)) dialog->selectFile(QString::fromStdString(*suggested));
  // data is captured by copy: the caller's string is gone long before the user closes the dialog.
  connect(dialog, &QFileDialog::finished, this, [dialog, data](int result) {
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    // Written whole or not at all: a temporary file renamed into place.
    QSaveFile file(dialog->selectedFiles().first());
    // A write may fail or take fewer bytes than asked, so the count is compared with the full
    // size. Only commit() puts the file in place; when an earlier step fails it is not reached,
    // and a file already under that name keeps its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(data.data(), static_cast<qint64>(data.size())) !=
                                                static_cast<qint64>(data.size()) ||
        !file.commit())
      local::platform::presentError(local::MakeError(local::NSCocoaErrorDomain, 512, {},
                                                     local::Error::Described(file.errorString().toStdString())));
  });
  exportDialog_ = dialog;
  dialog->open();
}

// ---- The clipboard and drags -----------------------------------------------------------

bool KIVOQKALocalController::canImportURL(const QUrl& url) {
  // Two conditions: the window's menus must hold the import form at present, and the URL must have
  // the schedule extension.
  return windowMenus().formWithIdentifier(std::string("import schedule")) != nullptr &&
         app::window::hasFileExtension(url, std::string(local::kKIVOQKAFileExtensionSchedule));
}

// One importable file is enough. Other files beside it do no harm, as pasteSchedulesFromPasteboard
// picks by the same extension.
bool KIVOQKALocalController::canImportPasteboard(const QMimeData& data) {
  for (const QUrl& url :
       app::window::fileURLsWithFileExtension(data, std::string(local::kKIVOQKAFileExtensionSchedule)))
    if (canImportURL(url)) return true;
  return false;
}

// Sends the files of a paste or a drop as one form, all or none: it is submitted after the loop,
// so one unreadable file means that nothing is sent.
base::Error KIVOQKALocalController::pasteSchedulesFromPasteboard(const QMimeData& data) {
  const local::Dictionary* form = windowMenus().formWithIdentifier(std::string("paste"));
  local::Array inputs;
  size_t room = kMaxScheduleBytes;
  for (const QUrl& url :
       app::window::fileURLsWithFileExtension(data, std::string(local::kKIVOQKAFileExtensionSchedule))) {
    const std::string path = url.toLocalFile().toStdString();
    // room carries over from file to file. After one of 20 MiB, 12 MiB are left, and a second of
    // 15 MiB is refused although it would fit alone.
    auto bytes = readScheduleFile(path, room);
    if (!bytes) return bytes.error();
    inputs.push_back(input("schedule", Any(local::KIVOQKLInputFile::newWithFilename(
                                           std::filesystem::path(path).filename().string(), "", std::move(*bytes)))));
  }
  submitForm(form, &inputs, "", nullptr);
  return {};
}

void KIVOQKALocalController::paste() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return;
  if (base::Error failed = pasteSchedulesFromPasteboard(*data)) local::platform::presentError(failed);
}

// Cut and copy share their code; what differs is the form found by the sender's identifier.
void KIVOQKALocalController::cut(QObject* sender) { cutOrCopy(sender); }

void KIVOQKALocalController::copy(QObject* sender) { cutOrCopy(sender); }

void KIVOQKALocalController::cutOrCopy(QObject* sender) {
  // The form belongs to the queue that responds now, not to the window's menus. Without one the
  // clipboard is left untouched.
  const local::Dictionary* form = respondingQueue().formWithIdentifier(app::window::userInterfaceItemIdentifier(sender));
  if (form == nullptr) return;
  writeToPasteboard(table_->selectedItems(), std::make_shared<app::window::KIVOQKAForm>(this, form));
}

// Paste depends on what the clipboard holds at this moment; every other item is left to the base
// class. The null test keeps a missing item from matching a pasteAction_ that is not set.
bool KIVOQKALocalController::validateUserInterfaceItem(QObject* item) {
  if (item != nullptr && item == pasteAction_) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && canImportPasteboard(*data);
  }
  return KIVOQKAWindowController::validateUserInterfaceItem(item);
}

// Fills the clipboard in two steps: the rows' texts at once, so they can be pasted without
// waiting, then the exported file when the daemon has answered the form. Items of another kind
// than KIVOQKALocalItem are left out.
void KIVOQKALocalController::writeToPasteboard(const std::vector<std::shared_ptr<app::window::KIVOQKAItem>>& items,
                                               std::shared_ptr<app::window::KIVOQKAForm> form) {
  std::vector<KIVOQKALocalItem*> writers;
  for (const auto& item : items)
    if (auto* writer = dynamic_cast<KIVOQKALocalItem*>(item.get())) writers.push_back(writer);
  auto* data = new QMimeData();
  writeItemsToPasteboard(*data, "text/plain", writers);
  // The clipboard takes ownership of data on the next line. The pointer kept here only serves to
  // recognise the object later, in writeAttachmentFromForm.
  clipboardData_ = data;
  QGuiApplication::clipboard()->setMimeData(data);
  writeAttachmentFromForm(std::move(form));
}

// Without a form the clipboard keeps the texts alone.
void KIVOQKALocalController::writeAttachmentFromForm(std::shared_ptr<app::window::KIVOQKAForm> form) {
  if (!form) return;
  QPointer<KIVOQKALocalController> self(this);
  submitForm(form->form(), form->additionalInputs(), form->relativePath(),
             [self](std::optional<std::string> data, std::shared_ptr<const local::URLResponse> response,
                    base::Error error) {
               local::platform::mainQueueAsync([self, data = std::move(data), response, error] {
                 if (!self) return;
                 if (error) return local::platform::presentError(error);
                 // Only onto the texts it belongs to: a clipboard that took
                 // something else since keeps it.
                 QClipboard* clipboard = QGuiApplication::clipboard();
                 if (!self->clipboardData_ || clipboard->mimeData() != self->clipboardData_.data()) return;
                 // The clipboard's object is replaced, not altered: every format is copied into a
                 // new one, the file is added there, and the whole is set again.
                 auto* next = new QMimeData();
                 for (const QString& format : self->clipboardData_->formats())
                   next->setData(format, self->clipboardData_->data(format));
                 // Without a file to add, the clipboard stays as it is; next was never handed
                 // over, so it is deleted here.
                 if (!self->writeToPasteboard(*next, data, response.get())) {
                   delete next;
                   return;
                 }
                 self->clipboardData_ = next;
                 clipboard->setMimeData(next);
               });
             });
}

// Writes the exported schedule into the pasteboard folder and adds its URL to data. Both a body
// and a response that names a schedule file are required. data is touched only in the last step,
// so a false return leaves it as it was.
bool KIVOQKALocalController::writeToPasteboard(QMimeData& data, const std::optional<std::string>& fileData,
                                               const local::URLResponse* response) {
  if (!fileData || response == nullptr) return false;
  std::optional<std::string> name = suggestedFilename(response);
  if (!name || !hasScheduleExtension(*name)) return false;
  std::optional<std::string> folder = pasteboardFolder();
  if (!folder) return false;
  const std::string path = *folder + "/" + *name;
  if (!writeFileAtomically(path, *fileData)) return false;
  // Appended to the URLs already there, since setUrls replaces the list.
  data.setUrls(data.urls() << QUrl::fromLocalFile(QString::fromStdString(path)));
  return true;
}

// The item that writes a row's data, or null when the row has none to give: another kind of item,
// one that cannot be selected, or one without types to write. The plain pointer gives the caller
// no share in the item's ownership.
KIVOQKALocalItem* KIVOQKALocalController::pasteboardWriterForRow(int row) {
  auto* item = dynamic_cast<KIVOQKALocalItem*>(table_->itemForTableRow(row).get());
  if (item == nullptr || !item->selectable() || item->writableTypes().empty()) return nullptr;
  return item;
}

// Adds the exported schedule to a drag of rows. It waits for the daemon, unlike the clipboard's
// way: the file must be in data before the drag goes on, and both the form and the completion
// refer to locals and arguments of this call.
void KIVOQKALocalController::draggingSessionWillBegin(QMimeData& data) {
  local::Array inputs;
  // The rows' identifiers, one to a line: "12\n15\n" gives 12, 15 and an empty last part, which is
  // skipped. With none left no form is sent.
  for (const QByteArray& id : data.data(kEventStoreIDType).split('\n'))
    if (!id.isEmpty()) inputs.push_back(input("id", Any(id.toStdString())));
  if (inputs.empty()) return;
  local::Dictionary form = {{"action", Any(std::string("/items-export"))}};
  app::window::sendFormAndWait(
      static_cast<app::window::KIVOQKAWindowControllerDelegate&>(*this), std::make_shared<app::window::KIVOQKAForm>(this, &form, std::move(inputs), std::nullopt, ""),
      [&](std::optional<std::string> body, std::shared_ptr<const local::URLResponse> response, base::Error error) {
        // The drag is not called off: it goes on with the data it already had.
        if (error) return local::platform::presentError(error);
        writeToPasteboard(data, body, response.get());
      });
}

// Tells the drag whether a drop here would be taken. With an importable file, a drag from the list
// has an empty offer and gets IgnoreAction, while one from anywhere else gets CopyAction, whatever
// actions its source lists.
Qt::DropAction KIVOQKALocalController::validateDrop(const QMimeData& data, QObject* source, Qt::DropActions possible) {
  if (!canImportPasteboard(data)) return Qt::IgnoreAction;
  // Inside the application the list offers nothing as a drag's source, so
  // its own rows never drop back onto it.
  const bool fromList = source != nullptr && source == tableView_;
  const Qt::DropActions offered = fromList ? Qt::DropActions() : possible;
  return (offered & Qt::CopyAction) || !fromList ? Qt::CopyAction : Qt::IgnoreAction;
}

// True means that the files were read and their form handed on, not that the daemon has imported
// them.
bool KIVOQKALocalController::acceptDrop(const QMimeData& data) {
  base::Error failed = pasteSchedulesFromPasteboard(data);
  if (!failed) return true;
  // Shown once the drop is over: a modal box inside it would hold up the
  // drag's source.
  onMain([failed] { local::platform::presentError(failed); });
  return false;
}

}  // namespace app::main
