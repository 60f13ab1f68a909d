// Walking a cursor by a list of steps in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/edit/edit.h"

namespace common::edit {

// A new cursor over doc, walked by steps: "#3" is Index_(3), "@-1" is
// At_(-1), anything else Field_ by that name. The first failing step's error
// is returned.
inline base::Result<std::unique_ptr<Edit>> Walk(const base::Context& ctx, base::reflect::Ref doc,
                                                const std::vector<std::string>& steps) {
  std::unique_ptr<Edit> e = QK_TRY(New(ctx, doc));
  for (const std::string& step : steps) {
    base::Result<Edit*> next;
    if (step.size() > 1 && step[0] == '#') next = e->Index_(ctx, std::stoll(step.substr(1)));
    else if (step.size() > 1 && step[0] == '@') next = e->At_(ctx, std::stoll(step.substr(1)));
    else next = e->Field_(ctx, step);
    if (!next) return std::unexpected(next.error());
  }
  return e;
}

// Walks steps over doc, then sets v (a value or a SetFunc): the first error.
template <class V>
base::Error SetAt(const base::Context& ctx, base::reflect::Ref doc, const std::vector<std::string>& steps, V&& v) {
  auto e = Walk(ctx, doc, steps);
  if (!e) return e.error();
  return (*e)->Set_(ctx, std::forward<V>(v));
}

// Records every value the walk makes present.
struct CreatedLog {
  std::vector<base::reflect::Ref> created;
  base::Context With(const base::Context& ctx) {
    return WithCreated(ctx, [this](const base::Context&, base::reflect::Ref r) {
      created.push_back(r);
      return base::Error();
    });
  }
};

}  // namespace common::edit
