// A small HTML element tree with an exact serialiser.
//
// Elements are built in memory, copied and varied, and written out with
// fixed rules: attributes in the order of first insertion, names lower-cased,
// values always quoted and escaped (& ' < > "); inner text is markup and is
// written unchanged; an element without inner text and children is written
// self-closing ("<input type=\"hidden\" name=\"a\" value=\"\" />") unless
// ExplictClose is set; children each go on a line of their own.
//
//   HTMLAttributes attrs;
//   attrs.SetValue("class", "x");
//   auto p = NewHTMLElement("p", attrs)->WithInnerText("<b>hi</b>");
//   p->String();  // <p class="x"><b>hi</b></p>
//
// Attribute names are looked up ignoring case; the operations below keep each
// name once, in the letter case of its first insertion.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace common::webform {

struct HTMLAttribute {
  std::string Name;
  std::string Value;

  // name="value", the name lower-cased and the value escaped.
  std::string String() const;
  std::string Render() const { return String(); }
};

class HTMLAttributes : public std::vector<HTMLAttribute> {
 public:
  using std::vector<HTMLAttribute>::vector;

  // Position of the first attribute named name (case ignored), or -1.
  int IndexOfAttribute(std::string_view name) const;
  // The attribute's value, or "" when there is none.
  std::string Value(std::string_view name) const;
  // Replaces the value of an existing attribute or appends a new one.
  void SetValue(std::string_view name, std::string value);
  // Appends " value" to an existing attribute or appends a new one.
  void AddValue(std::string_view name, std::string_view value);
  void RemoveValue(std::string_view name);
  // The attributes joined by single spaces.
  std::string String() const;
  std::string Render() const { return String(); }
};

class HTMLElement;

class HTMLElements : public std::vector<std::shared_ptr<HTMLElement>> {
 public:
  using std::vector<std::shared_ptr<HTMLElement>>::vector;
  std::string String() const;
};

class HTMLElement {
 public:
  std::string Tag;
  HTMLAttributes Attributes;
  std::string InnerText;  // HTML text
  bool ExplictClose = false;
  HTMLElements Children;

  // A deep copy.
  std::shared_ptr<HTMLElement> Copy() const;
  std::string Attribute(std::string_view name) const { return Attributes.Value(name); }
  void AddAttribute(std::string_view name, std::string_view value) { Attributes.AddValue(name, value); }
  void SetAttribute(std::string_view name, std::string value) { Attributes.SetValue(name, std::move(value)); }
  void RemoveAttribute(std::string_view name) { Attributes.RemoveValue(name); }
  std::shared_ptr<HTMLElement> WithAttribute(std::string_view name, std::string value) const;
  // A copy whose class list holds cls (unchanged when it already does).
  std::shared_ptr<HTMLElement> WithClass(std::string_view cls) const;
  std::shared_ptr<HTMLElement> WithOptionalClass(bool condition, std::string_view cls) const;
  std::shared_ptr<HTMLElement> WithInnerText(std::string text) const;
  // Appends the children that are not null.
  void AddChild(std::initializer_list<std::shared_ptr<HTMLElement>> children);
  void AddChild(std::shared_ptr<HTMLElement> child);
  // An "input" of type "hidden" (both compared exactly).
  bool IsHidden() const;
  // The start tag and the end tag alone.
  std::string Open() const;
  std::string Close() const;
  // The markup of the element and its subtree.
  std::string String() const;
  std::string Render() const { return String(); }

 private:
  void write(std::string& out) const;
};

std::shared_ptr<HTMLElement> NewHTMLElement(std::string tag, HTMLAttributes attributes = {});
// A "button" with "type" and, when not empty, "name" and "value".
std::shared_ptr<HTMLElement> NewHTMLButton(std::string innerText, std::string_view name, std::string_view value,
                                           std::string_view type);

// Escapes & ' < > " as entities (the escaping of attribute values).
std::string EscapeAttribute(std::string_view s);

}  // namespace common::webform
