/*
 * Builds report trees, flattens them and reads them. EmbedReports, EmbedIndexedReports and
 * JoinReports differ only in the prefix they give embedReports, which empties the trees it
 * receives and rewrites the paths of their nodes in place. All is the single walk: String and
 * Errors use it, and PresentationErrors starts from Errors. Ignore and validateHash stand apart
 * from the tree and serve validators directly.
 */
#include "common/specification/runtime/validation/report.h"

#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "base/hex.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/dynamic_default.h"

namespace common::specification::runtime::validation {

ReportPtr NewReport(std::string path, std::vector<base::Error> errs) {
  // The constructor is private, which rules out std::make_shared. Ownership by a shared_ptr is
  // also what AsError depends on.
  return ReportPtr(new Report(std::move(path), std::move(errs)));
}

std::vector<ReportPtr> Report::removeReports() {
  std::vector<ReportPtr> out = std::move(reports_);
  // A moved-from vector is valid but its content is unspecified; clearing it makes sure that no
  // child stays behind.
  reports_.clear();
  return out;
}

ReportPtr embedReports(const std::string& prefix, std::vector<ReportPtr> reports) {
  // Most validations find nothing: no queue for them.
  if (std::all_of(reports.begin(), reports.end(), [](const ReportPtr& r) { return !r; })) return nullptr;
  std::deque<ReportPtr> queue;
  for (ReportPtr& r : reports) {
    if (r) queue.push_back(std::move(r));
  }
  if (queue.empty()) return nullptr;
  std::vector<ReportPtr> out;
  while (!queue.empty()) {
    ReportPtr r = std::move(queue.front());
    queue.pop_front();
    // Children go behind everything already queued, so a container with a and b followed by a leaf
    // c comes out as c, a, b. They are taken before the errors are looked at, so the children of a
    // dropped container survive and a kept leaf has none.
    for (ReportPtr& child : r->removeReports()) {
      if (child) queue.push_back(std::move(child));
    }
    // The container's own path can go, because its children's paths already include it.
    if (r->errs_.empty()) continue;
    if (r->path_.empty()) {
      r->path_ = prefix;
    } else if (!prefix.empty()) {
      // An index follows its field directly and a name follows a dot: "days" and "[2]" give
      // "days[2]", "audio" and "level" give "audio.level". With an empty prefix the path stays as
      // it is.
      r->path_ = r->path_.front() == '[' ? prefix + r->path_ : prefix + "." + r->path_;
    }
    out.push_back(std::move(r));
  }
  // A single leaf is the very object passed in, with its path rewritten. When no report had errors
  // the list is empty, and the container below has no children.
  if (out.size() == 1) return std::move(out.front());
  ReportPtr container = NewReport(prefix, std::vector<base::Error>());
  container->reports_ = std::move(out);
  return container;
}

ReportPtr EmbedReports(const std::string& path, std::vector<ReportPtr> reports) {
  return embedReports(path, std::move(reports));
}

ReportPtr EmbedIndexedReports(int64_t index, std::vector<ReportPtr> reports) {
  return embedReports("[" + std::to_string(index) + "]", std::move(reports));
}

ReportPtr JoinReports(std::vector<ReportPtr> reports) { return embedReports("", std::move(reports)); }

void Report::All(const std::function<bool(const std::string&, const std::vector<base::Error>&)>& yield) const {
  // Plain pointers are enough because the tree owns the nodes during the walk. The consumer must
  // not embed this tree, which would take away nodes still to be visited.
  std::deque<const Report*> queue{this};
  while (!queue.empty()) {
    const Report* r = queue.front();
    queue.pop_front();
    // False ends the whole walk, not just this branch.
    if (!yield(r->path_, r->errs_)) return;
    for (const ReportPtr& child : r->reports_) {
      if (child) queue.push_back(child.get());
    }
  }
}

std::string Report::String() const {
  std::string out;
  All([&out](const std::string& path, const std::vector<base::Error>& errs) {
    for (const base::Error& err : errs) {
      // The newline goes before every line but the first, so none is left at the end.
      if (!out.empty()) out += '\n';
      out += path;
      out += ": ";
      out += err.Message();
    }
    return true;
  });
  return out;
}

std::map<std::string, std::vector<base::Error>> Report::Errors() const {
  std::map<std::string, std::vector<base::Error>> out;
  All([&out](const std::string& path, const std::vector<base::Error>& errs) {
    // Looking up the path creates the entry even when there are no errors, which is how containers
    // get an empty list.
    std::vector<base::Error>& entry = out[path];
    entry.insert(entry.end(), errs.begin(), errs.end());
    return true;
  });
  return out;
}

std::map<std::string, std::vector<std::string>> Report::PresentationErrors() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [path, errs] : Errors()) {
    std::vector<std::string>& texts = out[path];
    for (const base::Error& err : errs) {
      // The search goes through wrapping errors: one that wraps ErrZeroConstraint as "hook: zero
      // constraint" shows the constraint's sentence without "hook".
      const ConstraintError* c = base::As<ConstraintError>(err);
      texts.push_back(c ? c->Presentation() : err.Message());
    }
  }
  return out;
}

base::Error Report::AsError() const {
  // The error shares this report rather than copying it. shared_from_this needs an owning
  // shared_ptr, and the cast is there because this method is const while ReportError holds a
  // ReportPtr.
  return base::MakeError<ReportError>(std::const_pointer_cast<Report>(shared_from_this()));
}

const base::Error ErrConditionalMismatch = base::New("conditional mismatch");

base::Context WithIgnoreDynamicDefaultErrors(const base::Context& ctx) {
  return base::WithValue<validationContextKey>(ctx, true);
}

base::Error Ignore(const base::Context& ctx, const base::Error& err) {
  const bool* flag = ctx.Value<validationContextKey>();
  // A context without the flag gives a null pointer, and a flag set to false counts the same as
  // none.
  if (flag != nullptr && *flag && base::Is(err, ErrDynamicDefaultAccessor)) return {};
  return err;
}

base::Result<std::string> validateHash(base::reflect::Ref value) {
  std::string text = QK_TRY(base::json::Marshal(value));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest returns 1 on success and sets size, 32 bytes for SHA-256, which become 64
  // characters.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(base::New("sha256: digest failed"));
  }
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::map<std::string, std::vector<base::Error>> ReportError::Errors() const { return report_->Errors(); }

std::map<std::string, std::vector<std::string>> ReportError::PresentationErrors() const {
  return report_->PresentationErrors();
}

}  // namespace common::specification::runtime::validation
