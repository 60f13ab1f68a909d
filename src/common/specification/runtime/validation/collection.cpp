#include "common/specification/runtime/validation/collection.h"

#include <utility>

#include "base/format.h"

namespace common::specification::runtime::validation {

const base::Error ErrIteratorNotRestorable = base::New("iterator must be restorable");
const base::Error ErrUnexpectedType = base::New("unexpected type");

namespace detail {

base::Result<ReportPtr> finishList(base::Result<ReportPtr> walked, bool unique, bool repeated) {
  if (!walked) return walked;
  std::vector<ReportPtr> reports;
  if (*walked) reports.push_back(std::move(*walked));
  if (unique && repeated) reports.push_back(NewReport("", ErrUniqueConstraint));
  return JoinReports(std::move(reports));
}

base::Result<std::string> recordIdentity(const Element& e) {
  base::reflect::Ref ref = e.Ref();
  if (!ref.IsValid()) return std::unexpected(base::Errorf("json: unsupported type: %s", e.TypeName()));
  return validateHash(ref);
}

}  // namespace detail

}  // namespace common::specification::runtime::validation
