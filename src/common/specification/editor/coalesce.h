// The element builder: turns the pieces of a rendered block, met one at a
// time in document order (a heading, a label, its paragraphs, the input, the
// buttons acting on it, an anchor), into form elements. A piece that belongs
// to the element just built is merged into it instead of starting a new one;
// when the walk is over, reduce folds choices and sets into the field that
// introduced them and prefixNamespace gives every element and option an
// identifier under the block's namespace, distinct within the block.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/editor/element/element.h"

namespace common::specification::editor {

// "empty elements": an operation that needs a last element found none.
extern const base::Error ErrEmptyElements;
// "empty element items": an operation that needs a last option found a
// choice or set without options.
extern const base::Error ErrEmptyElementItems;

// A piece that contradicts what the element already holds:
// "conflict: %s attr[%q] = %q" with the reason, the key and the value.
struct conflictError : base::ErrorImpl {
  std::string reason, key, value;
  conflictError(std::string r, std::string k, std::string v)
      : reason(std::move(r)), key(std::move(k)), value(std::move(v)) {}
  std::string Message() const override;
};
base::Error conflictErr(std::string reason, std::string key, std::string value);

// The recognised attributes of one HTML node, by their lower-case names,
// values decoded.
using attributesMap = std::map<std::string, std::string, std::less<>>;

class coalescingElements {
 public:
  // The elements built so far, in order.
  std::vector<element::Element> elements;

  // The group path every element and option takes when appended.
  void setGroup(std::string group) { group_ = std::move(group); }
  const std::string& group() const { return group_; }

  // The final element, nullptr when there is none.
  element::Element* last() { return elements.empty() ? nullptr : &elements.back(); }
  // The last option's presentation when the last element is a choice or
  // set with options, else the last element's; nullptr without elements.
  element::Presentation* lastPresentation();

  void appendElement(element::Element e);
  base::Error appendElementOption(element::Option o);
  void appendHeading(std::string_view text);
  void appendLabel(std::string_view text);
  void appendParagraph(std::string_view text);
  void appendError(std::string_view text);
  void appendInput(element::Type kind, std::string_view name, std::string_view value, std::string_view minimum,
                   std::string_view maximum);
  void appendButton(std::string_view text, const attributesMap& attrs);

  base::Error setIdentifier(std::string_view id);
  base::Error setLabel(std::string_view text);
  base::Error setShortLabel(std::string_view text);
  base::Error setDefault(std::string_view text);
  base::Error setAside(std::string_view text);
  base::Error setDeprecated(std::string_view text);
  base::Error setPlaceholder(std::string_view text);
  base::Error setFormat(std::string_view text);
  base::Error addSuggestion(std::string_view text);
  base::Error setChecked(bool checked);
  base::Error setAccept(std::string_view text);
  base::Error setWebKitDirectory(std::string_view text);
  // Labels every element (or option) built so far whose identifier is id
  // and that has no label yet.
  void setLabelForID(std::string_view text, std::string_view id);

  // Folds choices and sets into the element before them, once, in order.
  void reduce();
  // Gives every element and option but anchors an identifier beginning
  // with the namespace, distinct within the list.
  void prefixNamespace(std::string ns);

 private:
  base::Error setText(std::string_view text, std::string element::Presentation::*field, bool trim,
                      const char* reason, const char* key);

  std::string group_;
};

// Merges folded into receiving: its kind, the texts receiving lacks, the
// errors, options and buttons after receiving's own, checked when either is.
void coalesceElements(element::Element& receiving, const element::Element& folded);

// 32 lower-case hexadecimal digits of MD5 over each non-empty string
// followed by one 0x1E byte; empty when every string is empty.
std::string identifierForStrings(std::initializer_list<std::string_view> strings);

}  // namespace common::specification::editor
