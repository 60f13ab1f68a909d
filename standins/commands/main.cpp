// Stands in for system commands this OS lacks; it answers by the name it is
// started as (a link to it). Its state lies beside that link, so that every
// test has its own. Every command journals its arguments, one run per line,
// in NAME.journal; prints NAME.out when that file exists (else its canned
// answer); exits with the number in NAME.status (0 without one); and, when
// NAME.stall exists, never ends by itself.
//
//   launchctl VERB ARG...   NAME is "launchctl.VERB" for the output and the
//                           status; "bootstrap DOMAIN PATH" and "bootout
//                           DOMAIN PATH" add and remove the job's label in
//                           launchctl.booted, which "list" prints.
//   killall -SIG NAME       signals only the process whose id the variable
//                           kivo_killall_pid holds (a process the test
//                           started); without it nothing matches (status 1).
//   system_profiler, kextstat, kmutil, systemextensionsctl, defaults, log
//                           canned answers of a machine with one third-party
//                           extension.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

void journal(const fs::path& dir, const std::string& name, const std::vector<std::string>& args) {
  std::ofstream out(dir / (name + ".journal"), std::ios::app);
  for (size_t i = 0; i < args.size(); i++) out << (i ? " " : "") << args[i];
  out << "\n";
}

// The scripted end of a run: output (NAME.out, else canned), a stall, the
// status.
int answer(const fs::path& dir, const std::string& name, const std::string& canned) {
  fs::path out = dir / (name + ".out");
  std::cout << (fs::exists(out) ? read(out) : canned);
  std::cout.flush();
  if (fs::exists(dir / (name + ".stall"))) {
    for (;;) ::pause();
  }
  std::string status = read(dir / (name + ".status"));
  return status.empty() ? 0 : std::stoi(status);
}

int launchctl(const fs::path& dir, const std::vector<std::string>& args) {
  journal(dir, "launchctl", args);
  std::string verb = args.empty() ? "" : args[0];
  fs::path booted = dir / "launchctl.booted";
  std::vector<std::string> labels = lines(read(booted));
  std::string canned;
  if (verb == "list") {
    for (const auto& l : labels) canned += l + "\n";
  } else if ((verb == "bootstrap" || verb == "bootout") && args.size() == 3) {
    std::string label = fs::path(args[2]).stem().string() + " " + args[1];
    std::erase(labels, label);
    if (verb == "bootstrap") labels.push_back(label);
    std::ofstream out(booted, std::ios::trunc);
    for (const auto& l : labels) out << l << "\n";
  }
  return answer(dir, "launchctl." + verb, canned);
}

int signalNumber(std::string name) {
  static const std::map<std::string, int> names{{"HUP", SIGHUP}, {"INT", SIGINT}, {"TERM", SIGTERM},
                                                {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
  if (name.starts_with("SIG")) name.erase(0, 3);
  auto it = names.find(name);
  if (it != names.end()) return it->second;
  return std::all_of(name.begin(), name.end(), ::isdigit) && !name.empty() ? std::stoi(name) : -1;
}

int killall(const fs::path& dir, const std::vector<std::string>& args) {
  journal(dir, "killall", args);
  int status = answer(dir, "killall", "");
  if (status != 0) return status;
  int sig = SIGTERM;
  if (!args.empty() && args[0].starts_with("-")) sig = signalNumber(args[0].substr(1));
  if (sig < 0) {
    std::cerr << "killall: unknown signal " << args[0] << "\n";
    return 1;
  }
  const char* pid = std::getenv("kivo_killall_pid");
  if (pid == nullptr || *pid == '\0') {
    std::cerr << "No matching processes belonging to you were found\n";
    return 1;
  }
  if (::kill(static_cast<pid_t>(std::stol(pid)), sig) != 0) {
    std::perror("killall");
    return 1;
  }
  return 0;
}

const std::map<std::string, std::string>& cannedAnswers() {
  static const std::map<std::string, std::string> answers{
      {"system_profiler",
       "Software:\n\n    System Software Overview:\n\n      System Version: Stand-in 14.0 (23A344)\n"
       "      Kernel Version: Stand-in 23.0.0\n      Boot Volume: Machine\n"},
      {"kextstat",
       "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"
       "    1  147 0 0 0 com.apple.kpi.bsd (23.0.0) 0 <>\n"
       "    2   11 0 0 0 com.apple.kpi.dsep (23.0.0) 0 <>\n"
       "  181    0 0 0 0 org.example.driver (1.2) 0 <8 6 5 3 1>\n"},
      {"kmutil", "No variant specified, falling back to release\nBoot kernel collection: 1 kext\n"},
      {"systemextensionsctl", "0 extension(s)\n"},
      {"defaults", "1.0\n"},
      {"log",
       "Filtering the log data using \"process CONTAINS \\\"kivo\\\"\"\n"
       "Timestamp                       Thread     Type        Activity             PID    TTL\n"},
  };
  return answers;
}

// Where the link this program was started through lies: a shell that found
// it in the search path passes its bare name.
fs::path startedAs(const char* arg0) {
  fs::path self(arg0);
  if (self.has_parent_path()) return self;
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "");
  for (std::string dir; std::getline(entries, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / self).c_str(), X_OK) == 0) return fs::path(dir) / self;
  }
  return self;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self = startedAs(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path dir = self.parent_path();
  std::string name = self.filename().string();
  if (name == "launchctl") return launchctl(dir, args);
  if (name == "killall") return killall(dir, args);
  auto canned = cannedAnswers().find(name);
  if (canned != cannedAnswers().end()) {
    journal(dir, name, args);
    return answer(dir, name, canned->second);
  }
  std::cerr << name << ": no such command here\n";
  return 127;
}
