/*
 * Test support that replaces the machine and records what happens on it. StandInMachine drives a
 * helper program on a directory of its own and points the process-wide external paths there, while
 * LogCapture keeps log lines in memory for tests to search. The paths are global, so machines must
 * be destroyed in the reverse order of their creation.
 */
#include "platform/platform_testing.h"

#include "base/build_path_testing.h"

namespace platform::testing {

StandInMachine::StandInMachine() : oldPath_(external::Path()), oldSystem_(external::System()) {
  // The process id and this counter keep directories apart between test processes and within one.
  static int serial = 0;
  dir_ = (std::filesystem::temp_directory_path() /
          ("qk-machine-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
             .string();
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir_);
  base::Error err = Tool({"init"});
  EXPECT_FALSE(err) << err.Message();
  external::UseStandIns(dir_);
}

StandInMachine::~StandInMachine() {
  // The paths are put back first, so they no longer name the directory when it is removed.
  external::SetPath(oldPath_);
  external::SetSystem(oldSystem_);
  std::error_code ec;
  // The error_code form does not throw for a file system error, which must not leave a destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::string StandInMachine::File(std::string_view name) const { return dir_ + "/" + std::string(name); }

base::Error StandInMachine::Tool(std::vector<std::string> args) const {
  // The directory goes right after the subcommand: {"init"} becomes {"init", dir_}. args must
  // therefore hold at least the subcommand.
  args.insert(args.begin() + 1, dir_);
  auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
  cmd.Stderr = base::exec::Redirect::kCapture;
  base::Error err = cmd.Run();
  return err ? base::Errorf("%w: %s", err, cmd.CapturedStderr()) : err;
}

base::Error StandInMachine::ToolWithInput(std::vector<std::string> args, std::string input) const {
  args.insert(args.begin() + 1, dir_);
  auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
  cmd.Stdin = std::move(input);
  return cmd.Run();
}

std::vector<std::string> StandInMachine::Journal() const {
  auto out = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", dir_}).Output();
  std::vector<std::string> lines;
  // A failed run looks like an empty journal.
  if (!out) return lines;
  size_t start = 0;
  // Only lines ended by a newline count, so a last line still being written is not returned.
  for (size_t nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(out->substr(start, nl - start));
  }
  return lines;
}

std::vector<std::string> StandInMachine::JournalWith(std::string_view needle) const {
  std::vector<std::string> out;
  for (auto& l : Journal()) {
    if (l.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

bool StandInMachine::AwaitJournal(std::string_view needle, size_t count) const {
  return Eventually([&] { return JournalWith(needle).size() >= count; });
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {}

bool LogCapture::Enabled(const base::Context&, base::Level) const { return true; }

base::Error LogCapture::Handle(const base::Context&, const base::Record& r) {
  Line line{r.level, r.message, fixed_};
  // Attributes of the record replace fixed ones of the same key.
  for (const base::Attr& a : r.attrs) line.attrs[prefix_ + a.key] = a.value.Text();
  std::lock_guard lock(state_->mu);
  // The index is stored before the line is appended, so it equals the line's position.
  state_->byMessage[line.message].push_back(state_->lines.size());
  state_->lines.push_back(std::move(line));
  return {};
}

std::shared_ptr<base::Handler> LogCapture::WithAttrs(std::vector<base::Attr> attrs) const {
  // The copy shares state_, so lines logged through a derived handler appear in the original too.
  auto h = std::make_shared<LogCapture>(*this);
  for (const auto& a : attrs) h->fixed_[prefix_ + a.key] = a.value.Text();
  return h;
}

std::shared_ptr<base::Handler> LogCapture::WithGroup(std::string name) const {
  auto h = std::make_shared<LogCapture>(*this);
  // Prefixes add up: group "a" and then "b" turn key "k" into "a.b.k".
  h->prefix_ += name + ".";
  return h;
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

std::vector<LogCapture::Line> LogCapture::With(std::string_view message) const {
  std::vector<Line> out;
  std::lock_guard lock(state_->mu);
  auto found = state_->byMessage.find(message);
  if (found == state_->byMessage.end()) return out;
  out.reserve(found->second.size());
  for (size_t at : found->second) out.push_back(state_->lines[at]);
  return out;
}

bool LogCapture::Await(std::string_view message, size_t count) const {
  return Eventually([&] { return With(message).size() >= count; });
}

LoopedBroadcasts::LoopedBroadcasts() : Looped(base::Logger(std::make_shared<LogCapture>())) {}

void LoopedBroadcasts::Observe(broadcast::Broadcaster b) {
  OnLoop([&] { Looped::Observe(b); });
}

}  // namespace platform::testing
