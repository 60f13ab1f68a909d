// The encoders' bytes against documents written once and committed: the
// records of plist_records_bench and the state file's fixtures (read back
// untyped), each in the binary form and the XML form, flat and indented. A
// change to how the encoders work must leave every byte as it was.
//
// QK_PLIST_GOLDEN_WRITE=FOLDER writes the documents into FOLDER instead (to
// make them again where a change of the bytes is meant).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/reflect/reflect.h"
#include "base/testdata_testing.h"
#include "common/plist/marshal.h"
#include "common/plist/records_testing.h"
#include "common/plist/unmarshal.h"

namespace common::plist {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Check(const std::string& name, base::reflect::Ref v) {
  struct form {
    std::string suffix;
    Format format;
    std::string indent;
  };
  const char* out = std::getenv("QK_PLIST_GOLDEN_WRITE");
  for (const form& f : {form{".bplist", Format::kBinary, ""}, form{".xml", Format::kXML, ""},
                        form{".indented.xml", Format::kXML, "\t"}}) {
    auto bytes = MarshalIndent(v, f.format, f.indent);
    ASSERT_TRUE(bytes.has_value()) << name << f.suffix << ": " << bytes.error().Message();
    const std::string file = name + f.suffix;
    if (out != nullptr) {
      std::ofstream(std::string(out) + "/" + file, std::ios::binary) << *bytes;
      continue;
    }
    const std::string want = ReadFile(std::string(base::testdata::kFolder) + "/golden/" + file);
    ASSERT_FALSE(want.empty()) << file << " is missing";
    EXPECT_TRUE(*bytes == want) << file << ": " << bytes->size() << " bytes written, " << want.size()
                                << " committed";
  }
}

TEST(GoldenTest, BenchRecords) {
  std::vector<recordstest::Event> events;
  for (int i = 0; i < 100; ++i) events.push_back(recordstest::MakeEvent(i));
  Check("records", base::reflect::Ref::Of(events));
}

TEST(GoldenTest, StateFileFixtures) {
  // The fixtures of the state file's parts, beside this package's.
  for (const char* fixture : {"store/testdata/store.plist", "events/domains/testdata/domains.plist",
                              "events/history/testdata/history.plist"}) {
    const std::string path = std::string(base::testdata::kFolder) + "/../../../" + fixture;
    const std::string doc = ReadFile(path);
    ASSERT_FALSE(doc.empty()) << path;
    std::map<std::string, base::reflect::Any> values;
    ASSERT_FALSE(Unmarshal(doc, values).err) << path;
    std::string name = fixture;
    name = name.substr(name.rfind('/') + 1);
    Check(name.substr(0, name.find('.')), base::reflect::Ref::Of(values));
  }
}

}  // namespace
}  // namespace common::plist
