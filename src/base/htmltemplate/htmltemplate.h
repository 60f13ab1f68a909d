// HTML templates: text with actions between "{{" and "}}" that print values
// of the data, escaped for where they stand.
//
//   auto t = base::htmltemplate::Template("row").Funcs({{"inc", inc}});
//   QK_RETURN_IF_ERROR(t.Parse(R"(<td title="{{.Name}}">{{inc .N}}</td>)"));
//   std::string html;
//   QK_RETURN_IF_ERROR(t.Execute(html, base::htmltemplate::Value::Of(row)));
//
// The language: trim markers "{{- " and " -}}"; comments "{{/* */}}";
// if/else/end, with/else/end, range/else/end over lists; "$" (the data),
// "$x := pipeline" (declared for the rest of the enclosing block) and
// "$x = pipeline"; field and key chains (.A.B, $x.A, (pipeline).A); method
// calls with arguments at a chain's end; function calls and parenthesised
// pipelines; literals (texts, numbers, true, false); the built-ins not, or,
// eq, ne, gt, len and index. define, template, block, and, else-if,
// break and continue are not part of it and fail at parse.
//
// Values are reflected. A chain step names a registered method
// (base::reflect::QK_METHODS) of the value, else a record field by its
// declared name, else a key of a text-keyed map (a missing key gives no
// value, which prints nothing and is false). Steps pass through optional
// values and shared pointers and fail on an empty one.
//
// Truth: false, 0, "", an empty list or map, no value and an empty optional
// are false; an optional that holds anything, false included, is true.
//
// Escaping is decided at parse: an action that prints may stand only in an
// element's text (a text area's included) or inside a quoted attribute
// value, where & < > " ' are written as character references and NUL as
// U+FFFD; control actions may also stand between a tag's attributes, each
// branch ending in the same context. Anything else (a tag or attribute
// name, an unquoted value, script, style, a comment) fails at parse, so no
// value can end an attribute or open an element.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io/io.h"
#include "base/reflect/reflect.h"

namespace base::htmltemplate {

// A value a template works with: a reference into the data, or a value that
// a call or a literal made (kept alive with every copy). Empty = no value.
class Value {
 public:
  Value() = default;
  // Refers to v, which must outlive the execution.
  static Value Of(reflect::Ref v) { return Value(nullptr, v); }
  template <class T>
  static Value Of(T& v) {
    return Of(reflect::Ref::Of(v));
  }
  // Holds v.
  static Value Owned(reflect::Any v);

  bool IsValid() const { return ref_.IsValid(); }
  reflect::Ref Ref() const { return ref_; }
  const reflect::Type* GetType() const { return ref_.GetType(); }
  reflect::Kind GetKind() const { return ref_.GetKind(); }
  template <class T>
  T* As() const {
    return ref_.As<T>();
  }
  // The value inside, kept alive with this one (for a field, an element).
  Value Inner(reflect::Ref inner) const { return Value(hold_, inner); }

 private:
  Value(std::shared_ptr<const reflect::Any> hold, reflect::Ref ref) : hold_(std::move(hold)), ref_(ref) {}
  std::shared_ptr<const reflect::Any> hold_;
  reflect::Ref ref_;
};

// A function the templates call by name: its arguments as evaluated, its
// result or an error that stops the execution.
using Func = std::function<Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

// The truth of a value, as if, with, not, and or see it.
bool IsTrue(const Value& v);

class Template {
 public:
  explicit Template(std::string name = "") : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  // Adds functions (replacing those of the same names); call before Parse.
  Template& Funcs(const FuncMap& funcs);
  // A new, empty template of the given name with this one's functions.
  Template New(std::string name) const;
  // A copy that shares nothing mutable with this one.
  Template Clone() const;

  // Parses text and checks where its actions stand. Errors name the
  // template and the line: `template: row:3: ...`.
  Error Parse(std::string_view text);
  bool IsParsed() const { return tree_ != nullptr; }

  // Runs the template with data as "." and "$". A failing function or
  // method stops it with an error naming the template, the line and the
  // call, wrapping the cause; what was written before stays written.
  Error Execute(std::string& out, const Value& data) const;
  Error Execute(io::Writer& w, const Value& data) const;

  struct Tree;

 private:
  std::string name_;
  std::shared_ptr<FuncMap> funcs_ = std::make_shared<FuncMap>();
  std::shared_ptr<const Tree> tree_;  // immutable once parsed
};

}  // namespace base::htmltemplate
