// The browser interface's uploads as an anonymous or signed-in client sends
// them, once their right is granted: any input as an uploaded tree of files
// (names and contents split at NUL bytes, name first; a name with slashes
// puts its file in folders), read as the import and paste read schedule
// files and as the editor reads the first file of its uploads. What the
// import reads holds at most its records' bound, and every event of it
// writes as a property list that reads back to as many events; the editor's
// file is the bytes of a file of the tree, never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/mapfs.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_operations.h"
#include "ui/classic/forms_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string, std::less<>> files;
  for (size_t at = 0; at < input.size();) {
    size_t name_end = input.find('\0', at);
    if (name_end == std::string_view::npos) break;
    size_t content_end = input.find('\0', name_end + 1);
    if (content_end == std::string_view::npos) content_end = input.size();
    files[std::string(input.substr(at, name_end - at))] =
        std::string(input.substr(name_end + 1, content_end - name_end - 1));
    at = content_end + 1;
  }
  auto tree = std::make_shared<common::webform::MapFS>(files);

  std::vector<ui::classic::EventPtr> events;
  if (!ui::classic::detail::readScheduleFiles(*tree, events)) {
    if (events.size() > ui::classic::kMaxImportRecords) std::abort();
    auto written = common::plist::Marshal(events, common::plist::Format::kBinary);
    if (written) {
      std::vector<ui::classic::EventPtr> again;
      if (common::plist::Unmarshal(*written, again).err || again.size() != events.size()) std::abort();
    }
  }

  auto first = ui::classic::readFile(tree);
  if (first) {
    if (first->empty()) std::abort();
    bool found = false;
    for (const auto& [name, content] : files) found = found || content == *first;
    if (!found) std::abort();
  }
  return 0;
}
