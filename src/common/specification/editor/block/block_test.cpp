/*
 * Feeds documents from strings, a test data file and in-memory trees to Read and ReadFS, and
 * compares the blocks, the rendered text or the failure messages with fixed expectations. One
 * helper folds a read into a single string, another does the same for a rendering, so success and
 * failure compare alike. The rendering tests build a root template with its functions first,
 * because a body is parsed in a clone of that root. The deferred case also renders one body from
 * eight threads through two copies of a block.
 */
#include "common/specification/editor/block/block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testdata_testing.h"
#include "common/specification/editor/block/functions.h"
#include "common/webform/mapfs.h"

namespace common::specification::editor::block {
namespace {

// "ok: id|body" or "error: text".
std::string read(std::string_view doc) {
  base::io::StringReader r{std::string(doc)};
  // The name "gen/x" appears in the template failure as its prefix, "gen/x: ". The template's own
  // name in "template: :1:" is empty there, because that header has no id.
  auto b = Read(base::htmltemplate::Template(""), r, "gen/x");
  if (!b) return "error: " + b.error().Message();
  return "ok: " + b->header.ID + "|" + b->Contents();
}

// A first line of "---\r\n" has five bytes and fails on length, while "-=-\n" has the expected
// four and fails on format. Input that ends before the first line feed is EOF. The first JSON
// value of the header counts: what follows {"id":"a"} up to the closing line is passed over.
TEST(BlockRead, Documents) {
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"---\n{\"id\":\"a\"}\n---\n<p>x</p>\n", "ok: a|<p>x</p>\n"},
      {"===\n{\"id\":\"a\",\n---\n\"claim\":[]}\n===\nbody", "error: "},  // "---" is header text under "==="
      {"===\n{\"id\":\"a\"}\n---\n===\nbody", "ok: a|body"},
      {"---\n{\"id\":\"a\"}\n---\n", "ok: a|"},
      {"---\n---\nbody", "error: EOF"},
      {"---\n{\"id\":\"a\"}\n{\"id\":", "ok: a|"},  // no closing line; the last line without line feed dropped
      {"---\n{\"id\":\"a\"} {\"id\":\"b\"}\nnot json\n---\nb", "ok: a|b"},
      {"---\n{}\n---\n", "ok: |"},
      {"", "error: EOF"},
      {"---", "error: EOF"},
      {"---\r\n{}\r\n---\r\n", "error: unexpected deliminator length"},
      {"-=-\n{}\n-=-\n", "error: unexpected deliminator format"},
      {"---\n{\"match\":{\"must\":[\"\"]}}\n---\n", "error: empty query"},
      {"---\n{\"match\":{\"should\":[\"event.name:x = 1\"]}}\n---\n",
       "error: unknown identifier \"x\" in \"event.name:x equal 1\""},
      {"---\n{}\n---\n{{if}}", "error: gen/x: template: :1: missing value for command"},
  };
  for (const Case& c : cases) {
    std::string got = read(c.doc);
    // A bare "error: " accepts any failure text; the other rows compare the whole message.
    if (c.want == "error: ") {
      EXPECT_TRUE(got.starts_with("error: ")) << c.doc << " -> " << got;
      continue;
    }
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

// Binary mode keeps the line ends as stored, which the byte comparison below depends on. A file
// that can't be opened yields an empty string, and reading that fails with EOF.
std::string testdata(const std::string& name) {
  std::ifstream in(std::string(base::testdata::kFolder) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BlockRead, MarshalTextReadsBack) {
  std::string doc = testdata("small.block");
  base::io::StringReader r(doc);
  auto b = Read(base::htmltemplate::Template(""), r, "small");
  ASSERT_TRUE(b) << b.error().Message();
  auto text = b->MarshalText();
  ASSERT_TRUE(text);
  // Equality holds only while small.block is itself stored in the form MarshalText writes, with
  // the same indentation and key order.
  EXPECT_EQ(*text, doc);
  base::io::StringReader again(*text);
  auto back = Read(base::htmltemplate::Template(""), again, "small");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->MarshalText(), *text);
  EXPECT_EQ(back->header.Match.Should[0].text, " event.name ");
}

struct Named {
  std::string Name;
  int64_t Count = 0;
};
QK_RECORD(Named, QK_FIELD(Name, "json:\"name\""), QK_FIELD(Count))
QK_DEFINE_RECORD(Named)

TEST(BlockRead, CatalogueTemplate) {
  // The key "NAME" fills the field tagged "name", so case is ignored, and "other" has no field and
  // is skipped. Count is not in the record and keeps its 3, which shows that decoding merges into
  // the target.
  base::io::StringReader with(R"(---
{"id":"t","title":"T","template":{"NAME":"from template","other":1}}
---
)");
  auto b = Read(base::htmltemplate::Template(""), with, "t");
  ASSERT_TRUE(b) << b.error().Message();
  Named n{"before", 3};
  ASSERT_FALSE(b->UnmarshalCatalogueTemplate(base::reflect::Ref::Of(n)));
  EXPECT_EQ(n.Name, "from template");
  EXPECT_EQ(n.Count, 3);

  base::io::StringReader without("---\n{\"id\":\"t\"}\n---\n");
  b = Read(base::htmltemplate::Template(""), without, "t");
  ASSERT_TRUE(b);
  Named kept{"kept", 1};
  // An absent template is a success, not a failure, so a caller can't tell it from an applied one
  // by the error alone.
  ASSERT_FALSE(b->UnmarshalCatalogueTemplate(base::reflect::Ref::Of(kept)));
  EXPECT_EQ(kept.Name, "kept");
}

struct Row {
  std::optional<bool> Quiet;
  int64_t N = 0;
  std::map<std::string, int64_t> Match;
};
QK_RECORD(Row, QK_FIELD(Quiet), QK_FIELD(N), QK_FIELD(Match))
QK_DEFINE_RECORD(Row)

// What the block renders for row, or "error: " and its failure.
std::string render(const Block& b, const Row& row) {
  std::string out;
  // The sink appends through a reference to out, which therefore has to be declared first and
  // outlive it.
  struct Sink : base::io::Writer {
    std::string& s;
    explicit Sink(std::string& to) : s(to) {}
    base::io::IOResult Write(std::string_view p) override {
      s += p;
      return {p.size(), {}};
    }
  } sink(out);
  base::Error err = b.ExecuteContents(sink, base::htmltemplate::Value::Of(row));
  return err ? "error: " + err.Message() : out;
}

// The block's template runs in a clone of the root template, with the
// root's functions.
TEST(BlockRead, ExecutesWithTheRootFunctions) {
  auto clock = std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kMarch, 1, 8, 30, 0, 0, base::UTC()));
  base::htmltemplate::Template root =
      base::htmltemplate::Template("").Funcs(TemplateFuncs(clock, base::FixedZone("CET", 3600)));
  // The "{{-" trims the line feed after the paragraph. With Quiet false the checkbox is left out,
  // so one blank separates "</p>" from the time.
  base::io::StringReader doc(
      "---\n{\"id\":\"row\"}\n---\n"
      "<p class=\"aside\">Trigger #{{inc $.Match.n}}</p>\n"
      "{{- if resolve .Quiet}}<input type=\"checkbox\" checked>{{end}} {{timeLocal .N}} {{dateTimeZone}}");
  auto b = Read(root, doc, "row");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Template()->Name(), "row");
  // 32400 is 9 × 3600 and renders as 09:00:00, without the zone's 3600 seconds being added; inc
  // turns 1 into 2.
  EXPECT_EQ(render(*b, Row{false, 32400, {{"n", 1}}}), "<p class=\"aside\">Trigger #2</p> 09:00:00 CET");
}

// A deferred body is parsed by its first use, once, whichever threads use
// it at the same time, and renders as a body parsed on reading; one that
// does not parse reads all the same, and its first use fails.
TEST(BlockRead, DeferredBodyParsesOnceOnFirstUse) {
  base::htmltemplate::Template root =
      base::htmltemplate::Template("").Funcs(TemplateFuncs(base::SystemClock(), base::FixedZone("CET", 3600)));
  const std::string doc = "---\n{\"id\":\"row\"}\n---\n<p>{{inc $.Match.n}} {{timeLocal .N}}</p>";
  const std::string kWant = "<p>2 09:00:00</p>";
  const Row row{false, 32400, {{"n", 1}}};

  base::io::StringReader eagerDoc(doc);
  auto eager = Read(root, eagerDoc, "row");
  ASSERT_TRUE(eager) << eager.error().Message();
  ASSERT_EQ(render(*eager, row), kWant);

  base::io::StringReader deferredDoc(doc);
  auto deferred = Read(root, deferredDoc, "row", Templates::kDefer);
  ASSERT_TRUE(deferred) << deferred.error().Message();
  EXPECT_EQ(deferred->Contents(), eager->Contents());
  // The copy is taken before any use, while the body is still unparsed, so the threads below race
  // for the first parse through both blocks.
  const Block shared = *deferred;  // a copy shares the one parse
  std::vector<std::string> rendered(8);
  std::vector<const base::htmltemplate::Template*> parsed(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < rendered.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. Each thread writes
      // just its own element of the two vectors, which needs no lock.
      threads.emplace_back([&, i] {
        rendered[i] = render(i % 2 ? shared : *deferred, row);
        parsed[i] = (i % 2 ? shared : *deferred).Template();
      });
    }
  }
  for (size_t i = 0; i < rendered.size(); ++i) {
    EXPECT_EQ(rendered[i], kWant) << i;
    ASSERT_NE(parsed[i], nullptr);
    // Equal addresses show that both copies hand out one parsed template; equal text alone would
    // not prove that.
    EXPECT_EQ(parsed[i], parsed[0]) << i;
  }
  EXPECT_EQ(parsed[0]->Name(), "row");

  base::io::StringReader badDoc("---\n{\"id\":\"bad\"}\n---\n{{if}}");
  auto bad = Read(root, badDoc, "gen/bad", Templates::kDefer);
  ASSERT_TRUE(bad) << bad.error().Message();
  // The message lacks the "gen/bad: " prefix, since the parse happens after Read has returned;
  // "bad" is the identifier.
  EXPECT_EQ(render(*bad, row), "error: template: bad:1: missing value for command");
  EXPECT_EQ(bad->Template(), nullptr);
  // A later use reports the same failure again and does not render an empty body.
  EXPECT_EQ(render(*bad, row), "error: template: bad:1: missing value for command");
}

TEST(BlockReadFS, Tree) {
  // The empty header has no id, so blocks made from it show the base name of their file.
  const std::string ok = "---\n{}\n---\n";
  common::webform::MapFS fsys({
      {"editor/gen/x.block", ok},
      {"editor/gen/b.block", "---\n{\"id\":\"named\"}\n---\n"},
      {"editor/gen/notes.txt", "x"},
      {"editor/gen/a.BLOCK", ok},
      {"editor/_hidden/h.block", ok},
      {"editor/_y.block", ok},
      {"editor/a/z.block", ok},
  });
  auto blocks = ReadFS(base::htmltemplate::Template(""), fsys);
  ASSERT_TRUE(blocks) << blocks.error().Message();
  std::vector<std::string> ids;
  for (const Block& b : *blocks) ids.push_back(b.header.ID);
  // "_" sorts before "a", so "_y" comes first: the underscore excludes folders, not files. Then
  // follow folder a and folder gen, where "a.BLOCK" is left out because the suffix is matched by
  // case.
  EXPECT_EQ(ids, (std::vector<std::string>{"_y", "z", "named", "x"}));

  // The good a.block sorts before the bad one, yet its block is not returned.
  common::webform::MapFS bad({{"editor/gen/a.block", ok}, {"editor/gen/bad.block", "---\n{\n---\n"}});
  auto failed = ReadFS(base::htmltemplate::Template(""), bad);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("read \"editor/gen/bad.block\": ")) << failed.error().Message();

  common::webform::MapFS empty;
  auto none = ReadFS(base::htmltemplate::Template(""), empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace common::specification::editor::block
