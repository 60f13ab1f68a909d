/*
 * Turns element trees into markup and makes varied copies of elements. Writing recurses through
 * the children into one shared string and takes the attributes from their list, which escapes the
 * values; tags and inner text go out as they are. Attribute changes start with a lookup that
 * ignores case, so setting a known name replaces its value in place and keeps its position. The
 * With methods change a deep copy and leave their source alone, while the Set, Add and Remove
 * methods change the object itself.
 */
#include "common/webform/html.h"

#include "base/strings.h"

namespace common::webform {

std::string EscapeAttribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The input is read once and the entities go to out alone, so their own ampersands are not
  // escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HTMLAttribute::String() const {
  // Lower-casing applies to the output; Name keeps its stored spelling.
  return base::ToLower(Name) + "=\"" + EscapeAttribute(Value) + "\"";
}

int HTMLAttributes::IndexOfAttribute(std::string_view name) const {
  for (size_t i = 0; i < size(); ++i) {
    if (base::EqualFold((*this)[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string HTMLAttributes::Value(std::string_view name) const {
  int i = IndexOfAttribute(name);
  return i < 0 ? std::string() : (*this)[static_cast<size_t>(i)].Value;
}

void HTMLAttributes::SetValue(std::string_view name, std::string value) {
  int i = IndexOfAttribute(name);
  if (i < 0) {
    push_back(HTMLAttribute{std::string(name), std::move(value)});
  } else {
    (*this)[static_cast<size_t>(i)].Value = std::move(value);
  }
}

void HTMLAttributes::AddValue(std::string_view name, std::string_view value) {
  int i = IndexOfAttribute(name);
  if (i < 0) {
    push_back(HTMLAttribute{std::string(name), std::string(value)});
  } else {
    // The space is added even when the old value is empty, so adding x to an empty class gives "
    // x".
    auto& v = (*this)[static_cast<size_t>(i)].Value;
    v += ' ';
    v += value;
  }
}

void HTMLAttributes::RemoveValue(std::string_view name) {
  int i = IndexOfAttribute(name);
  // An absent name is ignored.
  if (i >= 0) erase(begin() + i);
}

std::string HTMLAttributes::String() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ' ';
    out += (*this)[i].String();
  }
  return out;
}

std::string HTMLElements::String() const {
  std::string out;
  for (const auto& e : *this) {
    if (e) out += e->String();
  }
  return out;
}

std::shared_ptr<HTMLElement> NewHTMLElement(std::string tag, HTMLAttributes attributes) {
  auto e = std::make_shared<HTMLElement>();
  e->Tag = std::move(tag);
  e->Attributes = std::move(attributes);
  return e;
}

std::shared_ptr<HTMLElement> NewHTMLButton(std::string innerText, std::string_view name, std::string_view value,
                                           std::string_view type) {
  auto e = NewHTMLElement("button");
  // The order of these calls is the order of the attributes in the markup: type, name, value.
  e->Attributes.SetValue("type", std::string(type));
  if (!name.empty()) e->Attributes.SetValue("name", std::string(name));
  if (!value.empty()) e->Attributes.SetValue("value", std::string(value));
  e->InnerText = std::move(innerText);
  return e;
}

std::shared_ptr<HTMLElement> HTMLElement::Copy() const {
  auto c = std::make_shared<HTMLElement>();
  c->Tag = Tag;
  c->ExplictClose = ExplictClose;
  c->InnerText = InnerText;
  for (const auto& a : Attributes) c->Attributes.SetValue(a.Name, a.Value);
  for (const auto& child : Children) {
    // Copying goes down the whole subtree, so a change below the copy does not reach the source;
    // null children are dropped.
    if (child) c->Children.push_back(child->Copy());
  }
  return c;
}

std::shared_ptr<HTMLElement> HTMLElement::WithAttribute(std::string_view name, std::string value) const {
  auto c = Copy();
  c->SetAttribute(name, std::move(value));
  return c;
}

std::shared_ptr<HTMLElement> HTMLElement::WithClass(std::string_view cls) const {
  auto c = Copy();
  // The words are views into this string, so it must stay alive and unchanged until joined is
  // built.
  std::string current = c->Attribute("class");
  std::vector<std::string_view> words;
  std::string_view rest = current;
  const char* space = " \t\n\v\f\r";
  // Splits at ASCII white space. For "  a   b " the first round takes a (b is 2, e is 3), the
  // second takes b, and the third finds only a space and ends the loop.
  while (true) {
    size_t b = rest.find_first_not_of(space);
    if (b == std::string_view::npos) break;
    size_t e = rest.find_first_of(space, b);
    words.push_back(rest.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    rest = rest.substr(e);
  }
  for (auto w : words) {
    // The class text stays exactly as it was, spacing included; it is rebuilt only when cls is
    // new.
    if (w == cls) return c;
  }
  std::string joined;
  // Rebuilding leaves one space between words: "  a   b " with c becomes "a b c", and an element
  // without classes gets just cls.
  for (auto w : words) {
    joined += w;
    joined += ' ';
  }
  joined += cls;
  c->SetAttribute("class", std::move(joined));
  return c;
}

std::shared_ptr<HTMLElement> HTMLElement::WithOptionalClass(bool condition, std::string_view cls) const {
  return condition ? WithClass(cls) : Copy();
}

std::shared_ptr<HTMLElement> HTMLElement::WithInnerText(std::string text) const {
  auto c = Copy();
  c->InnerText = std::move(text);
  return c;
}

void HTMLElement::AddChild(std::initializer_list<std::shared_ptr<HTMLElement>> children) {
  for (const auto& c : children) {
    if (c) Children.push_back(c);
  }
}

void HTMLElement::AddChild(std::shared_ptr<HTMLElement> child) {
  if (child) Children.push_back(std::move(child));
}

bool HTMLElement::IsHidden() const { return Tag == "input" && Attribute("type") == "hidden"; }

std::string HTMLElement::Open() const {
  std::string out = "<" + Tag;
  if (!Attributes.empty()) {
    out += ' ';
    out += Attributes.String();
  }
  out += '>';
  return out;
}

std::string HTMLElement::Close() const { return "</" + Tag + ">"; }

void HTMLElement::write(std::string& out) const {
  out += '<';
  out += Tag;
  if (!Attributes.empty()) {
    out += ' ';
    out += Attributes.String();
  }
  // The flag matters only for an empty element: a textarea with it set gets a start tag and an end
  // tag.
  if (InnerText.empty() && Children.empty() && !ExplictClose) {
    out += " />";
    return;
  }
  out += '>';
  out += InnerText;
  if (!Children.empty()) {
    out += '\n';
    for (const auto& c : Children) {
      // Children is public, so it can hold nulls although AddChild keeps them out.
      if (!c) continue;
      c->write(out);
      out += '\n';
    }
  }
  out += "</";
  out += Tag;
  out += '>';
}

std::string HTMLElement::String() const {
  std::string out;
  write(out);
  return out;
}

}  // namespace common::webform
