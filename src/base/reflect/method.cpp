/*
 * Keeps a process-wide table from C++ class to methods, sorted by name, and makes checked calls to
 * them. RegisterMethods fills it under an exclusive lock, while Methods takes a shared one and
 * hands out a view of the stored list, which MethodByName searches. Call does not touch the table:
 * it checks the receiver and arguments against the Method it is given, then runs the stored
 * function.
 */
#include "base/reflect/method.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeindex>

#include "base/format.h"

namespace base::reflect {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::type_index, std::vector<Method>> byClass;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: read until exit
  return *r;
}

}  // namespace

const Type* ErrorType() {
  static const Type* const t = [] {
    Type* e = detail::NewType();
    e->kind = Kind::kInterface;
    e->name = "error";
    e->short_name = "error";
    return e;
  }();
  return t;
}

bool RegisterMethods(const std::type_info& ti, std::vector<Method> methods) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  std::vector<Method>& list = r.byClass[std::type_index(ti)];
  for (Method& m : methods) {
    // The search needs the list sorted already, and inserting at the found place keeps it so. An
    // equal name is replaced there, so names stay unique.
    auto at = std::lower_bound(list.begin(), list.end(), m.name,
                               [](const Method& have, const std::string& name) { return have.name < name; });
    if (at != list.end() && at->name == m.name) {
      *at = std::move(m);
    } else {
      list.insert(at, std::move(m));
    }
  }
  return true;
}

std::span<const Method> Methods(const std::type_info& ti) {
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.byClass.find(std::type_index(ti));
  // The lists change only while the program starts; a span stays valid.
  if (it == r.byClass.end()) return {};
  return it->second;
}

const Method* MethodByName(const std::type_info& ti, std::string_view name) {
  for (const Method& m : Methods(ti)) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

Result<Any> Call(const Method& m, void* receiver, std::span<const Ref> args) {
  if (receiver == nullptr) return std::unexpected(Errorf("reflect: call of method %s on nil receiver", m.name));
  if (args.size() != m.in.size()) {
    return std::unexpected(Errorf("reflect: call of method %s with %d arguments, want %d", m.name,
                                  static_cast<int64_t>(args.size()), static_cast<int64_t>(m.in.size())));
  }
  // The stored function casts each argument's address to the parameter type without looking, so
  // this exact match is what makes the cast valid. An int32 is refused where int64 is wanted.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].IsValid() || args[i].GetType() != m.in[i]) {
      std::string got = args[i].GetType() ? args[i].GetType()->name : std::string("<nil>");
      return std::unexpected(Errorf("reflect: Call using %s as type %s", got, m.in[i]->name));
    }
  }
  return m.call(receiver, args);
}

}  // namespace base::reflect
