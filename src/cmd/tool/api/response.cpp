#include "cmd/tool/api/response.h"

#include "base/format.h"
#include "base/strconv.h"
#include "internal/safecast/safecast.h"

namespace cmd::tool::api {

namespace {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using Dictionary = std::map<std::string, Any>;

// The type name %T prints for a decoded value: its own, not the holder's.
std::string typeName(Ref v) {
  v = indirect(v);
  return v.IsValid() ? v.GetType()->name : "<nil>";
}

base::Error castError(Ref v) {
  return base::Errorf("unable to cast %#v of type %s to int", Any::Copy(indirect(v)), typeName(v));
}

}  // namespace

std::string Status::String() const {
  switch (value) {
    case 0: return "Success";
    case -400: return "Request Failed";
    case -401: return "Badly Formed Request";
    case -402: return "Unknown Object";
    case -403: return "Unknown Element";
    case -404: return "Missing Parameter";
    case -405: return "Invalid Parameter";
    case -500: return "Authentication Required";
    case -501: return "Write Denied";
    case -502: return "Read Denied";
    case -1000: return "Invalid Response";
    default: return "Unknown";
  }
}

Ref indirect(Ref v) {
  while (v.IsValid()) {
    Kind k = v.GetKind();
    if (k != Kind::kOptional && k != Kind::kPointer && k != Kind::kInterface && k != Kind::kAny) break;
    if (v.IsNil()) return Ref();
    v = v.Elem();
  }
  return v;
}

base::Result<int64_t> toIntE(Ref v) {
  v = indirect(v);
  if (!v.IsValid()) return 0;
  Kind k = v.GetKind();
  if (k == Kind::kBool) return v.Bool() ? 1 : 0;
  if (base::reflect::IsInt(k)) return v.Int();
  if (k == Kind::kUint64) return internal::safecast::Cast<int64_t>(v.Uint());
  if (base::reflect::IsUint(k)) return static_cast<int64_t>(v.Uint());
  if (base::reflect::IsFloat(k)) return static_cast<int64_t>(v.Float());
  if (k == Kind::kString) {
    if (auto n = base::ParseInt(v.Str(), 0, 64)) return *n;
  }
  return std::unexpected(castError(v));
}

base::Result<Response> NewResponse(const Any& contents) {
  const auto* dict = contents.As<Dictionary>();
  if (dict == nullptr) return std::unexpected(base::Errorf("unexpected type at root: %q", contents));
  auto status = dict->find("status");
  if (status == dict->end()) return std::unexpected(base::Errorf("missing required status: %q", *dict));

  Response r;
  auto n = toIntE(status->second.GetRef());
  if (!n) {
    return std::unexpected(
        base::Errorf("unexpected type for status '%s': %s", typeName(status->second.GetRef()), n.error().Message()));
  }
  r.Status.value = *n;
  if (auto detail = dict->find("detail"); detail != dict->end()) {
    const auto* d = detail->second.As<Dictionary>();
    if (d == nullptr) {
      return std::unexpected(base::Errorf("unexpected type for detail: %s", typeName(detail->second.GetRef())));
    }
    r.Detail = *d;
  }
  if (auto response = dict->find("response"); response != dict->end()) r.Value = response->second;
  return r;
}

}  // namespace cmd::tool::api
