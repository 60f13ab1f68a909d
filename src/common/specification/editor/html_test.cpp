/*
 * Tests convertToElements from HTML text to the JSON of its elements. The table test drives
 * convert, which turns a result or an error into one string, while LogCapture swaps the default
 * logger so that expected warnings can be checked and unexpected ones fail the case. Two further
 * tests cover very deep nesting and a whole rendered trigger block compared with a committed file.
 * The default logger is shared by the process, so tests that capture it must not run at the same
 * time in one process.
 */
#include "common/specification/editor/html.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "base/log.h"
#include "base/testdata_testing.h"
#include "common/specification/editor/coalesce.h"

namespace common::specification::editor {
namespace {

// The elements as one JSON array, or the error's text.
std::string convert(std::string_view html) {
  // The namespace is ns, so an id of h comes out as ns.h, while an anchor's id such as event.x
  // stays as written. Failures of the conversion and of the marshalling get different prefixes, so
  // a case that expects the first cannot be met by the second.
  auto elements = convertToElements(html, "ns");
  if (!elements) return "error: " + elements.error().Message();
  auto text = base::json::Marshal(*elements);
  return text ? *text : "marshal: " + text.error().Message();
}

// What the conversion logs on the default logger while it runs.
struct LogCapture {
  std::string lines;
  // Taken by the member initialiser, before the constructor body replaces the default logger.
  base::Logger previous = base::DefaultLogger();
  LogCapture() {
    // The handler writes through this, so the object must stay where it is until the destructor
    // has put the previous logger back.
    base::SetDefaultLogger(base::Logger(base::NewTextHandler([this](std::string_view line) {
      lines += line;
      return base::Error();
    })));
  }
  ~LogCapture() { base::SetDefaultLogger(previous); }
};

// One row of the table. An empty logged is a check too: it demands that the conversion logs
// nothing.
struct HTMLCase {
  const char* what;
  std::string html;
  std::string want;  // JSON of the elements, or "error: " and the text
  std::string logged = "";  // a fragment of the warning, if one is due
};

TEST(HTMLToElements, Cases) {
  // The button-first case expects an element of type field whose identifier is made from that
  // word. It is computed with identifierForStrings, so the case holds whatever that function
  // yields; the generated-identifiers case, in contrast, also pins one result as a literal.
  const std::string field = "ns." + identifierForStrings({"field"});
  const HTMLCase cases[] = {
      {"empty", "", "[]"},
      {"nothing recognised", "<!-- c -->  <span> </span><select name=x><option value=a>A</option></select>", "[]"},
      {"hint paragraph", R"(<p class="hint" id="h">Use it.</p>)",
       R"([{"id":"ns.h","type":"documentation","description":"Use it."}])"},
      {"two-word class", R"(<h1 id="t">T</h1><p class="aside note">x</p>)", R"([{"id":"ns.t","type":"heading","label":"T"}])",
       R"(msg="unknown HTML p class" class="aside note")"},
      {"email input", R"(<input type="email" name="e" id="e">)", R"([{"id":"ns.e","type":"text","name":"e"}])",
       R"(msg="unsupported HTML input type" type=email)"},
      {"real", R"(<input type="number" step="any" min="0" max="1.5" name="r" id="r" value="0.5">)",
       R"([{"id":"ns.r","type":"real","maximum":"1.5","minimum":"0","name":"r","value":"0.5"}])"},
      {"integer needs bounds", R"(<input type="number" step="1" name="i" id="i">)",
       "error: max: required attribute\nmin: required attribute"},
      {"datetime-local",
       R"(<input type="datetime-local" data-format="seconds" name="d" id="d" value="2026-05-01T09:30">)",
       R"([{"id":"ns.d","type":"datetime","format":"date time local","name":"d","value":"2026-05-01 09:30:00"}])"},
      {"time", R"(<input type="time" step="1" name="t" id="t" value="9:05" data-suggestion="09:00:00">)",
       R"([{"id":"ns.t","type":"time","format":"time local","suggestions":["09:00:00"],"name":"t","value":"09:05:00"}])"},
      {"inputs inside p, headings, buttons and anchors are not seen",
       R"(<p id="p">a<input type="text" name="x"></p><h2 id="h">b<input name="y"></h2>)"
       R"(<button type="submit">c<input name="z"></button><a id="event.x">d<input name="w"></a>)",
       R"([{"id":"ns.p","type":"documentation","description":"a"},)"
       R"({"id":"ns.h","type":"heading","label":"b","buttons":[{"label":"c"}]},{"id":"event.x","type":"anchor"}])"},
      {"inputs inside span and datalist are",
       R"(<label id="l">Pick</label><datalist id="d"><option value="q"></option></datalist>)"
       R"(<span><input type="text" name="s"></span>)",
       R"([{"id":"ns.l","type":"text","label":"Pick","name":"s"}])"},
      {"anchor without id", R"(<h1 id="t">T</h1><a data-omit="true"></a>)", "error: element missing identifier"},
      {"omitted anchor", R"(<a id="event.x" data-omit="true"></a><a id="event.y" data-omit="yes"></a>)",
       R"([{"id":"event.x","type":"anchor","omit":true},{"id":"event.y","type":"anchor"}])"},
      {"leading aside", R"(<p class="aside">Trigger #2</p>)", "error: empty elements"},
      {"leading default", R"(<p class="default">(dynamic)</p>)", "error: empty elements"},
      {"escaped texts, plain text area", "<label id=\"l\">Don't \"x\" &lt;&#13;</label><textarea name=\"t\">Don't &amp; <b></textarea>",
       R"([{"id":"ns.l","type":"textarea","label":"Don\u0026#39;t \u0026#34;x\u0026#34; \u0026lt;\u0026#13;","name":"t","value":"Don't \u0026 \u003cb\u003e"}])"},
      {"text area bounds from the lengths", R"(<textarea name="n" id="n" minlength="0" maxlength="4048">a</textarea>)",
       R"([{"id":"ns.n","type":"textarea","maximum":"4048","minimum":"0","name":"n","value":"a"}])"},
      {"label for before and after",
       R"(<label for="n">Before</label><input type="text" name="n" id="n"><label for="n"> After </label>)"
       R"(<label for="n">Late</label>)",
       R"([{"id":"ns.n","type":"text","label":" After ","name":"n"}])"},
      {"checked text input", R"(<input type="text" name="c" id="c" checked>)",
       R"(error: conflict: unexpected checked attr on a non-boolean type attr["id"] = "c")"},
      {"radios wrapped in labels",
       R"(<label id="f">Mode</label><p>How fast.</p>)"
       R"(<label> Fast<input type="radio" name="m" value="fast" id="fast"></label>)"
       R"(<label> Slow <input type="radio" name="m" value="slow" id="slow" checked=""></label>)",
       R"([{"id":"ns.f","type":"choice","label":"Mode","description":"How fast.","options":[)"
       R"({"id":"ns.fast","label":"Fast","name":"m","value":"fast"},)"
       R"({"id":"ns.slow","label":"Slow","checked":true,"name":"m","value":"slow"}]}])"},
      {"checkboxes of two names",
       R"(<label id="s">Days</label><label><input type="checkbox" name="a" value="mon" id="mon">Mon</label>)"
       R"(<label><input type="checkbox" name="b" value="tue" id="tue">Tue</label>)",
       R"([{"id":"ns.s","type":"set","label":"Days","options":[{"id":"ns.mon","label":"Mon","name":"a","value":"mon"},)"
       R"({"id":"ns.tue","label":"Tue","name":"b","value":"tue"}]}])"},
      {"filter search",
       R"(<div data-group="filter"><label id="filter">Filter</label><input type="search" id="filter" name="filter:var")"
       R"( placeholder=" Filter the tasks " minlength="0" maxlength="255"></div>)",
       R"([{"id":"ns.filter-filter","type":"search","label":"Filter","placeholder":"Filter the tasks","group":"filter",)"
       R"("maximum":"255","minimum":"0","name":"filter:var"}])"},
      {"nested groups",
       R"(<div data-group="a"><h1 id="x">X</h1><div data-group="a.b"><h2 id="y">Y</h2><div><h3 id="v">V</h3></div></div>)"
       R"(<h3 id="z">Z</h3><div data-group=""><h3 id="u">U</h3></div></div><h4 id="w">W</h4>)",
       R"([{"id":"ns.x","type":"heading","label":"X","group":"a"},{"id":"ns.y","type":"heading","label":"Y","group":"a.b"},)"
       R"({"id":"ns.v","type":"heading","label":"V","group":"a.b"},{"id":"ns.z","type":"heading","label":"Z","group":"a"},)"
       R"({"id":"ns.u","type":"heading","label":"U"},{"id":"ns.w","type":"heading","label":"W"}])"},
      {"label, errors, description, number",
       R"(<label id="n">Count</label><p class="error">e1</p><p class="error">e2</p><p class="description">Desc</p>)"
       R"(<input type="number" name="c:int" min="1" max="9" value="3">)",
       R"([{"id":"ns.n","type":"integer","label":"Count","description":"Desc","errors":["e1","e2"],)"
       R"("maximum":"9","minimum":"1","name":"c:int","value":"3"}])"},
      {"button first",
       R"(<button type="submit" class="Move  add" name="x" value="1" title="T" data-shortlabel="S" data-group="G">Go &amp; up</button>)"
       R"(<button class="remove block suggest">Off</button>)",
       R"([{"id":")" + field + R"(","type":"field","buttons":[{"label":"Go \u0026amp; up","shortLabel":"S","tooltip":"T",)"
       R"("group":"G","name":"x","value":"1","adds":true,"moves":true},)"
       R"({"label":"Off","disabled":true,"removes":true,"blocks":true,"suggests":true}]}])"},
      {"generated identifiers",
       R"(<input type="text" name="event.name"><p>a</p><p>b</p>)",
       R"([{"id":"ns.d1fbf89b1a6d746e6724b0b2ffe4ce28","type":"text","name":"event.name"},)"
       R"({"id":"ns.)" + identifierForStrings({"documentation"}) + R"(","type":"documentation","description":"a"},)"
       R"({"id":"ns.)" + identifierForStrings({"documentation"}) + R"(.e2","type":"documentation","description":"b"}])"},
      {"path", R"(<input type="file" name="p" id="p" accept=".app,.workflow" webkitdirectory="false" data-format="path">)",
       R"([{"id":"ns.p","type":"path","format":"path","directories":false,"accept":[".app",".workflow"],"name":"p"}])"},
  };
  for (const HTMLCase& c : cases) {
    // A fresh capture for each round keeps the warnings of one case out of the next; its
    // destructor restores the logger before the round ends.
    LogCapture log;
    EXPECT_EQ(convert(c.html), c.want) << c.what;
    if (c.logged.empty()) {
      EXPECT_EQ(log.lines, "") << c.what;
    } else {
      // Only a fragment is looked for, so the rest of the line, whatever the handler adds to it,
      // does not matter.
      EXPECT_NE(log.lines.find(c.logged), std::string::npos) << c.what << ": " << log.lines;
    }
  }
}

// Nests 10000 divisions around one radio button. The walk holds a frame for each open division in
// a vector on the heap, so the depth costs memory but no call stack; a recursive walk would be
// thousands of calls deep here.
TEST(HTMLToElements, DeepNestingKeepsTheStack) {
  std::string html;
  constexpr int kDepth = 10000;
  for (int i = 0; i < kDepth; ++i) html += "<div data-group=\"g\">";
  // A radio input is expected as an option of a choice element, so the list holds that one element
  // and no separate one for the label.
  html += "<label><input type=\"radio\" name=\"r\" value=\"v\" id=\"o\"></label>";
  auto elements = convertToElements(html, "ns");
  ASSERT_TRUE(elements) << elements.error().Message();
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(elements->size(), 1u);
  EXPECT_EQ((*elements)[0].Type, element::Type(element::Type::kChoice));
  // Each division saves the group and sets the same one again, so the element at the bottom is
  // still in g.
  EXPECT_EQ((*elements)[0].Presentation.Group, "g");
}

// A file that cannot be opened reads as an empty string. The test below still fails if the JSON
// file is missing, since the text it compares ends in a newline and is never empty.
std::string readTestdata(const std::string& name) {
  std::ifstream in(std::string(base::testdata::kFolder) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A rendered trigger block as the editor renders one (a once trigger at
// event.triggers[1]) gives the committed element list.
TEST(HTMLToElements, OnceTriggerBlock) {
  // The namespace is part of the expected identifiers, so a change here needs the committed file
  // changed as well.
  auto elements = convertToElements(readTestdata("once_trigger.html"), "event-triggers-type-once");
  ASSERT_TRUE(elements) << elements.error().Message();
  auto text = base::json::MarshalIndent(*elements, "", "  ");
  ASSERT_TRUE(text);
  // MarshalIndent's text lacks the newline that ends the committed file, so it is added before the
  // comparison.
  EXPECT_EQ(*text + "\n", readTestdata("once_trigger.json"));
}

}  // namespace
}  // namespace common::specification::editor
