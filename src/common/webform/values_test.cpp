/*
 * Checks how request bodies are parsed and how the value sources answer lookups. The request tests
 * build a request with Post, and Multipart where parts are needed, run NewRequestValues on it and
 * query the result; the others lay a source over a literal map. Together they pin down lookup
 * order, sorted keys, the size limit and the difference between an empty text and no text.
 */
#include "common/webform/values.h"

#include <gtest/gtest.h>

#include "common/webform/form_testing.h"

namespace common::webform::values_test {

using testing::Multipart;
using testing::Post;
using Strings = std::vector<std::string>;

TEST(NewRequestValues, DispatchesOnTheMediaType) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string error;  // "" for success
    Strings keys;
  };
  // Rows differ in header spelling as well as type: stray spaces, capitals and parameters must not
  // change the branch taken, and the error text shows the normalised type.
  const Case cases[] = {
      {"", "b=1", "", {"q"}},  // no header: the URL-encoded branch, which reads only the query
      {" application/x-www-form-urlencoded ; charset=utf-8", "b=1", "", {"b", "q"}},
      {"Multipart/Form-Data; boundary=X", Multipart({{"m", "", "1"}}, "X"), "", {"m", "q"}},
      {"text/plain", "b=1", "unsupported Content-Type: \"text/plain\"", {}},
      {"TEXT/Plain ; x=y", "b=1", "unsupported Content-Type: \"text/plain\"", {}},
      {"multipart/form-data", "junk", "no multipart boundary param in Content-Type", {}},
  };
  for (const auto& c : cases) {
    // The query supplies q in each row, so a successful row lists q even if its body adds no key.
    auto r = Post("/p?q=1", c.contentType, c.body);
    auto v = NewRequestValues(r, 1 << 20);
    if (!c.error.empty()) {
      ASSERT_FALSE(v.has_value()) << c.contentType;
      EXPECT_EQ(v.error().Message(), c.error);
      // A failed result holds no values, so the key checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(v.has_value()) << c.contentType << ": " << v.error().Message();
    EXPECT_EQ(v->Keys(), c.keys) << c.contentType;
  }
}

TEST(RequestValues, LooksUpTheBodyBeforeTheQuery) {
  // k is sent in both places, only in the query alone, and name with an empty value.
  auto r = Post("/p?k=query&only=q", "application/x-www-form-urlencoded", "k=body&name=");
  auto v = NewRequestValues(r, 1 << 20);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Keys(), (Strings{"k", "name", "only"}));
  EXPECT_EQ(v->StringsFor("k"), Strings{"body"});
  EXPECT_EQ(v->StringsFor("only"), Strings{"q"});
  // A key sent empty yields one empty text, while the unsent key below yields an empty list.
  EXPECT_EQ(v->StringsFor("name"), Strings{""});
  EXPECT_TRUE(v->StringsFor("none").empty());
  EXPECT_TRUE(v->FilesFor("k").empty());
  EXPECT_EQ(v->String(), "k, name, only");
}

TEST(RequestValues, MultipartTextsAndFiles) {
  // The middle string of a part is its file name; an empty one makes the part a text. Thus mixed
  // has two texts and one file under a single key.
  auto r = Post("/p", "multipart/form-data; boundary=XyZ",
                Multipart({{"name", "", "Ann"}, {"upload", "a.txt", "hello"}, {"mixed", "", "a"},
                           {"mixed", "", "b"}, {"mixed", "m.bin", "data"}}));
  auto v = NewRequestValues(r, 1 << 20);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Keys(), (Strings{"mixed", "name", "upload"}));
  EXPECT_TRUE(v->StringsFor("upload").empty());
  // ASSERT stops the test here on a wrong size, before the next line indexes the list.
  ASSERT_EQ(v->FilesFor("upload").size(), 1u);
  EXPECT_EQ(v->FilesFor("upload")[0]->filename, "a.txt");

  auto name = interfacesFor(*v, "name");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(std::get<std::string>(name[0]), "Ann");
  // Texts first, then files.
  auto mixed = interfacesFor(*v, "mixed");
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(std::get<std::string>(mixed[0]), "a");
  EXPECT_EQ(std::get<std::string>(mixed[1]), "b");
  // Index 1 of an Entry is the file alternative.
  EXPECT_EQ(std::get<1>(mixed[2])->filename, "m.bin");
}

// A form carries the files it shows as inline texts: a 10 MiB file comes
// back as some 14 MB of text, in either body form.
TEST(NewRequestValues, RoomForInlineFiles) {
  // 14 << 20 is 14,680,064 bytes, a little over the 14 MB such a file needs.
  std::string text(14 << 20, 'A');
  auto url = Post("/p", "application/x-www-form-urlencoded", "f=" + text);
  auto v = NewRequestValues(url, 32 << 20);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(v->StringsFor("f")[0].size(), text.size());

  auto mp = Post("/p", "multipart/form-data; boundary=XyZ", Multipart({{"f", "", text}}));
  // With 32 MiB for files, 32 MiB remains as the text allowance, enough for this part.
  auto w = NewRequestValues(mp, 32 << 20);
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_EQ(w->StringsFor("f")[0].size(), text.size());

  // Beyond that the body is still refused.
  auto huge = Post("/p", "application/x-www-form-urlencoded", "f=" + std::string(kMaxFormTextBytes, 'A'));
  // The "f=" prefix takes the body two bytes past kMaxFormTextBytes.
  EXPECT_FALSE(NewRequestValues(huge, 32 << 20).has_value());
}

TEST(URLValues, SortedKeysAndStoredLists) {
  // The key a has an empty list: Keys still reports it, though it has no texts.
  base::url::Values m{{"b", {"1"}}, {"a", {}}};
  auto v = NewValues(m);
  EXPECT_EQ(v.Keys(), (Strings{"a", "b"}));
  EXPECT_TRUE(v.StringsFor("a").empty());
  EXPECT_EQ(v.StringsFor("b"), Strings{"1"});
  EXPECT_TRUE(v.FilesFor("b").empty());
}

TEST(FilteredValues, HidesExcludedKeys) {
  base::url::Values m{{"wf:add", {"x"}}, {"x", {"1"}}};
  auto src = NewValues(m);
  auto v = NewFilteredValues(src, {"wf:add"});
  EXPECT_EQ(v.Keys(), Strings{"x"});
  EXPECT_TRUE(v.StringsFor("wf:add").empty());
  // The filter hides the key in its own answers and leaves the source unchanged.
  EXPECT_EQ(src.StringsFor("wf:add"), Strings{"x"});
  EXPECT_EQ(v.StringsFor("x"), Strings{"1"});
  // Only a key that maps to true is hidden.
  FilteredValues off({{"x", false}}, src);
  EXPECT_EQ(off.Keys(), (Strings{"wf:add", "x"}));
}

TEST(ValuesContain, AnyOfTheKeys) {
  // q counts as submitted although its text is empty.
  base::url::Values m{{"q", {""}}};
  auto v = NewValues(m);
  EXPECT_TRUE(ValuesContain(v, {"p", "q"}));
  EXPECT_FALSE(ValuesContain(v, {"p"}));
  EXPECT_FALSE(ValuesContain(v, {}));
}

TEST(ExtractContentType, MediaTypeOnly) {
  EXPECT_EQ(extractContentType(""), "");
  // The space before the semicolon remains after the cut, so trimming matters at both ends.
  EXPECT_EQ(extractContentType(" Text/HTML ; charset=utf-8"), "text/html");
  EXPECT_EQ(extractContentType("a/b"), "a/b");
}

}  // namespace common::webform::values_test
