#include "base/json/direct.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace jsondirect {

// Written through its appending hook, which may decline (then MarshalJSON
// answers) or fail. The two texts differ so that a test sees which one was
// written.
struct Listing {
  std::string appended;  // what the hook appends
  bool declines = false;
  std::string failure;   // the hook's error, when set
  std::string marshalled = "[\"marshalled\"]";

  base::Result<bool> AppendJSON(std::string& out) const {
    if (!failure.empty()) return std::unexpected(base::New(failure));
    if (declines) return false;
    out += appended;
    return true;
  }
  base::Result<std::string> MarshalJSON() const { return marshalled; }
};
QK_RECORD(Listing)
QK_DEFINE_RECORD(Listing)

Listing Appending(std::string text) {
  Listing l;
  l.appended = std::move(text);
  return l;
}

struct Page {
  std::string Title;
  Listing Items;
};
QK_RECORD(Page, QK_FIELD(Title, "json:\"title\""), QK_FIELD(Items, "json:\"items\""))
QK_DEFINE_RECORD(Page)

// Written by its hook around its items, which it appends as a value of
// their own (as a list's hook writes its brackets around its elements).
struct Held {
  std::vector<base::reflect::Any> items;

  base::Result<bool> AppendJSON(std::string& out) const {
    out += "{\"held\":";
    QK_RETURN_IF_ERROR(base::json::AppendMarshal(out, base::reflect::Ref::Of(items)));
    out += '}';
    return true;
  }
  base::Result<std::string> MarshalJSON() const { return std::string("null"); }
};
QK_RECORD(Held)
QK_DEFINE_RECORD(Held)

// Written by its hook as its items alone (as a list or a record view hands
// on what it holds), or as null when it holds none.
struct Delegating {
  std::vector<base::reflect::Any> items;

  base::Result<bool> AppendJSON(std::string& out) const {
    if (items.empty()) {
      out += "null";
      return true;
    }
    QK_RETURN_IF_ERROR(base::json::AppendMarshal(out, base::reflect::Ref::Of(items)));
    return true;
  }
  base::Result<std::string> MarshalJSON() const { return std::string("\"unused\""); }
};
QK_RECORD(Delegating)
QK_DEFINE_RECORD(Delegating)

// Written as the value it stands for (none: null).
struct Standing {
  std::shared_ptr<base::reflect::Any> value;
  base::reflect::Ref MarshalJSONValue() const { return value ? value->GetRef() : base::reflect::Ref(); }
};
QK_RECORD(Standing)
QK_DEFINE_RECORD(Standing)

struct Framed {
  std::string Name;
  Delegating Body;
  std::vector<int> Counts;
  std::optional<Standing> Stand;
};
QK_RECORD(Framed, QK_FIELD(Name, "json:\"name,omitempty\""), QK_FIELD(Body, "json:\"body\""),
          QK_FIELD(Counts, "json:\"counts,omitempty\""), QK_FIELD(Stand, "json:\"stand,omitempty\""))
QK_DEFINE_RECORD(Framed)

}  // namespace jsondirect

namespace base::json {
namespace {

using jsondirect::Appending;
using jsondirect::Delegating;
using jsondirect::Framed;
using jsondirect::Held;
using jsondirect::Listing;
using jsondirect::Page;
using jsondirect::Standing;
using reflect::Any;

// Go's Indent of compact text, a character at a time: what MarshalIndent's
// text must be of Marshal's.
std::string Indented(std::string_view compact, std::string_view prefix, std::string_view indent) {
  std::string out;
  size_t depth = 0;
  bool open = false, quoted = false, escaped = false;
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  for (char c : compact) {
    if (quoted) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') quoted = false;
      continue;
    }
    if (open && c != ']' && c != '}') {
      open = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': quoted = true; out += c; break;
      case '{':
      case '[': out += c; open = true; break;
      case ',': out += c; newline(); break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        if (open) {
          open = false;
        } else {
          --depth;
          newline();
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

TEST(JSONDirectTest, AppendingHookWritesInTheEncodersText) {
  Page page{"<t>", Appending(R"([1,"a"])")};
  EXPECT_EQ(Marshal(page).value(), R"({"title":"\u003ct\u003e","items":[1,"a"]})");

  page.Items.declines = true;  // MarshalJSON's text, checked as ever
  EXPECT_EQ(Marshal(page).value(), R"({"title":"\u003ct\u003e","items":["marshalled"]})");
  page.Items.marshalled = "[1,";
  EXPECT_THAT(Marshal(page).error().Message(), testing::HasSubstr("invalid JSON"));

  page.Items.failure = "boom";
  EXPECT_EQ(Marshal(page).error().Message(), "json: error calling MarshalJSON for type jsondirect.Listing: boom");
  EXPECT_EQ(Marshal(std::vector<Listing>{Appending("1"), Appending("2")}).value(), "[1,2]");
}

// Long texts are handed out in the buffer they were written into: between
// short ones, after a failure and inside one another, each comes out whole
// and alone.
TEST(JSONDirectTest, AppendedTextsLongAndShort) {
  auto text = [](char c, size_t n) {
    return [c, n](std::string& out) -> Error {
      out.append(n, c);
      return {};
    };
  };
  const size_t kLong = 200 << 10;
  const std::pair<char, size_t> texts[] = {{'a', kLong}, {'b', 3}, {'c', 2 * kLong}, {'d', kLong}, {'e', 0}, {'f', 5}};
  for (const auto& [c, n] : texts) EXPECT_EQ(MarshalAppended(text(c, n)).value(), std::string(n, c)) << c;

  EXPECT_EQ(MarshalAppended([](std::string& out) -> Error {
              out.append(kLong, 'g');
              return New("stopped");
            }).error().Message(),
            "stopped");
  EXPECT_EQ(MarshalAppended(text('h', 4)).value(), "hhhh");

  Result<std::string> outer = MarshalAppended([&](std::string& out) -> Error {
    out += '<';
    Result<std::string> inner = MarshalAppended(text('i', kLong));
    if (!inner) return inner.error();
    out += *inner;
    out += '>';
    return {};
  });
  EXPECT_EQ(outer.value(), "<" + std::string(kLong, 'i') + ">");
  EXPECT_EQ(MarshalAppended(text('j', kLong)).value(), std::string(kLong, 'j'));
}

// Elements appended one by one make what Marshal makes of the list of
// any-values holding them, down to where the depth limit fails.
TEST(JSONDirectTest, ListElementsAsMarshalWritesThem) {
  std::vector<Any> list{Any(std::string("<b>")), Any(int64_t{-3}), Any(std::map<std::string, bool>{{"k", true}}),
                        Any(std::vector<std::string>{}), Any(std::optional<double>())};
  Result<std::string> written = MarshalAppended([&](std::string& out) -> Error {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      QK_RETURN_IF_ERROR(AppendListElement(out, list[i].GetRef()));
    }
    out += ']';
    return {};
  });
  EXPECT_EQ(written.value(), Marshal(list).value());
  EXPECT_EQ(MarshalAppended([](std::string&) { return New("stopped"); }).error().Message(), "stopped");

  auto nested = [](size_t depth) {
    Any v(std::vector<Any>{});
    for (size_t i = 0; i < depth; ++i) v = Any(std::vector<Any>{v});
    return v;
  };
  for (size_t depth : {kMaxDepth - 4, kMaxDepth - 3, kMaxDepth - 2}) {
    Any v = nested(depth);
    std::string out;
    Error err = AppendListElement(out, v.GetRef());
    Result<std::string> whole = Marshal(std::vector<Any>{v});
    EXPECT_EQ(bool(err), !whole.has_value()) << depth;
    if (whole) {
      EXPECT_EQ("[" + out + "]", *whole) << depth;
    }
  }
}

// A value appended as one of its own: Marshal's text, its depth counted
// from it (a hook's value starts afresh, as its MarshalJSON's would).
TEST(JSONDirectTest, AppendMarshalWritesMarshalsText) {
  std::vector<Any> values{Any(Page{"<t>", Appending("[1]")}), Any(std::map<std::string, double>{{"b", 0.5}, {"a", 1e21}}),
                          Any(std::string("\xff\xe2\x80\xa8")), Any(std::optional<int>())};
  for (const Any& v : values) {
    std::string out = "[";
    ASSERT_FALSE(AppendMarshal(out, v.GetRef()));
    EXPECT_EQ(out, "[" + Marshal(v.GetRef()).value());
  }
  int failed = 0;
  for (size_t depth = kMaxDepth / 2 - 3; depth < kMaxDepth / 2 + 3; ++depth) {
    Any deep(std::vector<Any>{});
    for (size_t i = 0; i < depth; ++i) deep = Any(std::vector<Any>{deep});
    std::string out;
    Error err = AppendMarshal(out, deep.GetRef());
    Result<std::string> whole = Marshal(deep.GetRef());
    ASSERT_EQ(bool(err), !whole.has_value()) << depth;
    if (err) {
      ++failed;
      EXPECT_EQ(err.Message(), whole.error().Message());
    } else {
      EXPECT_EQ(out, *whole);
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 6);
  std::string out;
  EXPECT_THAT(AppendMarshal(out, Any(std::numeric_limits<double>::infinity()).GetRef()).Message(),
              testing::HasSubstr("unsupported value"));
}

// A text far longer than the pieces MarshalIndent indents as it goes, much
// of it written through hooks that append around values of their own, is
// indented as each of its elements is alone at its level; an error of a
// value deep inside still fails it.
TEST(JSONDirectTest, MarshalIndentOfALongTextAsOfItsElements) {
  std::vector<Any> list;
  const std::vector<std::string> texts = {"plain", "a \"quoted\" {[,:]}", "back\\slash\\", "<&>\n\t", "\xc3\xa9\xe2\x80\xa8", ""};
  for (int i = 0; i < 3000; ++i) {
    const std::string& text = texts[i % texts.size()];
    switch (i % 5) {
      case 0: list.emplace_back(text + std::to_string(i)); break;
      case 1: list.emplace_back(std::map<std::string, Any>{{text, Any(int64_t{i})}, {"empty", Any(std::vector<Any>{})}}); break;
      case 2: list.emplace_back(Page{text, Appending(R"([1,{"k":"v"}])")}); break;
      case 3: list.emplace_back(Held{{Any(text), Any(std::map<std::string, Any>{}), Any(Held{{Any(i * 0.5)}})}}); break;
      default: list.emplace_back(std::vector<Any>{Any(true), Any(std::optional<int>()), Any(std::vector<Any>{Any(text)})}); break;
    }
  }
  for (std::string prefix : {"", "> "}) {
    std::string inner = prefix + "  ";
    std::string want = "[\n" + inner;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) want += ",\n" + inner;
      want += MarshalIndent(list[i].GetRef(), inner, "  ").value();
    }
    want += "\n" + prefix + "]";
    Result<std::string> got = MarshalIndent(list, prefix, "  ");
    ASSERT_TRUE(got.has_value());
    EXPECT_GT(got->size(), size_t{200} << 10);
    EXPECT_TRUE(*got == want) << prefix;
    EXPECT_EQ(MarshalIndent(Held{list}, prefix, "  ").value(),
              "{\n" + inner + "\"held\": " + MarshalIndent(list, inner, "  ").value() + "\n" + prefix + "}");
  }
  list.emplace_back(Held{{Any(std::numeric_limits<double>::infinity())}});
  EXPECT_THAT(MarshalIndent(list, "", "  ").error().Message(), testing::HasSubstr("unsupported value"));
  EXPECT_EQ(MarshalIndent(std::vector<int>{1}, "", "  ").value(), "[\n  1\n]");
}

// MarshalIndent's text is Go's Indent of Marshal's, whoever writes each
// part: the encoder's own containers, hooks that hand on their values whole
// (also within one another, empty, null), hooks that append around values
// or append texts of their own, MarshalJSON texts with white space, values
// written in another's place. An error deep in a value handed on fails it.
TEST(JSONDirectTest, MarshalIndentIsIndentOfMarshal) {
  auto standing = [](Any v) { return Standing{std::make_shared<Any>(std::move(v))}; };
  Listing spaced = Appending("");
  spaced.declines = true;
  spaced.marshalled = " [ 1 , {\"a\" : [ ] } ] ";
  Delegating inner{{Any(std::string("x,{\"]:")), Any(std::map<int, Any>{{2, Any(true)}, {10, Any(std::vector<Any>{})}}),
                    Any(Delegating{}), Any(Page{"p", Appending(R"({"k":[1,2],"e":{}})")})}};
  Framed framed{"frame", Delegating{{Any(inner), Any(Held{{Any(inner)}}), Any(spaced)}}, {3, 4},
                standing(Any(Delegating{{Any(std::optional<int>())}}))};
  std::vector<Any> values{
      Any(inner),
      Any(Delegating{}),
      Any(Delegating{{Any(std::vector<Any>{})}}),
      Any(framed),
      Any(Framed{}),
      Any(std::vector<Any>{Any(framed), Any(standing(Any(inner))), Any(Standing{}), Any(spaced)}),
      Any(std::map<std::string, Any>{{"d", Any(Delegating{{Any(Delegating{{Any(1.5)}})}})}, {"h", Any(Held{})}}),
  };
  for (const Any& v : values) {
    const std::string compact = Marshal(v.GetRef()).value();
    for (auto [prefix, indent] : {std::pair{"", "  "}, std::pair{"> ", "\t"}}) {
      Result<std::string> got = MarshalIndent(v.GetRef(), prefix, indent);
      ASSERT_TRUE(got.has_value()) << compact;
      EXPECT_EQ(*got, Indented(compact, prefix, indent)) << compact;
    }
  }
  EXPECT_EQ(MarshalIndent(Delegating{{Any(1)}}, "", " ").value(), "[\n 1\n]");

  Framed failing{"f", Delegating{{Any(inner), Any(Delegating{{Any(std::numeric_limits<double>::quiet_NaN())}})}}, {}, {}};
  EXPECT_EQ(MarshalIndent(failing, "", "  ").error().Message(), Marshal(failing).error().Message());
}

// The text handed on is Encode's; an encoder used again while it is handed
// on leaves it alone; nothing is handed on when encoding fails.
TEST(JSONDirectTest, EncodeToHandsOnEncodesText) {
  Page page{"x", Appending("[]")};
  int calls = 0;
  std::string seen, nested;
  Error err = EncodeTo(page, [&](std::string_view text) -> Error {
    ++calls;
    nested = Marshal(Page{"other", Appending("[2]")}).value();
    seen = std::string(text);
    return New("write failed");
  });
  EXPECT_EQ(err.Message(), "write failed");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, Encode(page).value());
  EXPECT_EQ(seen, "{\"title\":\"x\",\"items\":[]}\n");
  EXPECT_EQ(nested, R"({"title":"other","items":[2]})");

  calls = 0;
  err = EncodeTo(std::numeric_limits<double>::quiet_NaN(), [&](std::string_view) -> Error {
    ++calls;
    return {};
  });
  EXPECT_EQ(err.Message(), "json: unsupported value: NaN");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace base::json
