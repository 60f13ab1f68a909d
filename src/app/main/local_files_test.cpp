// Schedule files: the open dialog, files opened with the application and
// the export through the save dialog, with the forms the controller would
// send kept.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "app/main/app_delegate.h"
#include "app/main/local_controller.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"
#include "base/json/json.h"
#include "local/input_file.h"

namespace app::main {
namespace local_files_test {

using testing::RunUntil;

// A controller that sends no form: it writes each schedule form down as one line of text, and the
// daemon's part is played by answer when a test sets it. The reading of files and the dialogs
// remain the real ones.
class Keeping : public KIVOQKALocalController {
 public:
  // The forms as "FORM INPUTS" (a file input as "file:NAME:BYTES").
  std::vector<std::string> submitted;
  // Called for every form, also for those not kept in submitted. While it is empty no completion
  // runs, as if the daemon had not answered yet.
  std::function<void(Completion&)> answer;

 protected:
  void submitForm(const local::Dictionary* form, const local::Array* inputs, const std::string&,
                  Completion completion) override {
    // The line starts with the form's action. A missing form gives "none", which the filter below
    // drops, so a line in submitted also shows that the controller found its form.
    std::string line = form ? local::KIVOQKLEncoding::stringFromDictionary(form, "action", "").value_or("") : "none";
    if (inputs)
      for (const auto& i : *inputs) {
        // Relies on each input being a dictionary with a "name" and a "value", as the controller
        // builds them.
        const auto* d = i.As<local::Dictionary>();
        const std::string name = local::KIVOQKLEncoding::stringFromDictionary(d, "name", "").value_or("");
        const auto& value = d->at("value");
        if (const auto* file = value.As<std::shared_ptr<local::KIVOQKLInputFile>>())
          line += " " + name + "=file:" + (*file)->filename() + ":" + (*file)->data();
        else
          line += " " + name + "=" + local::KIVOQKLEncoding::stringFromDictionary(d, "value", "").value_or("");
      }
    // Only the schedules' forms: the window sends its own meanwhile.
    if (line.starts_with("/schedule-")) submitted.push_back(line);
    if (answer) answer(completion);
  }
};

// Gives each test a controller with a running session and the import form in its menus, and a
// folder of its own for the files.
class Files : public testing::WithDesktop {
 protected:
  void SetUp() override {
    // The session has to be established and the main window shown before the menus are set, as the
    // import looks its form up in that window's menus.
    ASSERT_TRUE(RunUntil([&] {
      return controller.session()->state() == local::KIVOQKLSessionStateEstablished &&
             controller.window()->objectName() == "main";
    }));
    testing::Spin(200);
    // The window's menus offer the import.
    controller.updateWindow(app::window::testing::Dict(R"({"menus":{"menu":[
        {"id":"import schedule","type":"item","form":{"id":"import schedule","action":"/schedule-import"}}]}})"),
                            "main-window");
  }
  std::string Write(const std::string& name, const std::string& bytes) { return folder.Write(name, bytes); }
  Keeping controller;
  testing::Folder folder{"qk-files"};
  // A reference into folder, and therefore declared after it.
  const std::filesystem::path& dir = folder.path;
};

TEST_F(Files, TheOpenDialogImportsEachFileReportingWhatCannotBeRead) {
  const std::string a = Write("a.qk-schedule", "A");
  // The link's target is a good schedule with the right extension, so only the link itself can be
  // the reason for the refusal.
  Write("real.qk-schedule", "R");
  // A link is refused: schedules are read without following links.
  std::filesystem::create_symlink(dir / "real.qk-schedule", dir / "b.qk-schedule");
  // Collects the errors the controller presents, and must exist before the dialog is accepted.
  testing::Presented presented;
  controller.openImportSchedule();
  QFileDialog* dialog = controller.importDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->nameFilters().join(",").contains("*.qk-schedule"));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  dialog->setDirectory(QString::fromStdString(dir.string()));
  auto* replace = dialog->findChild<QCheckBox*>("replace");
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->text(), "Replace existing schedule");
  EXPECT_FALSE(replace->isChecked());
  // The box is read when the dialog finishes, so this turns up as "replace existing=true" in the
  // form below.
  replace->setChecked(true);
  // The object name Qt gives its own dialog's name field; a native dialog would have no such
  // child.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  // Several files are typed as quoted names. The link comes first on purpose: that a is still
  // imported shows that the loop goes on after a failure.
  name->setText("\"b.qk-schedule\" \"a.qk-schedule\"");
  testing::Screenshot(dialog, "import-dialog");
  // Called by name because QFileDialog declares accept() protected.
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(RunUntil([&] { return !presented.texts.empty(); }, 5));
  EXPECT_EQ(controller.submitted,
            (std::vector<std::string>{"/schedule-import replace existing=true schedule=file:a.qk-schedule:A"}));
  EXPECT_NE(testing::Join(presented.texts).find("b.qk-schedule"), std::string::npos) << testing::Join(presented.texts);
}

// The extension counts in any case, and the name reaches the form as it is on disk, capitals
// included. Sorting out other files is hasScheduleExtension's part; importSchedulesAtURLs does not
// look at the extension.
TEST_F(Files, OpenedFilesImportTheSchedulesAmongThem) {
  const std::string a = Write("a.QK-SCHEDULE", "A");
  const std::string b = Write("b.txt", "B");
  EXPECT_TRUE(controller.importSchedulesAtURLs({a}) == base::Error());
  EXPECT_TRUE(KIVOQKALocalController::hasScheduleExtension(a));
  EXPECT_FALSE(KIVOQKALocalController::hasScheduleExtension(b));
  EXPECT_EQ(controller.submitted,
            (std::vector<std::string>{"/schedule-import replace existing=false schedule=file:a.QK-SCHEDULE:A"}));
  // The missing file stands first, so the readable one after it must not be sent: the count stays
  // at the one form from above.
  EXPECT_TRUE(controller.importSchedulesAtURLs({(dir / "missing.qk-schedule").string(), a}));
  EXPECT_EQ(controller.submitted.size(), 1u) << "the first failure stops the import";
}

TEST_F(Files, TheExportIsSavedUnderTheDaemonsName) {
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)";
  // Answers within the submit itself, before openExportSchedule has returned.
  controller.answer = [&](KIVOQKALocalController::Completion& done) {
    auto response = std::make_shared<local::URLResponse>();
    response->status_code = 200;
    // The name tries to leave its folder; the dialog must offer only the last component,
    // "Evening.qk-schedule".
    response->header.Set("Content-Disposition", R"(attachment; filename="../Evening.qk-schedule")");
    done(plist, response, {});
  };
  controller.openExportSchedule(app::window::testing::Dict(R"({"id":"export schedule","action":"/schedule-export"})"));
  // The dialog opens from the main queue, so it is not there yet when the call returns.
  ASSERT_TRUE(RunUntil([&] { return controller.exportDialog() != nullptr; }, 5));
  QFileDialog* dialog = controller.exportDialog();
  EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/schedule-export"}));
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Evening.qk-schedule");
  // Points the dialog at the test's folder; the suggested name stays in the field.
  dialog->setDirectory(QString::fromStdString(dir.string()));
  testing::Screenshot(dialog, "export-dialog");
  QMetaObject::invokeMethod(dialog, "accept");
  // The file appears under its name only once it is complete, so it can be compared as soon as it
  // exists.
  ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(dir / "Evening.qk-schedule"); }, 5));
  EXPECT_EQ(testing::ReadAll((dir / "Evening.qk-schedule").string()), plist);
}

}  // namespace local_files_test
}  // namespace app::main
