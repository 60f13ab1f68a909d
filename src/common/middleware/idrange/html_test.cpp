/*
 * Parses small pages with gumbo and compares what the walk finds and the writer gives back. Parsed
 * owns the text and its tree, byID picks the element under test through findMatching and firstID,
 * and outerHTML turns it into text again. The expected strings show the tree as the parser
 * repaired it, not the input.
 */
#include "common/middleware/idrange/html.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <memory>
#include <string>

namespace common::middleware::idrange {
namespace {

// A parsed page. Parse errors are not recorded: each one copies the stack of
// open elements, which a deep page makes costly.
struct Parsed {
  // Constructor and destructor share this object, because gumbo frees a tree through the
  // deallocator in the options it is given, which has to fit the allocator that built it.
  static const GumboOptions* options() {
    static const GumboOptions o = [] {
      GumboOptions v = kGumboDefaultOptions;
      v.max_errors = 0;
      return v;
    }();
    return &o;
  }
  // Parses the member html, since the parameter is moved from by then. The tree points into that
  // buffer (original_tag, for one, which gives unknown elements their names), so the text must
  // live as long as the tree.
  explicit Parsed(std::string text)
      : html(std::move(text)), out(gumbo_parse_with_options(options(), html.data(), html.size())) {}
  ~Parsed() { gumbo_destroy_output(options(), out); }
  // A copy would destroy the same out a second time.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  const GumboNode* byID(std::string_view id) const {
    return findMatching(out->document, [&](const GumboNode* n) {
      const char* v = firstID(n);
      return v && v == id;
    });
  }
  // Must stay declared before out: members are initialised in this order, and out is parsed from
  // html.
  std::string html;
  GumboOutput* out;
};

TEST(OuterHTMLTest, WritesTheElementAsTheFragmentSerialisationDoes) {
  struct Case {
    const char* page;  // inside <body>; the element under test carries id "x"
    const char* want;
  };
  const Case cases[] = {
      {"<br id=x>", R"(<br id="x">)"},
      {"<img id=x src=a.png alt='say \"hi\"'>text after", R"(<img id="x" src="a.png" alt="say &quot;hi&quot;">)"},
      {"<p id=x title='a&amp;b<c>d&nbsp;e'>t</p>", R"(<p id="x" title="a&amp;b&lt;c&gt;d&nbsp;e">t</p>)"},
      {"<p id=x>1 &lt; 2 &amp;&amp; 3 > 2&nbsp;!</p>", R"(<p id="x">1 &lt; 2 &amp;&amp; 3 &gt; 2&nbsp;!</p>)"},
      {"<script id=x>if (a < b && c > \"&amp;\") {}</script>", R"(<script id="x">if (a < b && c > "&amp;") {}</script>)"},
      {"<style id=x>p > a { content: \"&\" }</style>", R"(<style id="x">p > a { content: "&" }</style>)"},
      {"<textarea id=x><b>&amp;</textarea>", R"(<textarea id="x">&lt;b&gt;&amp;</textarea>)"},
      // Implied end tags appear; the parser's repairs are what is written.
      {"<ul id=x><li>a<li><b>b</ul>", R"(<ul id="x"><li>a</li><li><b>b</b></li></ul>)"},
      {"<div id=x><!-- a <note> & more --><hr></div>", R"(<div id="x"><!-- a <note> & more --><hr></div>)"},
      {"<template id=x><tr><td>cell</td></tr></template>", R"(<template id="x"><tr><td>cell</td></tr></template>)"},
      {"<P ID=x Class=big>up</P>", R"(<p id="x" class="big">up</p>)"},
      {"<my-widget id=x data-Count=2></my-widget>", R"(<my-widget id="x" data-count="2"></my-widget>)"},
      // Markup the parser dropped ("</>") before an unknown element's tag.
      {"</><My-Widget id=x>", R"(<my-widget id="x"></my-widget>)"},
      {"<svg id=x viewbox='0 0 1 1'><foreignobject><p>a</p></foreignobject><use xlink:href=#y /></svg>",
       R"(<svg id="x" viewBox="0 0 1 1"><foreignObject><p>a</p></foreignObject><use xlink:href="#y"></use></svg>)"},
  };
  for (const Case& c : cases) {
    Parsed doc(std::string("<!DOCTYPE html><body>") + c.page);
    const GumboNode* n = doc.byID("x");
    ASSERT_NE(n, nullptr) << c.page;
    EXPECT_EQ(outerHTML(n), c.want) << c.page;
  }
}

TEST(OuterHTMLTest, UnknownNamesAsTheTokenizerReadsThem) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL, where a plain C string would end. NUL and the invalid byte FF
  // become one U+FFFD each, by different steps of unknownTagName.
  Parsed doc("<body><a-\0\xff id=x>t</a-\0\xff>"s);
  const GumboNode* n = doc.byID("x");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(outerHTML(n), "<a-\uFFFD\uFFFD id=\"x\">t</a-\uFFFD\uFFFD>");
}

TEST(FindMatchingTest, VisitsANodeBeforeItsChildrenAndStopsAtTheFirstMatch) {
  Parsed doc("<div id=a><p id=b><i id=a></i></p></div><p id=b></p>");
  std::string order;
  const GumboNode* hit = findMatching(doc.out->document, [&](const GumboNode* n) {
    const char* id = firstID(n);
    if (id) order += id;
    return id && std::string_view(id) == "b";
  });
  // The div adds "a" and the first p adds "b", which ends the walk. Going on into the i would give
  // "aba".
  EXPECT_EQ(order, "ab");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(outerHTML(hit), R"(<p id="b"><i id="a"></i></p>)");
  EXPECT_EQ(findMatching(doc.out->document, [](const GumboNode*) { return false; }), nullptr);
}

TEST(FindMatchingTest, DeepPagesNeedNoRecursion) {
  constexpr int kDepth = 100000;
  std::string spans;
  for (int i = 0; i < kDepth; ++i) spans += "<span>";
  // No span is closed here. The parser closes them at the end of the page, which is why the
  // expected text below needs kDepth end tags.
  Parsed doc("<body id=top>" + spans + "<b id=deep>x</b>");
  const GumboNode* n = doc.byID("deep");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(outerHTML(n), R"(<b id="deep">x</b>)");
  std::string closing;
  for (int i = 0; i < kDepth; ++i) closing += "</span>";
  EXPECT_EQ(outerHTML(doc.byID("top")), R"(<body id="top">)" + spans + R"(<b id="deep">x</b>)" + closing + "</body>");
}

}  // namespace
}  // namespace common::middleware::idrange
