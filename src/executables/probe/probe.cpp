// A test helper that tells how it was started: its identity, working
// directory, arguments and environment, one "key=value" line each on its
// standard output, and one line on its standard error. PROBE_EXIT sets its
// exit status; PROBE_AWAIT names a file it waits for before it exits.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("uid=%u\ngid=%u\npid=%d\n", static_cast<unsigned>(::getuid()), static_cast<unsigned>(::getgid()),
              static_cast<int>(::getpid()));
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  std::sort(groups.begin(), groups.end());
  std::string list;
  for (gid_t g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
  std::printf("groups=%s\n", list.c_str());
  char cwd[4096];
  std::printf("cwd=%s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  for (char** e = environ; *e; ++e) std::printf("env=%s\n", *e);
  std::fflush(stdout);
  std::fprintf(stderr, "probe stderr\n");
  if (const char* await = std::getenv("PROBE_AWAIT")) {
    struct stat st{};
    while (::stat(await, &st) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const char* code = std::getenv("PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
