// Flattening of model records for the editor's path queries.
//
// A record writes itself into a Flatten: which of its fields hold a value,
// each field's weight among its siblings and the length of its lists, with
// nothing of the values themselves. The editor then asks the tree whether a
// path exists, walks it with cursors and lists the path of every node:
//
//   base::Error Event::Flatten_(const base::Context& ctx, flatten::Flattener& f) const {
//     f.Origin(base::reflect::Ref::Of(*this), "event");
//     f.Append("name", name ? State::kExists : State::kOmittedWithDefault, {{"weight", 1}});
//     f.Append("triggers", State::kExists, {{"weight", 2}, {"length", int64_t(triggers.size())}});
//     for (size_t i = 0; i < triggers.size(); ++i)
//       QK_RETURN_IF_ERROR(triggers[i]->Flatten_(ctx, f.WithinSlice("triggers", i)));
//     return {};
//   }
//
//   flatten::Flatten tree;
//   QK_RETURN_IF_ERROR(event.Flatten_(ctx, tree));
//   tree.Queries();     // "event", "event:exists", "event.triggers", ..., "event.triggers[0]:weight=0"
//   auto c = tree.Cursor();
//   c.Field("triggers") && c.Index(0);  c.Pattern();   // "event.triggers[0]"
//
// A list's elements, made in index order, are found by position; other
// nodes by a scan of their parent's children. Nodes are never removed; the tree, its Flattened entries and its cursors belong to one
// request and take no locks. A Flatten must outlive its cursors and the
// record it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"

namespace common::specification::runtime::flatten {

enum class State : int {
  kExists = 0,              // the field holds a value (and every node entered)
  kOmitted = 1,             // the field holds no value
  kOmittedWithDefault = 2,  // no value, and the getter supplies a default
};

// "exists", "omitted", "omitted with default"; "unknown" for other values.
std::string_view String(State s);

// Where a record writes its fields.
class Flattener {
 public:
  virtual ~Flattener() = default;
  // A leaf field with its state; the attributes are added to those it has.
  virtual void Append(std::string_view name, State state, std::vector<base::Attr> attrs) = 0;
  // Names the record being flattened and its root name ("event"). Only a
  // Flatten takes it, and only first; a nested node ignores it.
  virtual void Origin(base::reflect::Ref record, std::string_view name) = 0;
  // Enters a field that is itself a record.
  virtual Flattener& Within(std::string_view name) = 0;
  // Enters element index of a list field.
  virtual Flattener& WithinSlice(std::string_view name, int64_t index) = 0;
};

// A record that writes itself: Origin with itself and its root name first,
// then every field with its state and a "weight"; a list field also with a
// "length" and each entry through WithinSlice; a present nested record
// through Within.
class Flattens {
 public:
  virtual ~Flattens() = default;
  virtual base::Error Flatten_(const base::Context& ctx, Flattener& f) const = 0;
};

// One node of the tree.
class fnode final : public Flattener {
 public:
  fnode() = default;
  fnode(std::string name, int64_t idx);
  fnode(const fnode&) = delete;
  fnode& operator=(const fnode&) = delete;

  // Takes (or makes) the named child, sets its state, appends attrs.
  void Append(std::string_view name, State state, std::vector<base::Attr> attrs) override;
  // Does nothing.
  void Origin(base::reflect::Ref record, std::string_view name) override;
  // The named child, taken or made, in state Exists.
  Flattener& Within(std::string_view name) override;
  // The named child, taken or made and marked as a list, and in it the
  // element with that index, taken or made; both in state Exists. An element
  // gets "weight" = index unless it has a weight already.
  Flattener& WithinSlice(std::string_view name, int64_t index) override;

  // The value of the first attribute named key; without one, "exists" and
  // "omitted" are answered from the state. nullopt for anything else.
  std::optional<base::LogValue> valueForAttribute(std::string_view key) const;
  // The first child with that name and index -1, or that index; null when
  // there is none.
  const fnode* child(std::string_view name) const { return childWith(name, -1); }
  const fnode* childWith(std::string_view name, int64_t index) const;

  std::string name;   // the field name (JSON key); empty for a list element
  int64_t idx = -1;   // -1 for a named node; the element's index otherwise
  bool isSlice = false;
  State state = State::kExists;
  std::vector<base::Attr> attrs;                  // in the order added
  std::vector<std::unique_ptr<fnode>> children;   // in the order made; only take adds

 private:
  fnode& take(std::string_view name, int64_t index);

  // Every child is the list element whose index is its position: element i
  // is children[i] or does not exist, without a scan.
  bool elementsInOrder_ = true;
};

// One node as the traversal hands it out: the node and its parent's pattern.
struct Flattened {
  const fnode* node = nullptr;
  std::string prefix;

  // The node's path: "event.name", "event.triggers[0]", "event.triggers[0].type".
  std::string Pattern() const;
  std::optional<base::LogValue> Attr(std::string_view key) const { return node->valueForAttribute(key); }
  // The node's own attributes in order (not the state-derived ones); stops
  // when the consumer answers false.
  void Attrs(const std::function<bool(std::string_view key, const base::LogValue& value)>& yield) const;
  flatten::State State() const { return node->state; }
  // (number of elements, true) for a node entered as a list; else (its
  // integer "length", true) when it has one; else (0, false).
  std::pair<int64_t, bool> IsSlice() const;
};

class Flatten;

// A position in a tree. It moves only deeper; keep a Clone to go back.
class Cursor {
 public:
  Cursor(const Flatten* origin, const fnode* n);

  // Moves to the named child; false (and no node from then on) when there
  // is none or no node to move from.
  bool Field(std::string_view name);
  // Moves to the list element with that index, the same way.
  bool Index(int64_t index);
  // A cursor at the same node with a path of its own.
  Cursor Clone() const;
  bool IsValid() const { return n_ != nullptr; }
  // (the node's state, true), or (Exists, false) without a node.
  std::pair<flatten::State, bool> State() const;
  // The node's valueForAttribute; nullopt without a node.
  std::optional<base::LogValue> ValueForAttribute(std::string_view key) const;
  // The record the tree was made from.
  base::reflect::Ref Origin() const;
  // The path of the nodes passed and the current one: "event.triggers[0]".
  std::string Pattern() const;
  std::string String() const { return Pattern(); }

 private:
  bool child(std::string_view name, int64_t index);

  const Flatten* origin_;
  std::vector<const fnode*> prev_;  // the nodes passed, the root first
  const fnode* n_;                  // null after a failed move
};

// The tree of one record. Made empty, filled by one record's Flatten_, read.
class Flatten final : public Flattener {
 public:
  Flatten() = default;
  Flatten(const Flatten&) = delete;
  Flatten& operator=(const Flatten&) = delete;

  // Takes the record and the root's name, only while the tree is empty (no
  // origin, no root name, no children); later calls do nothing.
  void Origin(base::reflect::Ref record, std::string_view name) override;
  void Append(std::string_view name, State state, std::vector<base::Attr> attrs) override;
  Flattener& Within(std::string_view name) override;
  Flattener& WithinSlice(std::string_view name, int64_t index) override;

  const std::string& Root() const { return root_.name; }
  // Every node: the root first, each subtree depth-first, the children of a
  // node from the last made to the first. Stops when the consumer answers
  // false.
  void All(const std::function<bool(const Flattened&)>& yield) const;
  // Per node in traversal order: its pattern; pattern ":" state; pattern ":"
  // key "=" value for each of its attributes.
  std::vector<std::string> Queries() const;
  // The queries, one per line, no newline at the end.
  std::string String() const;
  // A cursor at the root.
  flatten::Cursor Cursor() const;

  base::reflect::Ref OriginRecord() const { return origin_; }

 private:
  base::reflect::Ref origin_;
  fnode root_{"", 0};
};

}  // namespace common::specification::runtime::flatten
