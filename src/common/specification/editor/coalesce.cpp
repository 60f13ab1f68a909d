/*
 * Builds a flat list of form elements from a run of append and set calls, with the last element as
 * the one being worked on. An append may change that element instead of adding one, as when an
 * input takes over the informative element before it. Setters write to the last element or, for
 * several fields of a collection, to its last option, and the text setters report a conflict
 * instead of overwriting. Once the list is complete, reduce merges neighbours and prefixNamespace
 * fills in and prefixes ids; a setLabelForID that uses the original ids has to come before that
 * prefixing.
 */
#include "common/specification/editor/coalesce.h"

#include <algorithm>
#include <set>

#include "base/digest/digest.h"
#include "base/format.h"
#include "base/strings.h"

namespace common::specification::editor {

using element::Element;
using element::Option;
using element::Presentation;
using element::Type;

const base::Error ErrEmptyElements = base::New("empty elements");
const base::Error ErrEmptyElementItems = base::New("empty element items");

std::string conflictError::Message() const { return base::Sprintf("conflict: %s attr[%q] = %q", reason, key, value); }

// For the text setters, value is the text already held and not the rejected one; for suggestions
// and accepted types it is the repeated text.
base::Error conflictErr(std::string reason, std::string key, std::string value) {
  return base::MakeError<conflictError>(std::move(reason), std::move(key), std::move(value));
}

namespace {

Element ofType(Type kind) {
  Element e;
  e.Type = kind;
  return e;
}

Option option(std::string_view name, std::string_view value) {
  Option o;
  o.Name = name;
  o.Value = value;
  return o;
}

std::string trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// Null means the attribute is absent, which differs from present but empty; attrText treats both
// as empty. The pointer refers into attrs and is good only while that map keeps the entry.
const std::string* attr(const attributesMap& attrs, std::string_view name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : &it->second;
}

std::string attrText(const attributesMap& attrs, std::string_view name) {
  const std::string* v = attr(attrs, name);
  return v ? *v : std::string();
}

}  // namespace

// The last option's presentation for a collection that has options, otherwise the element's own.
// The pointer goes into the list, so it must not be kept across an append.
Presentation* coalescingElements::lastPresentation() {
  Element* l = last();
  if (l == nullptr) return nullptr;
  if (l->Type.IsCollection() && !l->Options.empty()) return &l->Options.back().Presentation;
  return &l->Presentation;
}

void coalescingElements::appendElement(Element e) {
  // The group current at the time of the append is stamped on the element and its options,
  // replacing whatever group they carried.
  e.Presentation.Group = group_;
  for (Option& o : e.Options) o.Presentation.Group = group_;
  elements.push_back(std::move(e));
}

base::Error coalescingElements::appendElementOption(Option o) {
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  o.Presentation.Group = group_;
  l->Options.push_back(std::move(o));
  return {};
}

void coalescingElements::appendHeading(std::string_view text) {
  Element e = ofType(Type::kHeading);
  e.Presentation.Label = text;
  appendElement(std::move(e));
}

// The label is trimmed here, while appendHeading keeps its text as given.
void coalescingElements::appendLabel(std::string_view text) {
  Element e = ofType(Type::kField);
  e.Presentation.Label = trimmed(text);
  appendElement(std::move(e));
}

// Text goes to the nearest place still without a description: an informative last element, then
// the last option of a collection. Once that place is filled, a further paragraph starts a
// documentation element of its own.
void coalescingElements::appendParagraph(std::string_view text) {
  if (Element* l = last()) {
    if (l->Type.IsInformative() && l->Presentation.Description.empty()) {
      l->Presentation.Description = text;
      return;
    }
    if (l->Type.IsCollection() && !l->Options.empty() && l->Options.back().Presentation.Description.empty()) {
      l->Options.back().Presentation.Description = text;
      return;
    }
  }
  Element e = ofType(Type::kDocumentation);
  e.Presentation.Description = text;
  appendElement(std::move(e));
}

void coalescingElements::appendError(std::string_view text) {
  if (Element* l = last()) {
    // Errors belong to the element even when it is a collection, unlike descriptions, which can
    // land on its last option.
    l->Presentation.Errors.emplace_back(text);
    return;
  }
  Element e = ofType(Type::kField);
  e.Presentation.Errors.emplace_back(text);
  appendElement(std::move(e));
}

void coalescingElements::appendInput(Type kind, std::string_view name, std::string_view value,
                                     std::string_view minimum, std::string_view maximum) {
  Element* l = last();
  if (kind.IsCollection()) {
    if (l != nullptr && (l->Type == kind || l->Type.IsInformative())) {
      // A set takes options of differing names. Other collections continue only while the name
      // equals that of the last option, so options named "a", "a" and "b" give one element with
      // two options and another with one.
      bool joins = kind == Type::kSet || l->Options.empty() || l->Options.back().Name == name;
      if (joins) {
        // Read before the type is overwritten below, after which the answer would be lost.
        bool informative = l->Type.IsInformative();
        (void)appendElementOption(option(name, value));  // l exists
        if (informative) {
          l->Type = kind;
          // In a collection the name and value sit on each option, so those of the element are
          // cleared; its label and description stay and now describe the whole collection.
          l->Name.clear();
          l->Value.clear();
          l->Minimum = minimum;
          l->Maximum = maximum;
        }
        return;
      }
    }
    Element e = ofType(kind);
    e.Options.push_back(option(name, value));
    appendElement(std::move(e));
    return;
  }
  // The element is converted in place, so a label or paragraph that came before the input stays
  // with it as its label or description.
  if (l != nullptr && l->Type.IsInformative()) {
    l->Type = kind;
    l->Name = name;
    l->Value = value;
    l->Minimum = minimum;
    l->Maximum = maximum;
    return;
  }
  Element e = ofType(kind);
  e.Name = name;
  e.Value = value;
  e.Minimum = minimum;
  e.Maximum = maximum;
  appendElement(std::move(e));
}

void coalescingElements::appendButton(std::string_view text, const attributesMap& attrs) {
  // A button needs an element to hang on, so an empty field is made when there is none; last() is
  // then non-null below.
  if (last() == nullptr) appendElement(ofType(Type::kField));
  std::string classes = base::ToLowerASCII(attrText(attrs, "class"));
  // Classes are compared as whole lower-case words: "Add block" sets Adds and Blocks, while
  // "address" does not set Adds.
  std::vector<std::string_view> words = base::Fields(classes);
  auto has = [&](std::string_view word) { return std::ranges::find(words, word) != words.end(); };
  // Kept as a pointer to test for absence: a button whose type is missing or empty is marked
  // disabled.
  const std::string* type = attr(attrs, "type");
  last()->Buttons.push_back(element::Button{
      .Label = std::string(text),
      .ShortLabel = attrText(attrs, "data-shortlabel"),
      .Tooltip = attrText(attrs, "title"),
      .Group = attrText(attrs, "data-group"),
      .Disabled = type == nullptr || type->empty(),
      .Name = attrText(attrs, "name"),
      .Value = attrText(attrs, "value"),
      .Adds = has("add"),
      .Moves = has("move"),
      .Removes = has("remove"),
      .Blocks = has("block"),
      .Suggests = has("suggest"),
  });
}

base::Error coalescingElements::setIdentifier(std::string_view id) {
  if (id.empty()) return {};
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  // The id follows the option if the collection has one, the same choice lastPresentation makes.
  std::string& target = l->Type.IsCollection() && !l->Options.empty() ? l->Options.back().ID : l->ID;
  if (target.empty()) {
    target = id;
  } else {
    // Further ids are joined and not refused: "a" and then "b" give "a-b".
    target += "-";
    target += id;
  }
  return {};
}

// Shared by the text setters, which pick the field by member pointer. Empty text does nothing,
// even on an empty list, so callers can pass absent attributes straight through. A field that is
// already filled is a conflict even if the new text is the same. Text of spaces alone trims to
// nothing, so the field still counts as unset afterwards.
base::Error coalescingElements::setText(std::string_view text, std::string Presentation::*field, bool trim,
                                        const char* reason, const char* key) {
  if (text.empty()) return {};
  Presentation* p = lastPresentation();
  if (p == nullptr) return ErrEmptyElements;
  std::string& f = p->*field;
  if (!f.empty()) return conflictErr(reason, key, f);
  f = trim ? trimmed(text) : std::string(text);
  return {};
}

base::Error coalescingElements::setLabel(std::string_view text) {
  return setText(text, &Presentation::Label, true, "label already set", "label");
}
base::Error coalescingElements::setShortLabel(std::string_view text) {
  return setText(text, &Presentation::ShortLabel, true, "short label already set", "short label");
}
base::Error coalescingElements::setDefault(std::string_view text) {
  return setText(text, &Presentation::Default, true, "default already set", "default");
}
base::Error coalescingElements::setAside(std::string_view text) {
  return setText(text, &Presentation::Aside, true, "aside already set", "aside");
}
base::Error coalescingElements::setDeprecated(std::string_view text) {
  return setText(text, &Presentation::Deprecated, true, "deprecated already set", "deprecated");
}
base::Error coalescingElements::setPlaceholder(std::string_view text) {
  return setText(text, &Presentation::Placeholder, true, "placeholder already set", "placeholder");
}
base::Error coalescingElements::setFormat(std::string_view text) {
  // Trimming is off here, so leading and trailing spaces of a format are kept.
  return setText(text, &Presentation::Format, false, "format already set", "format");
}

base::Error coalescingElements::addSuggestion(std::string_view text) {
  if (text.empty()) return {};
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  if (std::ranges::find(l->Suggestions, text) != l->Suggestions.end()) {
    return conflictErr("suggestion already added", "suggestion", std::string(text));
  }
  l->Suggestions.emplace_back(text);
  return {};
}

base::Error coalescingElements::setChecked(bool checked) {
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  // The key and value give the element's id, so the message tells which element was meant.
  if (!l->Type.IsCollection()) return conflictErr("unexpected checked attr on a non-boolean type", "id", l->ID);
  if (l->Options.empty()) return ErrEmptyElementItems;
  l->Options.back().Presentation.Checked = checked;
  return {};
}

base::Error coalescingElements::setAccept(std::string_view text) {
  if (text.empty()) return {};
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  std::vector<std::string_view> pieces = base::Split(text, ",");
  // All pieces are compared with the list before any is added, so a conflict leaves Accept as it
  // was.
  for (std::string_view piece : pieces) {
    if (std::ranges::find(l->Accept, piece) != l->Accept.end()) {
      return conflictErr("accept already added", "accept", std::string(piece));
    }
  }
  for (std::string_view piece : pieces) l->Accept.emplace_back(piece);
  return {};
}

base::Error coalescingElements::setWebKitDirectory(std::string_view text) {
  Element* l = last();
  if (l == nullptr) return ErrEmptyElements;
  if (text == "true") {
    l->Directories = true;
  } else if (text == "false") {
    l->Directories = false;
  } else {
    // Three states are kept: any text other than "true" or "false" returns the field to unset,
    // which is not the same as false.
    l->Directories.reset();
  }
  return {};
}

// Visits the whole list without stopping at the first match, so every element or option with this
// id that has no label yet gets the text. Labels already present are kept.
void coalescingElements::setLabelForID(std::string_view text, std::string_view id) {
  for (Element& e : elements) {
    if (e.Type.IsInformative()) continue;
    if (e.Type.IsCollection()) {
      for (Option& o : e.Options) {
        if (o.ID == id && o.Presentation.Label.empty()) o.Presentation.Label = text;
      }
    } else if (e.ID == id && e.Presentation.Label.empty()) {
      e.Presentation.Label = text;
    }
  }
}

// The type comes from folded, but where both sides have a text the one in receiving wins. Options,
// buttons and errors are joined with those of receiving first, which keeps the order of the form.
void coalesceElements(Element& receiving, const Element& folded) {
  Presentation& r = receiving.Presentation;
  const Presentation& f = folded.Presentation;
  receiving.Type = folded.Type;
  auto take = [](std::string& to, const std::string& from) {
    if (to.empty()) to = from;
  };
  take(receiving.ID, folded.ID);
  take(r.Label, f.Label);
  take(r.ShortLabel, f.ShortLabel);
  take(r.Description, f.Description);
  take(r.Hint, f.Hint);
  take(r.Tooltip, f.Tooltip);
  take(r.Deprecated, f.Deprecated);
  take(r.Placeholder, f.Placeholder);
  take(r.Default, f.Default);
  take(r.Format, f.Format);
  take(r.Group, f.Group);
  r.Errors.insert(r.Errors.end(), f.Errors.begin(), f.Errors.end());
  r.Checked = r.Checked || f.Checked;
  receiving.Options.insert(receiving.Options.end(), folded.Options.begin(), folded.Options.end());
  receiving.Buttons.insert(receiving.Buttons.end(), folded.Buttons.begin(), folded.Buttons.end());
}

// One pass that compares each collection with the last element kept, so a whole run folds into
// one. A field labelled "Colour" followed by two unlabelled radio elements whose options share a
// name becomes a single radio element with two options: the first changes the field's type, and
// the second then matches that type.
void coalescingElements::reduce() {
  std::vector<Element> kept;
  kept.reserve(elements.size());
  for (Element& e : elements) {
    Element* p = kept.empty() ? nullptr : &kept.back();
    if (e.Type.IsCollection()) {
      // A radio button or checkbox wrapped in its own label repeats the
      // label on its option.
      Presentation& ep = e.Presentation;
      // Has to happen before the tests below, because a label left on the element can keep it from
      // being folded.
      if (!ep.Label.empty() && ep.Description.empty() &&
          std::ranges::any_of(e.Options, [&](const Option& o) { return o.Presentation.Label == ep.Label; })) {
        ep.Label.clear();
      }
      if (p != nullptr && (p->Type == Type::kDocumentation || p->Type == Type::kField)) {
        // A collection with its own description stays separate. One with its own label folds only
        // into an element that has a description, so a bare field label does not swallow a
        // labelled collection.
        if (ep.Description.empty() && (ep.Label.empty() || !p->Presentation.Description.empty())) {
          coalesceElements(*p, e);
          continue;
        }
      } else if (p != nullptr && p->Type == e.Type && ep.Label.empty()) {
        // Sets fold whatever their names; others need the first options to share a name, and a
        // side without options cannot disagree.
        bool folds = e.Type == Type::kSet || p->Options.empty() || e.Options.empty() ||
                     p->Options.front().Name == e.Options.front().Name;
        if (folds) {
          p->Options.insert(p->Options.end(), std::make_move_iterator(e.Options.begin()),
                            std::make_move_iterator(e.Options.end()));
          continue;
        }
      }
    }
    kept.push_back(std::move(e));
  }
  elements = std::move(kept);
}

// Each non-empty string is closed by a separator, so "ab", "c" and "a", "bc" give different
// digests. Empty strings are skipped, and if nothing remains the result is empty, which callers
// use to choose a fallback.
std::string identifierForStrings(std::initializer_list<std::string_view> strings) {
  std::string data;
  for (std::string_view s : strings) {
    if (s.empty()) continue;
    data += s;
    data += '\x1e';
  }
  if (data.empty()) return {};
  return base::digest::MD5Hex(data);
}

void coalescingElements::prefixNamespace(std::string ns) {
  // An empty namespace stays empty, and since every id starts with the empty string no prefix is
  // then added. An id that already has the prefix is not given it twice.
  if (!ns.empty() && !ns.ends_with('.')) ns += '.';
  std::set<std::string, std::less<>> given;
  for (size_t i = 0; i < elements.size(); ++i) {
    Element& e = elements[i];
    // Anchors keep their id exactly, and it is not recorded among the given ones.
    if (e.Type == Type::kAnchor) continue;
    if (e.ID.empty()) e.ID = identifierForStrings({e.Type.String(), e.Name});
    if (!e.ID.starts_with(ns)) e.ID = ns + e.ID;
    // Elements of the same type and name without ids hash alike, so a repeat gets its position in
    // the list: "x" at 0 and again at 3 become "x" and "x.e3" after the prefix.
    if (given.contains(e.ID)) e.ID += ".e" + std::to_string(i);
    given.insert(e.ID);
    for (size_t j = 0; j < e.Options.size(); ++j) {
      Option& o = e.Options[j];
      if (o.ID.empty()) {
        o.ID = identifierForStrings({o.Value});
        // An option with neither id nor value is named after its element's index, "i2" for the
        // element at 2.
        if (o.ID.empty()) o.ID = "i" + std::to_string(i);
      }
      if (!o.ID.starts_with(ns)) o.ID = ns + o.ID;
      // The given ids span the whole list, so an option is also told apart from options of other
      // elements with the same value. The suffix counts within its own element.
      if (given.contains(o.ID)) o.ID += ".i" + std::to_string(j);
      given.insert(o.ID);
    }
  }
}

}  // namespace common::specification::editor
