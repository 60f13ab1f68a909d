// The parsed-page side of the id-range middleware: finding nodes of a
// gumbo tree and writing an element back as HTML.
#pragma once

#include <gumbo.h>

#include <functional>
#include <string>

namespace common::middleware::idrange {

// The first node under root (root included) for which pred holds, visiting a
// node before its children and children in order; nullptr when none does.
// The walk keeps its own stack, so a deeply nested page costs no recursion.
const GumboNode* findMatching(const GumboNode* root, const std::function<bool(const GumboNode*)>& pred);

// The value of the node's first attribute whose name, lower-cased, is "id";
// nullptr when the node has none (text, comments and the document never do).
// A later "id" attribute of the same element never counts.
const char* firstID(const GumboNode* node);

// The node written as HTML with its whole subtree, by the HTML fragment
// serialisation algorithm applied to the node itself: an element gives its
// outer HTML (start tag, contents, end tag unless void), text is escaped
// (raw inside style, script, xmp, iframe, noembed, noframes and plaintext),
// a comment is "<!--data-->", a template writes its contents.
std::string outerHTML(const GumboNode* node);

}  // namespace common::middleware::idrange
