// HTML templates (the editor blocks' language): any text parses or fails
// cleanly; one that parses executes over a record the same way twice, and
// no value of the record reaches the page unescaped (its texts carry a
// marker byte before a '<', which must never be written as it is unless the
// template's own text holds that byte).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/htmltemplate/htmltemplate.h"
#include "base/reflect/reflect.h"

namespace fuzzhtml {

struct Item {
  std::string Name;
  int64_t N = 0;
};
QK_RECORD(Item, QK_FIELD(Name), QK_FIELD(N))
QK_DEFINE_RECORD(Item)

struct Row {
  std::string Name;
  int64_t N = 0;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> M;
  std::optional<int64_t> Opt;
  std::vector<Item> Items;
  std::shared_ptr<Item> First;
};
QK_RECORD(Row, QK_FIELD(Name), QK_FIELD(N), QK_FIELD(Flag), QK_FIELD(Tags), QK_FIELD(M), QK_FIELD(Opt),
          QK_FIELD(Items), QK_FIELD(First))
QK_DEFINE_RECORD(Row)

}  // namespace fuzzhtml

namespace {

namespace ht = base::htmltemplate;

ht::FuncMap funcs() {
  ht::FuncMap f;
  f["inc"] = [](std::span<const ht::Value> args) -> base::Result<ht::Value> {
    if (args.size() != 1 || !args[0].IsValid() || !base::reflect::IsInt(args[0].GetKind()))
      return std::unexpected(base::New("inc: want one integer"));
    return ht::Value::Owned(base::reflect::Any(static_cast<int64_t>(args[0].Ref().Int() + 1)));
  };
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ht::Template t = ht::Template("fuzz").Funcs(funcs());
  if (t.Parse(text)) return 0;
  static fuzzhtml::Row row = [] {
    fuzzhtml::Row r;
    r.Name = "\x01<q a=\"b\">&'";
    r.N = 7;
    r.Flag = true;
    r.Tags = {"\x01<t>", "", "x"};
    r.M = {{"k", "\x01<m>"}, {"", "empty"}};
    r.Opt = 0;
    r.Items = {{"\x01<i>", 1}, {"two", -2}};
    r.First = std::make_shared<fuzzhtml::Item>(fuzzhtml::Item{"\x01<f>", 3});
    return r;
  }();
  std::string once, twice;
  base::Error a = t.Execute(once, ht::Value::Of(row));
  base::Error b = t.Execute(twice, ht::Value::Of(row));
  if (static_cast<bool>(a) != static_cast<bool>(b) || once != twice) __builtin_trap();
  if (text.find('\x01') == std::string_view::npos && once.find("\x01<") != std::string::npos) __builtin_trap();
  return 0;
}
