// Execution of parsed templates over reflected data.
#include <charconv>

#include "base/format.h"
#include "base/htmltemplate/tree_internal.h"
#include "base/reflect/method.h"

namespace base::htmltemplate {

using detail::Command;
using detail::Node;
using detail::Operand;
using detail::Pipeline;
using reflect::Kind;
using reflect::Ref;

// Moves the value to shared storage first and takes the reference from there, so the reference
// points at what the Value keeps alive and not at the parameter. An empty Any becomes a Value
// without a value, which is how nil travels through execution.
Value Value::Owned(reflect::Any v) {
  if (!v.HasValue()) return {};
  auto hold = std::make_shared<const reflect::Any>(std::move(v));
  reflect::Ref ref = hold->GetRef();
  return Value(std::move(hold), ref);
}

namespace {

// The kinds that wrap another value: IsNil and Elem are asked of these before the value inside is
// used.
bool holds(Kind k) { return k == Kind::kOptional || k == Kind::kPointer || k == Kind::kInterface || k == Kind::kAny; }

// Through optional values and pointers to what they hold; no value when one
// of them is empty.
Value indirect(Value v) {
  while (v.IsValid() && holds(v.GetKind())) {
    if (v.Ref().IsNil()) return {};
    v = v.Inner(v.Ref().Elem());
  }
  return v;
}

std::string typeName(const Value& v) { return v.IsValid() ? v.GetType()->name : "<nil>"; }

}  // namespace

// Looks at the outermost value and does not unwrap it: an optional holding 0 is true because it is
// not nil, though printing it writes 0. A plain 0, an empty string or list and a missing value are
// false.
bool IsTrue(const Value& v) {
  if (!v.IsValid()) return false;
  Ref r = v.Ref();
  switch (r.GetKind()) {
    case Kind::kBool: return r.Bool();
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return r.Int() != 0;
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: return r.Uint() != 0;
    case Kind::kFloat32:
    case Kind::kFloat64: return r.Float() != 0;
    case Kind::kString:
    case Kind::kBytes:
    case Kind::kList:
    case Kind::kArray:
    case Kind::kMap: return r.Len() != 0;
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: return !r.IsNil();
    default: return true;  // records, times
  }
}

// Writes into the map that execution reads, and a name given again replaces the earlier function.
// The names handled in Executor::call and builtinCall are matched first, so a function registered
// as "len" is not reached.
Template& Template::Funcs(const FuncMap& funcs) {
  for (const auto& [name, fn] : funcs) (*funcs_)[name] = fn;
  return *this;
}

// Copies the function map itself, not the pointer to it, so functions added to either template
// later don't appear in the other.
Template Template::New(std::string name) const {
  Template t(std::move(name));
  t.funcs_ = std::make_shared<FuncMap>(*funcs_);
  return t;
}

Template Template::Clone() const {
  Template t = New(name_);
  t.tree_ = tree_;  // immutable once parsed
  return t;
}

namespace {

// One comparable value: its class and its reading.
struct Basic {
  // Tells which one of the members below was filled in; the others keep their defaults. kNone
  // marks a missing value or a kind that can't be compared, such as a list or a record.
  enum Class { kNone, kBool, kInt, kUint, kFloat, kString } cls = kNone;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  // A view of the value's own text, so a Basic must not outlive the Value it was read from.
  std::string_view s;
};

// Unwraps first, so an optional holding 3 compares like a plain 3. Integers of every width widen
// to 64 bits, which lets an int8 and an int64 share one class.
Basic basic(const Value& v) {
  Value d = indirect(v);
  if (!d.IsValid()) return {};
  Ref r = d.Ref();
  Basic out;
  if (r.GetKind() == Kind::kBool) {
    out.cls = Basic::kBool;
    out.b = r.Bool();
  } else if (reflect::IsInt(r.GetKind())) {
    out.cls = Basic::kInt;
    out.i = r.Int();
  } else if (reflect::IsUint(r.GetKind())) {
    out.cls = Basic::kUint;
    out.u = r.Uint();
  } else if (reflect::IsFloat(r.GetKind())) {
    out.cls = Basic::kFloat;
    out.f = r.Float();
  } else if (r.GetKind() == Kind::kString) {
    out.cls = Basic::kString;
    out.s = r.Str();
  }
  return out;
}

const Error kIncompatible = New("incompatible types for comparison");

// -1, 0, 1; ordered says whether the classes have an order.
Result<int> compare(const Value& a, const Value& b, bool ordered) {
  Basic x = basic(a), y = basic(b);
  if (x.cls == Basic::kNone || y.cls == Basic::kNone) return std::unexpected(kIncompatible);
  auto cmp = [](auto p, auto q) { return p < q ? -1 : p > q ? 1 : 0; };
  // A negative number is settled before the cast, since -1 as uint64_t would be
  // 18446744073709551615 and compare as the larger. Signed with unsigned is the one mix of classes
  // allowed; an integer against a float fails below.
  if (x.cls == Basic::kInt && y.cls == Basic::kUint) return x.i < 0 ? -1 : cmp(static_cast<uint64_t>(x.i), y.u);
  if (x.cls == Basic::kUint && y.cls == Basic::kInt) return y.i < 0 ? 1 : cmp(x.u, static_cast<uint64_t>(y.i));
  if (x.cls != y.cls) return std::unexpected(kIncompatible);
  switch (x.cls) {
    case Basic::kBool:
      if (ordered) return std::unexpected(kIncompatible);
      // The 1 means only "different" here, which is why callers that need an order are refused
      // above.
      return x.b == y.b ? 0 : 1;
    case Basic::kInt: return cmp(x.i, y.i);
    case Basic::kUint: return cmp(x.u, y.u);
    case Basic::kFloat: return cmp(x.f, y.f);
    case Basic::kString: return cmp(x.s, y.s);
    default: return std::unexpected(kIncompatible);
  }
}

Value owned(reflect::Any v) { return Value::Owned(std::move(v)); }

// HTML text or attribute value: & < > " ' as character references, NUL as
// U+FFFD.
void escape(std::string& out, std::string_view s) {
  // Going byte by byte is enough for UTF-8: the characters replaced are ASCII, and bytes of a
  // longer sequence are all 0x80 or above.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

// Runs one execution of a tree. Nodes write straight to out_, so text produced before an error
// stays there. Variables live on one stack, vars_: a block notes its size on entry and cuts it
// back on leaving, which ends the scope of what was declared inside. The name, functions and
// output are held by reference and must outlive the executor.
class Executor {
 public:
  Executor(const std::string& name, const FuncMap& funcs, std::string& out) : name_(name), funcs_(funcs), out_(out) {}

  Error Run(const std::vector<Node>& nodes, const Value& data) {
    // Pushed first, so "$" stays at the bottom of the stack and still gives the starting data
    // after with or range has changed the dot.
    vars_.push_back({"$", data});
    return walk(nodes, data);
  }

 private:
  template <class... A>
  Error fail(int line, std::string_view format, const A&... args) {
    return Errorf("template: %s:%d: executing %q: %s", name_, line, name_, Sprintf(format, args...));
  }
  Error callFailed(int line, const std::string& at, const std::string& call, const Error& cause) {
    return Errorf("template: %s:%d: executing %q at <%s>: error calling %s: %w", name_, line, name_, at, call, cause);
  }

  Error walk(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) QK_RETURN_IF_ERROR(node(n, dot));
    return {};
  }

  Error node(const Node& n, const Value& dot) {
    switch (n.kind) {
      case Node::Kind::kText:
        out_ += n.text;
        return {};
      case Node::Kind::kAction: {
        Value v = QK_TRY(pipeline(n.pipe, dot));
        // An action that declares or assigns variables prints nothing. Its new variable stays on
        // the stack until the enclosing block cuts it back, so later nodes of the same list can
        // see it.
        if (n.pipe.decl.empty()) print(v);
        return {};
      }
      case Node::Kind::kIf:
      case Node::Kind::kWith: {
        // Taken before the pipeline runs, so a variable declared in the condition is visible in
        // both branches and gone after the block.
        size_t mark = vars_.size();
        Value v = QK_TRY(pipeline(n.pipe, dot));
        Error err;
        if (IsTrue(v)) {
          err = walk(n.body, n.kind == Node::Kind::kWith ? v : dot);
        } else {
          err = walk(n.otherwise, dot);
        }
        vars_.resize(mark);
        return err;
      }
      case Node::Kind::kRange:
        return range(n, dot);
    }
    return {};
  }

  Error range(const Node& n, const Value& dot) {
    size_t mark = vars_.size();
    // Works on a copy of the pipeline without its variables; otherwise pipeline() would bind them
    // to the whole list, while here they belong to each element in turn.
    Pipeline p = n.pipe;
    std::vector<std::string> decl = std::move(p.decl);
    p.decl.clear();
    Value list = indirect(QK_TRY(pipeline(p, dot)));
    size_t len = 0;
    // A nil list keeps the length 0 and runs the alternative branch like an empty one. Maps are
    // refused along with every other kind that is not a list or array.
    if (list.IsValid()) {
      Kind k = list.GetKind();
      if (k != Kind::kList && k != Kind::kArray) {
        return fail(n.line, "range can't iterate over %s", typeName(list));
      }
      len = list.Ref().Len();
    }
    for (size_t i = 0; i < len; ++i) {
      Value elem = list.Inner(list.Ref().Index(i));
      // One name receives the element; two names receive the index, counted from 0, and then the
      // element.
      if (decl.size() == 1) bind(decl[0], elem, n.pipe.assign);
      if (decl.size() == 2) {
        bind(decl[0], owned(static_cast<int64_t>(i)), n.pipe.assign);
        bind(decl[1], elem, n.pipe.assign);
      }
      Error err = walk(n.body, elem);
      // Drops this round's variables before the next round binds them again: with two names, a
      // stack of 3 grows to 5 and returns to 3. Values assigned to an older variable survive, as
      // that entry lies below the mark.
      vars_.resize(mark);
      if (err) return err;
    }
    if (len == 0) {
      Error err = walk(n.otherwise, dot);
      vars_.resize(mark);
      return err;
    }
    return {};
  }

  void bind(const std::string& name, const Value& v, bool assign) {
    if (assign) {
      // Searches from the top, so an assignment changes the innermost variable of that name. When
      // none is found, the name is pushed as if declared.
      for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
        if (it->first == name) {
          it->second = v;
          return;
        }
      }
    }
    vars_.push_back({name, v});
  }

  // A missing or nil value prints nothing. Strings go directly to escape; other kinds are
  // formatted into a separate printer first, so that markup in their formatted text is escaped
  // too.
  void print(const Value& v) {
    Value d = indirect(v);
    if (!d.IsValid()) return;
    if (d.GetKind() == Kind::kString) {
      escape(out_, d.Ref().Str());
      return;
    }
    Printer p;
    reflect::FormatValue(p, d.Ref(), FormatSpec{});
    escape(out_, p.Out());
  }

  Result<Value> pipeline(const Pipeline& p, const Value& dot) {
    Value v;
    bool has_final = false;
    for (const Command& c : p.cmds) {
      // The previous result goes to the next command as its last argument. The pointer refers to
      // the same v that receives the new result, which works because the command has finished with
      // it before the assignment.
      v = QK_TRY(command(p.line, c, dot, has_final ? &v : nullptr));
      has_final = true;
    }
    for (const std::string& name : p.decl) bind(name, v, p.assign);
    return v;
  }

  // Expects at least one operand in the command, as the head is read without a check. A function
  // takes all arguments itself; for any other head only the last name of its chain can take them.
  Result<Value> command(int line, const Command& c, const Value& dot, const Value* final) {
    const Operand& head = c.args[0];
    std::span<const Operand> rest(c.args.begin() + 1, c.args.end());
    if (head.kind == Operand::Kind::kFunc) return call(line, head, rest, dot, final);
    bool has_args = !rest.empty() || final != nullptr;
    if (head.chain.empty()) {
      if (has_args) return std::unexpected(fail(line, "can't give argument to non-function %s", head.source));
      return operand(line, head, dot);
    }
    Value base = QK_TRY(term(line, head, dot));
    // Walks all but the last name without arguments: for .A.B 1, A is read here and B is then
    // called with 1.
    for (size_t i = 0; i + 1 < head.chain.size(); ++i) base = QK_TRY(step(line, head, base, head.chain[i], {}, false));
    std::vector<Value> args;
    for (const Operand& a : rest) args.push_back(QK_TRY(operand(line, a, dot)));
    if (final) args.push_back(*final);
    return step(line, head, base, head.chain.back(), args, has_args);
  }

  // An operand as an argument: its term and its whole chain.
  Result<Value> operand(int line, const Operand& op, const Value& dot) {
    if (op.kind == Operand::Kind::kFunc) return call(line, op, {}, dot, nullptr);
    Value v = QK_TRY(term(line, op, dot));
    for (const std::string& name : op.chain) v = QK_TRY(step(line, op, v, name, {}, false));
    return v;
  }

  Result<Value> term(int line, const Operand& op, const Value& dot) {
    switch (op.kind) {
      case Operand::Kind::kDot: return dot;
      case Operand::Kind::kVariable:
        // From the top of the stack down, so an inner variable hides an outer one of the same
        // name.
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
          if (it->first == op.name) return it->second;
        }
        return std::unexpected(fail(line, "undefined variable: %s", op.name));
      case Operand::Kind::kString: return owned(op.text);
      case Operand::Kind::kInt: return owned(op.i);
      case Operand::Kind::kFloat: return owned(op.f);
      case Operand::Kind::kBool: return owned(op.b);
      case Operand::Kind::kPipe: return pipeline(*op.pipe, dot);
      // Both callers, command and operand, send functions to call() before coming here.
      case Operand::Kind::kFunc: break;
    }
    return std::unexpected(fail(line, "unexpected operand %s", op.source));
  }

  // One step of a chain: a method, a field, a map key.
  Result<Value> step(int line, const Operand& op, const Value& from, const std::string& name,
                     const std::vector<Value>& args, bool call_args) {
    Value v = from;
    // Unlike indirect, a nil on the way is an error here: .User.Name with a null User fails
    // instead of printing nothing.
    while (v.IsValid() && holds(v.GetKind())) {
      if (v.Ref().IsNil()) return std::unexpected(fail(line, "nil pointer evaluating %s.%s", typeName(v), name));
      v = v.Inner(v.Ref().Elem());
    }
    // Reached after an earlier step found no map entry: with no "a" in M, .M.a gives no value, but
    // .M.a.b fails here on "b".
    if (!v.IsValid()) return std::unexpected(fail(line, "nil data; no entry for key %q", name));
    const reflect::Type* t = v.GetType();
    if (t->cpp != nullptr) {
      // Methods are tried before fields and map keys, so a method hides a key of the same name.
      if (const reflect::Method* m = reflect::MethodByName(*t->cpp, name)) {
        return method(line, op, *m, v, args);
      }
    }
    if (call_args) {
      return std::unexpected(fail(line, "%s has arguments but cannot be invoked as function", name));
    }
    if (t->kind == Kind::kRecord) {
      for (const reflect::VisibleField& f : reflect::VisibleFields(t)) {
        if (f.field->Name() != name) continue;
        Ref r = v.Ref();
        // The path holds one field index per level of nesting: {2, 0} means field 0 of the record
        // in field 2. Wrappers are opened before each index and not after the last, so a nil field
        // is itself returned without an error.
        for (size_t i : f.path) {
          while (holds(r.GetKind())) {
            if (r.IsNil()) return std::unexpected(fail(line, "nil pointer evaluating %s.%s", typeName(v), name));
            r = r.Elem();
          }
          r = r.Field(i);
        }
        return v.Inner(r);
      }
    }
    if (t->kind == Kind::kMap && t->key != nullptr && t->key->kind == Kind::kString) {
      Ref r = v.Ref().MapGet(std::string_view(name));
      // A missing key is no error but a missing value, which prints nothing and is false in a
      // condition.
      if (!r.IsValid()) return Value();
      return v.Inner(r);
    }
    return std::unexpected(fail(line, "can't evaluate field %s in type %s", name, t->name));
  }

  Result<Value> method(int line, const Operand& op, const reflect::Method& m, const Value& receiver,
                       const std::vector<Value>& args) {
    if (args.size() != m.in.size()) {
      return std::unexpected(
          fail(line, "wrong number of args for %s: want %d got %d", m.name, m.in.size(), args.size()));
    }
    std::vector<reflect::Any> converted;
    std::vector<Ref> refs;
    // refs points at values held by converted, so the vector must not reallocate while the loop
    // fills it.
    converted.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const reflect::Type* want = m.in[i];
      Value a = args[i];
      // An argument of exactly the wanted type is passed by reference without conversion. Any
      // other is set into a fresh zero value of that type, and a nil argument leaves it zero, so a
      // string parameter receives "".
      if (a.IsValid() && a.GetType() == want) {
        refs.push_back(a.Ref());
        continue;
      }
      converted.push_back(reflect::Any::Zero(want));
      Ref slot = converted.back().GetRef();
      if (a.IsValid()) {
        if (Error err = slot.Set(a.Ref())) {
          return std::unexpected(
              fail(line, "wrong type for value; expected %s; got %s", want->name, a.GetType()->name));
        }
      }
      refs.push_back(slot);
    }
    auto result = reflect::Call(m, receiver.Ref().Ptr(), refs);
    if (!result) return std::unexpected(callFailed(line, op.source, m.name, result.error()));
    return owned(std::move(*result));
  }

  Result<Value> call(int line, const Operand& fn, std::span<const Operand> rest, const Value& dot,
                     const Value* final) {
    const std::string& name = fn.name;
    // Handled before the arguments are evaluated as a group: operands after the first true one
    // don't run, so their errors and calls don't happen. When none is true, the result is the last
    // one, or the piped value if there is one.
    if (name == "or") {
      Value v;
      for (const Operand& a : rest) {
        v = QK_TRY(operand(line, a, dot));
        if (IsTrue(v)) return v;
      }
      if (final) v = *final;
      if (rest.empty() && !final) return std::unexpected(fail(line, "wrong number of args for or: want at least 1 got 0"));
      return v;
    }
    std::vector<Value> args;
    for (const Operand& a : rest) args.push_back(QK_TRY(operand(line, a, dot)));
    if (final) args.push_back(*final);
    // An engaged result, even an error, ends the lookup; nullopt passes the name on to the
    // registered functions.
    auto builtin = builtinCall(line, name, args);
    if (builtin) return std::move(*builtin);
    auto it = funcs_.find(name);
    if (it == funcs_.end()) return std::unexpected(fail(line, "function %q not defined", name));
    auto r = it->second(args);
    if (!r) return std::unexpected(callFailed(line, name, name, r.error()));
    return std::move(*r);
  }

  // A built-in's result; nullopt when name is no built-in.
  std::optional<Result<Value>> builtinCall(int line, const std::string& name, const std::vector<Value>& args) {
    auto arity = [&](size_t want) -> Error {
      if (args.size() == want) return {};
      return fail(line, "wrong number of args for %s: want %d got %d", name, want, args.size());
    };
    auto failed = [&](const Error& cause) -> Result<Value> {
      return std::unexpected(callFailed(line, name, name, cause));
    };
    if (name == "not") {
      if (Error e = arity(1)) return std::unexpected(e);
      return owned(!IsTrue(args[0]));
    }
    if (name == "eq" || name == "ne") {
      if (args.size() < 2) return std::unexpected(arity(2));
      bool equal = false;
      // With more than two arguments, eq asks whether the first equals any of the others. It stops
      // at the first match, so eq 1 1 "x" is true and the string, which would be incompatible, is
      // not looked at.
      for (size_t i = 1; i < args.size() && !equal; ++i) {
        auto c = compare(args[0], args[i], false);
        if (!c) return failed(c.error());
        equal = *c == 0;
      }
      if (name == "ne" && args.size() != 2) return std::unexpected(arity(2));
      return owned(name == "eq" ? equal : !equal);
    }
    if (name == "gt") {
      if (Error e = arity(2)) return std::unexpected(e);
      auto c = compare(args[0], args[1], true);
      if (!c) return failed(c.error());
      return owned(*c > 0);
    }
    if (name == "len") {
      if (Error e = arity(1)) return std::unexpected(e);
      if (!args[0].IsValid()) return failed(New("len of nil pointer"));
      Value v = args[0];
      // Unwraps by hand instead of calling indirect, so that a nil is reported at the point where
      // it is met.
      while (holds(v.GetKind())) {
        if (v.Ref().IsNil()) return failed(New("len of nil pointer"));
        v = v.Inner(v.Ref().Elem());
      }
      switch (v.GetKind()) {
        case Kind::kString:
        case Kind::kBytes:
        case Kind::kList:
        case Kind::kArray:
        case Kind::kMap: return owned(static_cast<int64_t>(v.Ref().Len()));
        default: return failed(Errorf("len of type %s", v.GetType()->name));
      }
    }
    if (name == "index") {
      if (args.empty()) return std::unexpected(arity(1));
      Value item = args[0];
      // Each further argument indexes the result of the one before: index .M "a" 2 takes the entry
      // "a" and then its third element. Without further arguments the item itself is returned.
      for (size_t i = 1; i < args.size(); ++i) {
        item = indirect(item);
        if (!item.IsValid()) return failed(New("index of untyped nil"));
        Kind k = item.GetKind();
        Basic key = basic(args[i]);
        if (k == Kind::kList || k == Kind::kArray) {
          int64_t n = key.cls == Basic::kInt    ? key.i
                      : key.cls == Basic::kUint ? static_cast<int64_t>(key.u)
                                                : -1;
          if (key.cls != Basic::kInt && key.cls != Basic::kUint) {
            return failed(Errorf("cannot index slice/array with type %s", typeName(args[i])));
          }
          // An unsigned key too large for int64_t turned negative in the cast above and is refused
          // here as well. In a list of 3, the index 3 fails and 2 is the last.
          if (n < 0 || static_cast<uint64_t>(n) >= item.Ref().Len()) return failed(Errorf("index out of range: %d", n));
          item = item.Inner(item.Ref().Index(static_cast<size_t>(n)));
        } else if (k == Kind::kMap && key.cls == Basic::kString) {
          Ref r = item.Ref().MapGet(key.s);
          // A missing key gives no value, which is fine as the final result but fails as "index of
          // untyped nil" if another key follows.
          item = r.IsValid() ? item.Inner(r) : Value();
        } else {
          return failed(Errorf("can't index item of type %s", typeName(item)));
        }
      }
      return item;
    }
    return std::nullopt;
  }

  const std::string& name_;
  const FuncMap& funcs_;
  std::string& out_;
  std::vector<std::pair<std::string, Value>> vars_;
};

}  // namespace

// Appends to out without clearing it. On an error, out keeps what was written up to the failing
// node.
Error Template::Execute(std::string& out, const Value& data) const {
  if (!tree_) return Errorf("template: %s: %q is an incomplete or empty template", name_, name_);
  Executor e(name_, *funcs_, out);
  return e.Run(tree_->nodes, data);
}

// Collects the whole output first and sends it in a single Write, even after a failed execution,
// so the writer receives the part produced before the error. An execution error takes precedence
// over a write error.
Error Template::Execute(io::Writer& w, const Value& data) const {
  std::string out;
  Error err = Execute(out, data);
  if (!out.empty()) {
    if (Error werr = w.Write(out).err; werr && !err) err = werr;
  }
  return err;
}

}  // namespace base::htmltemplate
