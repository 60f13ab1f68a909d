// Feeds any input to the form decoder as a submitted body (URL-encoded, or
// multipart when the input starts with "--XyZ") into a record with fields
// of every kind a form holds, the optional edits switched on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/recorder.h"
#include "common/webform/decoder.h"
#include "common/webform/file/inline.h"

namespace fuzzing {

struct Leaf {
  int64_t N = 0;
  std::string S;
  std::vector<int64_t> L;
  // A pointer, as a struct cannot hold itself by value; it lets one leaf lead to another.
  std::shared_ptr<Leaf> Next;
};
QK_RECORD(Leaf, QK_FIELD(N, "webform:\"n\""), QK_FIELD(S, "webform:\"s\""), QK_FIELD(L, "webform:\"l\""),
          QK_FIELD(Next, "webform:\"next\""))
QK_DEFINE_RECORD(Leaf)

struct Target {
  std::string Name;
  // Narrow, so a number such as 300 meets a field with no room for it: int8_t ends at 127.
  int8_t Small = 0;
  uint64_t U = 0;
  bool B = false;
  double F = 0;
  float F32 = 0;
  base::Time When;
  std::vector<int64_t> Items;
  std::vector<std::vector<std::string>> Grid;
  // Fixed at three elements, so unlike the vectors it cannot grow to fit the form.
  std::array<int32_t, 3> Pair{};
  std::optional<int64_t> Limit;
  std::optional<std::vector<std::string>> Maybe;
  std::shared_ptr<Leaf> Sub;
  std::vector<Leaf> Leaves;
  std::map<std::string, int64_t> M;
  std::vector<uint8_t> Blob;
  std::shared_ptr<common::webform::FS> Files;
  std::shared_ptr<base::io::Reader> Stream;
  std::shared_ptr<common::webform::Extras> X;
};
QK_RECORD(Target, QK_FIELD(Name), QK_FIELD(Small), QK_FIELD(U), QK_FIELD(B), QK_FIELD(F), QK_FIELD(F32),
          QK_FIELD(When), QK_FIELD(Items), QK_FIELD(Grid), QK_FIELD(Pair), QK_FIELD(Limit), QK_FIELD(Maybe),
          QK_FIELD(Sub), QK_FIELD(Leaves), QK_FIELD(M), QK_FIELD(Blob), QK_FIELD(Files), QK_FIELD(Stream),
          QK_FIELD(X, "webform:\"-\""))
QK_DEFINE_RECORD(Target)

}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::webform;
  static const Decoder dec = [] {
    Decoder d = NewDecoder({EncoderFlag::kWithOptionals});
    d.SetFileReaderWriter(std::make_shared<file::Inline>(1 << 16));
    return d;
  }();
  std::string body(reinterpret_cast<const char*>(data), size);
  // Tested before the next statement moves body away.
  bool multipart = body.starts_with("--XyZ");
  auto r = base::http::NewTestRequest("POST", "/form", std::move(body));
  if (!r) return 0;
  // A multipart delimiter is two dashes and the boundary, so XyZ here has to match the "--XyZ"
  // tested above, or the input's first line would not open a part.
  r->header.Set("Content-Type", multipart ? "multipart/form-data; boundary=XyZ" : "application/x-www-form-urlencoded");
  fuzzing::Target t;
  // A refused form is a normal outcome, so err is not looked at; t is new for each input and is
  // examined below whatever was decoded.
  auto [extras, err] = dec.DecodeRequest(*r, base::reflect::Ref::Of(t));
  if (extras) (void)extras->String();
  // What a file-system field holds can be listed and read.
  if (t.Files) {
    // Only the top directory is listed, and an entry that does not open is passed over. The bytes
    // read are dropped: getting through without a crash is the test.
    if (auto entries = t.Files->ReadDir(".")) {
      for (const auto& e : *entries) {
        if (auto f = t.Files->Open(e.Name())) (void)base::http::ReadAll(**f, 1 << 20);
      }
    }
  }
  return 0;
}
