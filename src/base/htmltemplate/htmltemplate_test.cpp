/*
 * Renders small templates over a fixed data record and compares the results, or the error
 * messages, with what the language promises. A helper parses and executes in one step, so a test
 * sees either the finished text or the first error from either stage; parse failures are checked
 * on Parse alone. One test reads the output back through an HTML parser, to show that a printed
 * value keeps its characters and adds no element. Another gives copies of a template different
 * functions under one name.
 */
#include "base/htmltemplate/htmltemplate.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include "base/format.h"
#include "base/reflect/method.h"

namespace base::htmltemplate {
namespace {

// One shared error object, so that a test can look for this very cause with Is after the template
// has wrapped it in its own message.
const Error kBoom = New("boom");

struct Item {
  std::string Name;
};
QK_RECORD(Item, QK_FIELD(Name))
QK_DEFINE_RECORD(Item)

// An enumeration: printed by its text.
struct Mode {
  // The number and the text differ on purpose: with value 1, {{.M2}} prints "fast" while {{eq .M2
  // 1}} compares the number and gives true.
  int value = 0;
  std::string String() const { return value == 1 ? "fast" : "slow"; }
};
QK_NAMED(Mode, value)

struct Page {
  // Set to false by page(), which tells an optional that holds false from None, which holds
  // nothing: {{if .Opt}} takes the first branch, {{if .None}} the else branch.
  std::optional<bool> Opt;
  std::optional<bool> None;
  bool B = false;
  std::vector<Item> L;
  std::map<std::string, std::string> M;
  // Stays empty: range over it runs the else branch, while len of it is an error.
  std::optional<std::vector<int64_t>> Empty;
  // Stays null, so that {{.Ptr.Name}} has to fail instead of reading through it.
  std::shared_ptr<Item> Ptr;
  std::string Text;
  int32_t N = 0;
  Mode M2{1};

  std::string Greet(std::string who) const { return "hello " + who; }
  Result<std::string> Fail() const { return std::unexpected(kBoom); }
};
QK_RECORD(Page, QK_FIELD(Opt), QK_FIELD(None), QK_FIELD(B), QK_FIELD(L), QK_FIELD(M), QK_FIELD(Empty), QK_FIELD(Ptr),
          QK_FIELD(Text), QK_FIELD(N), QK_FIELD(M2))
QK_DEFINE_RECORD(Page)
QK_METHODS(Page, QK_METHOD(Page, Greet), QK_METHOD(Page, Fail))

Page page() {
  Page p;
  p.Opt = false;
  p.L = {Item{"zero"}, Item{"one"}};
  p.M = {{"k", "v"}};
  // Sixteen characters that would close a double-quoted attribute and open an input element if
  // they were written unescaped; {{len .Text}} expects the 16.
  p.Text = R"("><input name=x>)";
  p.N = 7;
  return p;
}

// "resolve": one level of optionality removed.
Result<Value> resolve(std::span<const Value> args) {
  // Needs at least one argument, which the templates here pass; the span is read without a check
  // of its size.
  const Value& v = args[0];
  if (!v.IsValid()) return Value();
  if (v.GetKind() == reflect::Kind::kOptional || v.GetKind() == reflect::Kind::kPointer) {
    if (v.Ref().IsNil()) return Value();
    // Inner keeps the holder of v alive along with the result, which a plain reference to the
    // element would not do if v was made by a call.
    return v.Inner(v.Ref().Elem());
  }
  return v;
}

// The result is a string of its own, so data has to live only through this call. An error gives no
// partial text: out is dropped even though Execute may have written to it already.
Result<std::string> render(std::string_view text, Page& data) {
  // Funcs returns a reference to the temporary, so t is a copy of it; the copy shares the function
  // map, which therefore outlives the temporary.
  Template t = Template("page").Funcs({{"resolve", resolve}});
  QK_RETURN_IF_ERROR(t.Parse(text));
  std::string out;
  QK_RETURN_IF_ERROR(t.Execute(out, Value::Of(data)));
  return out;
}

// For rendering, want is the whole output; for parse failures it is just a part of the message.
struct Case {
  std::string text, want;
};

TEST(HTMLTemplate, Renders) {
  const Case cases[] = {
      {"a {{- /* note */ -}} b\n{{/* gone */}}", "ab\n"},
      {"<p>\n  {{- .Text -}}\n</p>", "<p>&#34;&gt;&lt;input name=x&gt;</p>"},
      {"{{if .Opt}}set{{else}}unset{{end}}", "set"},
      {"{{if resolve .Opt}}true{{else}}false{{end}}", "false"},
      {"{{if .None}}set{{else}}unset{{end}}|{{.None}}|{{.Opt}}", "unset||false"},
      {"{{with .M.missing}}x{{else}}none{{end}}{{with .M.k}}[{{.}}]{{end}}", "none[v]"},
      {"<input {{if .B}}checked{{end}} name=\"a\"><input {{if not .B}}checked{{end}}>", "<input  name=\"a\"><input checked>"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{$y := 3}}{{end}}{{$x}}", "2"},
      {"{{.M2}} {{eq .M2 1}}", "fast true"},
      {"{{(index $.L 1).Name}} {{.L | len}} {{(index .L 0).Name | len}}", "one 2 4"},
      {"{{range $i, $e := .L}}{{$i}}={{.Name}},{{end}}{{range .Empty}}x{{else}}empty{{end}}", "0=zero,1=one,empty"},
      {"{{.Greet \"you\"}} {{$.Greet .M.k}} {{len .L}} {{len .Text}}", "hello you hello v 2 16"},
      {"{{eq .N 7}} {{ne .N 7}} {{gt .N 6}} {{eq .Opt false}} {{eq .M.k \"v\" \"w\"}} {{or 0 \"\" .N}}",
       "true false true true true 7"},
      {"<textarea>{{.Text}}</textarea><a title='{{.Text}}'>", "<textarea>&#34;&gt;&lt;input name=x&gt;</textarea>"
                                                             "<a title='&#34;&gt;&lt;input name=x&gt;'>"},
  };
  for (const Case& c : cases) {
    Page data = page();
    auto out = render(c.text, data);
    ASSERT_TRUE(out) << c.text << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.text;
  }
}

TEST(HTMLTemplate, ExecutionFailures) {
  Page data = page();
  auto failed = render("a\n{{.Fail}}", data);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), kBoom));
  EXPECT_EQ(failed.error().Message(), R"(template: page:2: executing "page" at <.Fail>: error calling Fail: boom)");

  const char* failing[] = {
      "{{len .Empty}}",     // an empty optional has no length
      "{{.Ptr.Name}}",      // nor fields
      "{{gt .B true}}",     // truth values have no order
      "{{eq .N \"7\"}}",    // a number is no text
      "{{index .L 2}}",     // out of range
      "{{.Missing}}",       // no such field
      "{{.Text.Name}}",
  };
  for (const char* text : failing) {
    Page d = page();
    EXPECT_FALSE(render(text, d)) << text;
  }
  // Two operands that can't be compared must give this particular message, not just some error: a
  // number with a text, truth values by order, two lists, and an empty optional with a truth
  // value.
  for (const char* text : {"{{eq .N \"7\"}}", "{{gt .B true}}", "{{eq .L .L}}", "{{ne .None true}}"}) {
    auto incompatible = render(text, data);
    ASSERT_FALSE(incompatible) << text;
    EXPECT_NE(incompatible.error().Message().find("incompatible types for comparison"), std::string::npos)
        << incompatible.error().Message();
  }
}

TEST(HTMLTemplate, ParseFailures) {
  std::string deep;
  // One block more than the 100 allowed. The matching ends keep the template well formed
  // otherwise, so depth is the one thing to complain of.
  for (int i = 0; i < 101; ++i) deep += "{{if true}}";
  for (int i = 0; i < 101; ++i) deep += "{{end}}";
  const Case cases[] = {
      {"<a href={{.Text}}>", "page:1: action {{.Text}} is not allowed in an unquoted attribute value"},
      {"<{{.Text}}>", "is not allowed in a tag name"},
      {"</{{.Text}}>", "is not allowed in a tag name"},
      {"<textarea></text{{.Text}}", "is not allowed in an end tag"},
      {"x\n<script>var a = {{.Text}};</script>", "page:2: action {{.Text}} is not allowed inside script or style"},
      {"<style>{{if .B}}a{{end}}</style>", "not allowed inside script or style"},
      {"<!-- {{.Text}} -->", "inside a comment"},
      {"<a {{.Text}}>", "between attributes"},
      {"<a {{if .B}}title=\"{{end}}\">", "branches end in different contexts"},
      {"{{if .B}}<a{{else}}b{{end}}>", "branches end in different contexts"},
      {"{{define \"x\"}}{{end}}", "{{define}} is not supported"},
      {"{{template \"x\"}}", "{{template}} is not supported"},
      {"{{block \"x\" .}}{{end}}", "{{block}} is not supported"},
      {"{{and .B .B}}", "function \"and\" not defined"},
      {"{{if .B}}{{else if .B}}{{end}}", "else if is not supported"},
      {"{{if .B}}", "unexpected EOF"},
      {"{{end}}", "unexpected {{end}}"},
      {"{{$x = 1}}", "undefined variable \"$x\""},
      {"{{if true}}{{$x := 1}}{{end}}{{$x}}", "undefined variable \"$x\""},
      {deep, "nesting deeper than 100"},
  };
  for (const Case& c : cases) {
    Template t("page");
    Error err = t.Parse(c.text);
    // An Error is true when it holds a failure, so this asserts that parsing failed.
    ASSERT_TRUE(err) << c.text;
    EXPECT_TRUE(err.Message().starts_with("template: page:")) << err.Message();
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << c.text << ": " << err.Message();
  }
}

// What a hostile value prints reads back, through an HTML parser, as the
// same text and attribute value, with no element added.
TEST(HTMLTemplate, EscapedValuesReadBackUnchanged) {
  Page data = page();
  auto out = render(R"(<div><p>{{.Text}}</p><input value="{{.Text}}"></div>)", data);
  // Stops here on failure, before there is a parser document to free.
  ASSERT_TRUE(out);
  GumboOutput* doc = gumbo_parse(out->c_str());
  int inputs = 0;
  std::string text, value;
  // An explicit stack walks the whole tree. It visits later children first, which does no harm
  // because the template yields a single text node.
  std::vector<const GumboNode*> stack = {doc->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // The type is checked before v is read, since v is a union whose valid member depends on it.
    if (n->type == GUMBO_NODE_TEXT) text += n->v.text.text;
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == GUMBO_TAG_INPUT) {
      ++inputs;
      if (const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, "value")) value = a->value;
    }
    for (unsigned i = 0; i < n->v.element.children.length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
    }
  }
  // The text and the value were copied into strings above, as the document's memory goes away
  // here.
  gumbo_destroy_output(&kGumboDefaultOptions, doc);
  // The template has one input element of its own; a second would have come out of the printed
  // value.
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(text, data.Text);
  EXPECT_EQ(value, data.Text);
}

TEST(HTMLTemplate, CloneSharesNoFunctions) {
  Template base = Template("").Funcs({{"f", [](std::span<const Value>) -> Result<Value> {
                                        return Value::Owned(std::string("base"));
                                      }}});
  Template clone = base.Clone().New("block");
  clone.Funcs({{"f", [](std::span<const Value>) -> Result<Value> { return Value::Owned(std::string("clone")); }}});
  // Made after the clone replaced "f", so it would print "clone" if the clone still shared the
  // function map with base.
  Template other = base.New("other");
  // ASSERT_FALSE on an Error means success here: no error is held.
  ASSERT_FALSE(clone.Parse("{{f}}"));
  ASSERT_FALSE(other.Parse("{{f}}"));
  std::string a, b;
  ASSERT_FALSE(clone.Execute(a, Value()));
  ASSERT_FALSE(other.Execute(b, Value()));
  EXPECT_EQ(a, "clone");
  EXPECT_EQ(b, "base");
}

}  // namespace
}  // namespace base::htmltemplate
