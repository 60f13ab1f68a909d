/*
 * Collects a record's writes in a tree of named nodes and indexed list elements, then answers path
 * questions from it. Writes go through take, which looks for the child with childWith before
 * making one, so repeated writes meet the same node. Reading goes two ways: All walks the tree
 * with its own stack and feeds Queries and String, while a Cursor steps down with childWith. Until
 * Origin names it, the root has an empty name and index 0, and so shows as "[0]".
 */
#include "common/specification/runtime/flatten/flatten.h"

namespace common::specification::runtime::flatten {

std::string_view String(State s) {
  switch (s) {
    case State::kExists:
      return "exists";
    case State::kOmitted:
      return "omitted";
    case State::kOmittedWithDefault:
      return "omitted with default";
  }
  return "unknown";
}

// ---------------------------------------------------------------- nodes

fnode::fnode(std::string name, int64_t idx) : name(std::move(name)), idx(idx) {}

const fnode* fnode::childWith(std::string_view name, int64_t index) const {
  // While the children are exactly elements 0, 1, 2 and so on, a miss by position is final: with
  // three elements, index 3 answers null without a scan.
  if (elementsInOrder_ && name.empty() && index >= 0) {
    return static_cast<uint64_t>(index) < children.size() ? children[static_cast<size_t>(index)].get() : nullptr;
  }
  // Elements made out of order still mostly sit at their index.
  if (index >= 0 && static_cast<uint64_t>(index) < children.size()) {
    // The position is just a guess here, so name and index are both checked. With children 0, 1, a
    // field named "" and 2, position 2 holds the field, and the scan below finds element 2 at
    // position 3.
    const fnode* c = children[static_cast<size_t>(index)].get();
    if (c->name == name && c->idx == index) return c;
  }
  for (const auto& c : children) {
    if (c->name == name && c->idx == index) return c.get();
  }
  return nullptr;
}

fnode& fnode::take(std::string_view name, int64_t index) {
  if (const fnode* c = childWith(name, index)) return *const_cast<fnode*>(c);
  // This must run before push_back, while size() is still the position the new node will get.
  // Making 0 and then 2 compares 2 with 1 and clears the flag for good; a named child clears it
  // too, since -1 becomes a huge unsigned value.
  elementsInOrder_ = elementsInOrder_ && name.empty() && static_cast<uint64_t>(index) == children.size();
  children.push_back(std::make_unique<fnode>(std::string(name), index));
  // The node lives on the heap, so Flattener references given out earlier stay valid when the
  // vector grows.
  return *children.back();
}

void fnode::Append(std::string_view name, State s, std::vector<base::Attr> add) {
  fnode& c = take(name, -1);
  // The state is replaced but attributes pile up: after two Appends with a weight the node holds
  // both, and valueForAttribute gives the older one.
  c.state = s;
  for (base::Attr& a : add) c.attrs.push_back(std::move(a));
}

// A nested record calls Origin with its own root name; ignoring it keeps the field name or index
// its parent chose.
void fnode::Origin(base::reflect::Ref, std::string_view) {}

Flattener& fnode::Within(std::string_view name) {
  fnode& c = take(name, -1);
  c.state = State::kExists;
  return c;
}

Flattener& fnode::WithinSlice(std::string_view name, int64_t index) {
  fnode& list = take(name, -1);
  list.state = State::kExists;
  list.isSlice = true;
  fnode& element = list.take("", index);
  element.state = State::kExists;
  bool weighted = false;
  // Entering the same element again must not add a second weight.
  for (const base::Attr& a : element.attrs) weighted = weighted || a.key == "weight";
  if (!weighted) element.attrs.emplace_back("weight", base::LogValue::Int(index));
  return element;
}

std::optional<base::LogValue> fnode::valueForAttribute(std::string_view key) const {
  // Explicit attributes come first, so a record's own "exists" hides the one derived from the
  // state.
  for (const base::Attr& a : attrs) {
    if (a.key == key) return a.value;
  }
  if (key == "exists") return base::LogValue::Bool(state == State::kExists);
  if (key == "omitted") return base::LogValue::Bool(state != State::kExists);
  return std::nullopt;
}

// ---------------------------------------------------------------- traversal

std::string Flattened::Pattern() const {
  // An element's index goes straight after the prefix ("event.triggers" and "[0]"), a named node
  // after a dot. An empty prefix adds no dot.
  std::string part = node->name.empty() && node->idx != -1 ? "[" + std::to_string(node->idx) + "]" : node->name;
  if (prefix.empty()) return part;
  if (node->idx == -1) return prefix + "." + part;
  return prefix + part;
}

void Flattened::Attrs(const std::function<bool(std::string_view, const base::LogValue&)>& yield) const {
  for (const base::Attr& a : node->attrs) {
    if (!yield(a.key, a.value)) return;
  }
}

std::pair<int64_t, bool> Flattened::IsSlice() const {
  // Entered elements outrank a "length" attribute; the attribute serves lists that were never
  // entered, such as one written with length 0.
  if (node->isSlice) return {static_cast<int64_t>(node->children.size()), true};
  for (const base::Attr& a : node->attrs) {
    if (a.key != "length") continue;
    // The records write lengths as integers; another kind says nothing.
    if (a.value.kind() == base::LogValue::Kind::kInt) return {a.value.int_value(), true};
    if (a.value.kind() == base::LogValue::Kind::kUint) return {static_cast<int64_t>(a.value.uint_value()), true};
    // The search ends at the first "length", even when its kind was not an integer.
    break;
  }
  return {0, false};
}

void Flatten::Append(std::string_view name, State state, std::vector<base::Attr> attrs) {
  root_.Append(name, state, std::move(attrs));
}

Flattener& Flatten::Within(std::string_view name) { return root_.Within(name); }

Flattener& Flatten::WithinSlice(std::string_view name, int64_t index) { return root_.WithinSlice(name, index); }

// The qualified name is needed because this member hides the class of the same name; String and
// State are qualified elsewhere for the same reason.
flatten::Cursor Flatten::Cursor() const { return flatten::Cursor(this, &root_); }

void Flatten::Origin(base::reflect::Ref record, std::string_view name) {
  if (origin_.IsValid() || !root_.name.empty() || !root_.children.empty()) return;
  origin_ = record;
  root_.name = std::string(name);
  // From here on the root counts as a named node, so its pattern is its name, no longer "[0]".
  root_.idx = -1;
}

void Flatten::All(const std::function<bool(const Flattened&)>& yield) const {
  std::vector<Flattened> stack{{&root_, ""}};
  while (!stack.empty()) {
    Flattened top = std::move(stack.back());
    stack.pop_back();
    if (!yield(top)) return;
    std::string pattern = top.Pattern();
    // Children are pushed in the order made and popped in reverse: a, b, c come out as c, b, a,
    // each with its subtree finished before the next.
    for (const auto& c : top.node->children) stack.push_back({c.get(), pattern});
  }
}

std::vector<std::string> Flatten::Queries() const {
  std::vector<std::string> out;
  All([&out](const Flattened& f) {
    std::string pattern = f.Pattern();
    out.push_back(pattern);
    out.push_back(pattern + ":" + std::string(flatten::String(f.State())));
    f.Attrs([&](std::string_view key, const base::LogValue& value) {
      out.push_back(pattern + ":" + std::string(key) + "=" + value.Text());
      return true;
    });
    return true;
  });
  return out;
}

std::string Flatten::String() const {
  std::string out;
  for (const std::string& q : Queries()) {
    if (!out.empty()) out += '\n';
    out += q;
  }
  return out;
}

// ---------------------------------------------------------------- cursors

Cursor::Cursor(const Flatten* origin, const fnode* n) : origin_(origin), n_(n) {}

Cursor Cursor::Clone() const { return *this; }

bool Cursor::child(std::string_view name, int64_t index) {
  if (n_ == nullptr) return false;
  // The node is recorded even when the move then fails, so the pattern of a lost cursor still ends
  // at the last node reached. Later moves return above and leave the path alone.
  prev_.push_back(n_);
  n_ = n_->childWith(name, index);
  return n_ != nullptr;
}

bool Cursor::Field(std::string_view name) { return child(name, -1); }

bool Cursor::Index(int64_t index) { return child("", index); }

std::pair<State, bool> Cursor::State() const {
  if (n_ == nullptr) return {flatten::State::kExists, false};
  return {n_->state, true};
}

std::optional<base::LogValue> Cursor::ValueForAttribute(std::string_view key) const {
  if (n_ == nullptr) return std::nullopt;
  return n_->valueForAttribute(key);
}

base::reflect::Ref Cursor::Origin() const { return origin_ ? origin_->OriginRecord() : base::reflect::Ref(); }

std::string Cursor::Pattern() const {
  std::string out;
  bool first = true;
  auto add = [&](const fnode* node) {
    if (node->name.empty()) {
      if (node->idx != -1) out += "[" + std::to_string(node->idx) + "]";
    } else {
      if (!first) out += '.';
      out += node->name;
    }
    // Cleared even by a root that wrote nothing, so a field below an empty root name reads ".name"
    // here, whereas Flattened::Pattern gives "name".
    first = false;
  };
  for (const fnode* node : prev_) add(node);
  if (n_ != nullptr) add(n_);
  return out;
}

}  // namespace common::specification::runtime::flatten
