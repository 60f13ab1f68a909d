// Whether a path lies inside one of a set of directories, by the directories'
// identity on disk (device and file number): a set directory is found also
// through symbolic links, and a namesake elsewhere is not it.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace comparison {

class WithinDirectories {
 public:
  // Whether a directory above path (never path itself) is one of the set.
  // Links in path are resolved first; a path that does not exist is walked
  // as written. Fails with an error naming "evalsymlink" or "stat", the
  // path and the cause.
  base::Result<bool> Within(std::string_view path) const;

 private:
  friend base::Result<WithinDirectories> NewWithinDirectories(const std::vector<std::string>& directories);

  std::map<std::string, bool> match;  // the last element of each directory
  std::vector<struct stat> fi;        // the status of each directory
};

// The test for these directories, each an absolute path ("must be absolute:
// %q"); one that does not exist is skipped, one that is not a directory
// fails ("require directory: %q"), as does any other failure to look.
base::Result<WithinDirectories> NewWithinDirectories(const std::vector<std::string>& directories);

}  // namespace comparison
