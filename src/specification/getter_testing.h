// What the tests of the model's records share to read them: decoding and
// encoding JSON, and a kind view's getters read by name into a table of
// texts that a test compares at once.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "specification/getter.h"
#include "specification/wire_testing.h"

namespace specification::recordtest {

template <class T>
std::shared_ptr<T> Decode(std::string_view json) {
  auto r = std::make_shared<T>();
  base::Error err = base::json::Unmarshal(json, *r);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return r;
}

template <class T>
std::string JSON(const T& v) {
  auto out = base::json::Marshal(v);
  if (!out) return "!" + out.error().Message();
  return *out;
}

// What a getter gave, as JSON; "absent" for no value, and the error's text
// after a "!" when there is one.
template <class T>
std::string Show(const Got<T>& got) {
  std::string out = got.value ? JSON(*got.value) : "absent";
  if (got.err) out += "!" + got.err.Message();
  return out;
}

// A kind view's getters read by name: JSON name (the getter's name with a
// lower-case initial) to what the getter gave.
using Reading = std::map<std::string, std::string>;

inline std::string JSONName(std::string getter) {
  getter[0] = static_cast<char>(getter[0] - 'A' + 'a');
  return getter;
}

// Stores what getter gave under its JSON name.
inline void Put(Reading& r, const char* getter, std::string shown) { r[JSONName(getter)] = std::move(shown); }

// Reads the view of kind K through the getters given (the union's own
// operations included); nothing when the view is no K.
template <class U>
using ViewReader = std::optional<Reading> (*)(const std::shared_ptr<U>&);

// The getters given are lambdas without captures (READ and the like): each
// reader is a plain function that makes them, with no std::function of its
// own to compile for every kind.
template <class K, class U, class... F>
ViewReader<U> Reads(F...) {
  return [](const std::shared_ptr<U>& view) -> std::optional<Reading> {
    auto k = std::dynamic_pointer_cast<K>(view);
    if (!k) return std::nullopt;
    Reading r;
    (F{}(*k, r), ...);
    return r;
  };
}

}  // namespace specification::recordtest

// One getter G of a kind view, read into a Reading (for Reads), with the
// context when it takes one. The getter is called and shown here, in one
// lambda for each kind it reads; naming and storing its text is one
// function for all (Put).
#define READ(G)                                                                                     \
  [](const auto& k, ::specification::recordtest::Reading& r) {                                      \
    if constexpr (requires { k.G(::specification::Ctx()); }) {                                      \
      ::specification::recordtest::Put(r, #G, ::specification::recordtest::Show(k.G(::specification::Ctx()))); \
    } else {                                                                                        \
      ::specification::recordtest::Put(r, #G, ::specification::recordtest::Show(k.G()));            \
    }                                                                                               \
  }

// The seven day codes in order, as JSON.
#define ALL_DAYS R"(["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"])"
