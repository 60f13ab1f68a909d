// Writes the state file in a folder for ever, each snapshot a number one
// higher than the last with a large payload, as the daemon writes it after
// its start-up read. The crash-safety test kills it at random moments.
#include <cstdio>
#include <string>

#include "persistence/continuation.h"
#include "persistence/controller.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  auto state = persistence::New("state", argv[1], base::Logger());
  if (auto read = state->CopyPropertyList(); !read) {
    std::fprintf(stderr, "%s\n", read.error().Message().c_str());
    return 1;
  }
  const std::string payload(512 * 1024, 'x');
  for (int64_t n = 1;; ++n) {
    persistence::Snapshot snapshot{{"n", base::reflect::Any(n)}, {"payload", base::reflect::Any(payload)}};
    if (base::Error err = state->SetPropertyList(base::reflect::Any(std::move(snapshot)))) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
  }
}
