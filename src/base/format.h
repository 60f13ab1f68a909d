// Go-style formatting.
//
// Sprintf understands the verbs the system's messages use, with Go's
// semantics: %v %+v %#v %s %q %d %c %U %#U %x %X %o %b %t %e %E %f %F %g %G
// %T %p %w %%, widths, precisions, and the flags + - # 0 and space.
//
//   base::Sprintf("server[%q]: %v", name, err)   // server["a"]: boom
//   base::Sprintf("%v", std::vector<int>{1, 2}) // [1 2]
//
// Values print as Go prints them: lists as [a b], maps as map[k:v] with
// sorted keys, optional values as their value or <nil>, errors as their
// message. A type prints through, in order of preference:
//   - a free function QkFormat(base::Printer&, const T&, const base::FormatSpec&)
//     found by argument-dependent lookup;
//   - a member `std::string String() const` (for %v, %s and %q).
// %T prints the Go-style name of the argument's type; a type names itself with
// a free function `std::string QkTypeName(const T*)` found by lookup.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/strconv.h"  // Quote and FormatFloat, which the verbs use

namespace base {

// One parsed verb: %[flags][width][.precision]verb.
struct FormatSpec {
  char32_t verb = 'v';
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  // %+v and %#v: for the v verb the + and # flags ask for field names and
  // Go syntax instead of their numeric meaning.
  bool plus_v = false;
  bool sharp_v = false;
};

class Printer;

namespace detail {

// A type-erased argument.
struct Arg {
  const void* ptr;
  void (*print)(Printer&, const void*, const FormatSpec&);
  std::string (*type_name)();
  bool is_error;
};

}  // namespace detail

// Receives formatted output. Leaf printers apply width and flags.
class Printer {
 public:
  std::string& Out() { return out_; }

  void Bool(bool v, const FormatSpec& spec);
  void Int(int64_t v, const FormatSpec& spec, std::string_view type);
  void Uint(uint64_t v, const FormatSpec& spec, std::string_view type);
  void Float(double v, int bits, const FormatSpec& spec, std::string_view type);
  void String(std::string_view v, const FormatSpec& spec, std::string_view type = "string");
  void Bytes(std::string_view v, const FormatSpec& spec, std::string_view type = "[]uint8");
  void Pointer(const void* p, const FormatSpec& spec, std::string_view type);
  void Nil(const FormatSpec& spec);
  void ErrorValue(const Error& err, const FormatSpec& spec);
  // "%!verb(type=value)" for a verb the value does not support.
  void BadVerb(const FormatSpec& spec, std::string_view type, std::string_view value);
  // Writes text padded to the width the verb asks for.
  void Pad(std::string_view text, const FormatSpec& spec);

 private:
  std::string out_;
};

template <class T>
std::string TypeNameOf();

namespace detail {

template <class T>
concept HasQkFormat = requires(Printer& p, const T& v, const FormatSpec& s) { QkFormat(p, v, s); };
template <class T>
concept HasStringMethod = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasQkTypeName = requires(const T* p) {
  { QkTypeName(p) } -> std::convertible_to<std::string>;
};
template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view> && !std::same_as<T, std::nullptr_t>;
template <class T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; };
template <class T>
concept ListLike = requires(const T& v) {
  v.begin();
  v.end();
  typename T::value_type;
} && !StringLike<T> && !MapLike<T>;
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPointerLike : std::false_type {};
template <class T>
struct IsPointerLike<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsPointerLike<std::unique_ptr<T>> : std::true_type {};

template <class T>
std::string IntName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, char32_t>) return "int32";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, unsigned>) return "uint";
  else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, char>) return "uint8";
  else if constexpr (std::is_signed_v<T>) return "int" + std::to_string(sizeof(T) * 8);
  else return "uint" + std::to_string(sizeof(T) * 8);
}

template <class T>
void PrintValue(Printer& p, const T& v, const FormatSpec& spec);

template <class T>
void PrintList(Printer& p, const T& v, const FormatSpec& spec) {
  using E = typename T::value_type;
  if constexpr (std::is_same_v<E, uint8_t>) {
    if (spec.verb == 's' || spec.verb == 'q' || spec.verb == 'x' || spec.verb == 'X') {
      p.Bytes(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), spec, TypeNameOf<T>());
      return;
    }
  }
  std::string& out = p.Out();
  if (spec.sharp_v) {
    out += TypeNameOf<T>();
    out += '{';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      PrintValue(p, e, spec);
    }
    out += '}';
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ' ';
    first = false;
    PrintValue(p, e, spec);
  }
  out += ']';
}

template <class T>
void PrintMap(Printer& p, const T& v, const FormatSpec& spec) {
  std::vector<const typename T::value_type*> items;
  for (const auto& kv : v) items.push_back(&kv);
  if constexpr (!std::is_same_v<T, std::map<typename T::key_type, typename T::mapped_type>>) {
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
  }
  std::string& out = p.Out();
  out += "map[";
  bool first = true;
  for (auto* kv : items) {
    if (!first) out += ' ';
    first = false;
    PrintValue(p, kv->first, spec);
    out += ':';
    PrintValue(p, kv->second, spec);
  }
  out += ']';
}

template <class T>
void PrintValue(Printer& p, const T& v, const FormatSpec& spec) {
  if constexpr (HasQkFormat<T>) {
    QkFormat(p, v, spec);
  } else if constexpr (std::is_same_v<T, Error>) {
    p.ErrorValue(v, spec);
  } else if constexpr (std::is_same_v<T, bool>) {
    p.Bool(v, spec);
  } else if constexpr (std::is_enum_v<T>) {
    PrintValue(p, static_cast<std::underlying_type_t<T>>(v), spec);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    p.Int(static_cast<int64_t>(v), spec, IntName<T>());
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, char32_t>) {
    if constexpr (std::is_same_v<T, char32_t>) {
      p.Int(static_cast<int64_t>(v), spec, "int32");
    } else {
      p.Uint(static_cast<uint64_t>(v), spec, IntName<T>());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    p.Float(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64, spec, sizeof(T) == 4 ? "float32" : "float64");
  } else if constexpr (HasStringMethod<T>) {
    if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q' || spec.verb == 'x' || spec.verb == 'X') {
      p.String(v.String(), spec, TypeNameOf<T>());
    } else {
      p.BadVerb(spec, TypeNameOf<T>(), v.String());
    }
  } else if constexpr (StringLike<T>) {
    p.String(std::string_view(v), spec);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    p.Nil(spec);
  } else if constexpr (IsOptional<T>::value || IsPointerLike<T>::value) {
    if (!v) {
      p.Nil(spec);
    } else {
      PrintValue(p, *v, spec);
    }
  } else if constexpr (std::is_pointer_v<T>) {
    p.Pointer(static_cast<const void*>(v), spec, TypeNameOf<T>());
  } else if constexpr (MapLike<T>) {
    PrintMap(p, v, spec);
  } else if constexpr (ListLike<T>) {
    PrintList(p, v, spec);
  } else {
    static_assert(sizeof(T) == 0, "base::Sprintf: this type cannot be printed; give it String() or QkFormat");
  }
}

template <class T>
void PrintErased(Printer& p, const void* v, const FormatSpec& spec) {
  PrintValue(p, *static_cast<const T*>(v), spec);
}

template <class T>
Arg MakeArg(const T& v) {
  return Arg{&v, &PrintErased<T>, &TypeNameOf<T>, std::is_same_v<T, Error>};
}

// Formats with the erased arguments; collects the errors given to %w.
std::string Format(std::string_view format, const Arg* args, size_t n, std::vector<Error>* wrapped);

}  // namespace detail

// The Go-style name of T ("int", "string", "[]string", "map[string]int",
// "*T" for optional values and pointers).
template <class T>
std::string TypeNameOf() {
  using namespace detail;
  if constexpr (HasQkTypeName<T>) {
    return QkTypeName(static_cast<const T*>(nullptr));
  } else if constexpr (std::is_same_v<T, Error>) {
    return "*errors.errorString";
  } else if constexpr (std::is_integral_v<T> || std::is_same_v<T, char32_t>) {
    return IntName<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (StringLike<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (IsOptional<T>::value || IsPointerLike<T>::value) {
    return "*" + TypeNameOf<std::remove_cvref_t<decltype(*std::declval<T>())>>();
  } else if constexpr (std::is_pointer_v<T>) {
    return "*" + TypeNameOf<std::remove_cv_t<std::remove_pointer_t<T>>>();
  } else if constexpr (MapLike<T>) {
    return "map[" + TypeNameOf<typename T::key_type>() + "]" + TypeNameOf<typename T::mapped_type>();
  } else if constexpr (ListLike<T>) {
    return "[]" + TypeNameOf<typename T::value_type>();
  } else {
    return "?";
  }
}

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::Format(format, nullptr, 0, nullptr);
  } else {
    const detail::Arg erased[] = {detail::MakeArg(args)...};
    return detail::Format(format, erased, sizeof...(Args), nullptr);
  }
}

// Go's fmt.Errorf: formats the message; each %w verb wraps its error
// argument, so Is and As see through the result.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::vector<Error> wrapped;
  std::string text;
  if constexpr (sizeof...(Args) == 0) {
    text = detail::Format(format, nullptr, 0, &wrapped);
  } else {
    const detail::Arg erased[] = {detail::MakeArg(args)...};
    text = detail::Format(format, erased, sizeof...(Args), &wrapped);
  }
  return detail::Wrapped(std::move(text), std::move(wrapped));
}

}  // namespace base
