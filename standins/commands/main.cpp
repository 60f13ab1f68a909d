// Stands in for system commands this OS lacks; it answers by the name it is
// started as (a link to it). Its state lies beside that link, so that every
// test has its own:
//
//   launchctl VERB ARG...   journals the arguments, one run per line, in
//                           launchctl.journal; prints launchctl.VERB.out and
//                           exits with the number in launchctl.VERB.status
//                           (both optional); "bootstrap DOMAIN PATH" and
//                           "bootout DOMAIN PATH" add and remove the job's
//                           label in launchctl.booted, which "list" prints.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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

int launchctl(const fs::path& dir, const std::vector<std::string>& args) {
  {
    std::ofstream journal(dir / "launchctl.journal", std::ios::app);
    for (size_t i = 0; i < args.size(); i++) journal << (i ? " " : "") << args[i];
    journal << "\n";
  }
  std::string verb = args.empty() ? "" : args[0];
  fs::path booted = dir / "launchctl.booted";
  std::vector<std::string> labels = lines(read(booted));
  if (verb == "list") {
    for (const auto& l : labels) std::cout << l << "\n";
  } else if ((verb == "bootstrap" || verb == "bootout") && args.size() == 3) {
    std::string label = fs::path(args[2]).stem().string() + " " + args[1];
    std::erase(labels, label);
    if (verb == "bootstrap") labels.push_back(label);
    std::ofstream out(booted, std::ios::trunc);
    for (const auto& l : labels) out << l << "\n";
  }
  std::cout << read(dir / ("launchctl." + verb + ".out"));
  std::cout.flush();
  std::string status = read(dir / ("launchctl." + verb + ".status"));
  return status.empty() ? 0 : std::stoi(status);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path self(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path dir = self.parent_path();
  if (self.filename() == "launchctl") return launchctl(dir, args);
  std::cerr << self.filename().string() << ": no such command here\n";
  return 127;
}
