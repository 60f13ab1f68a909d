/*
 * Holds the outcome of one called route and derives links, focus and redirection from it.
 * DistilResponse resolves the stored result into a map of levels, so SetResponse has to come
 * first; the focus and hierarchy methods then read that map. Links are built on demand from the
 * route names, link parameters and annotator held at that moment, so refinement must finish before
 * LinkNext or LinkHierachy is called. ServeRedirection uses the read side to decide between a
 * redirect and leaving the request to its caller.
 */
#include "common/specification/runtime/web/response.h"

#include <algorithm>

#include "base/format.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/link/impression.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {

namespace {

annotation::AnnotatorPtr orMissing(const annotation::AnnotatorPtr& a) {
  return a ? a : annotation::MissingAnnotator();
}

// The printed form of a stored value in the once-only messages.
std::string describe(const Element& e) {
  if (const std::string* s = e.Get<std::string>()) return *s;
  if (auto t = e.Text()) return *t;
  return e.TypeName();
}

}  // namespace

// A response whose route was never set does not count as a success, even when it holds no error.
bool CalledWithoutError(const Presentable& p) { return p.Called().has_value() && !p.Error(); }

// Relies on Distilled() being sorted, so that the last prefix is the focus. With "a" and "a.b"
// distilled, "a.b" returns its value and "a" returns null.
LinkablePtr DistilFocus(const Presentable& p, std::string_view prefix) {
  std::vector<std::string> prefixes = p.Distilled();
  if (prefixes.empty() || prefixes.back() != prefix) return nullptr;
  return p.Distil(prefix);
}

WebResponse::WebResponse() = default;
WebResponse::~WebResponse() = default;

// An error added earlier through SetError blocks this call too. Storing an empty result with no
// error leaves both fields empty, so a following call is still accepted.
base::Error WebResponse::SetResponse(Element result, base::Error err) {
  if (response_) return base::Errorf("overwriting response %v", describe(response_));
  if (err_) return base::Errorf("overwriting error %v", err_);
  // Turns a nil value wrapped in an element into an empty element; otherwise it would count as a
  // stored response in the check above.
  if (auto n = result.Cast<const Nilable>(); n && n->IsNil_()) result = Element();
  response_ = std::move(result);
  err_ = std::move(err);
  return {};
}

void WebResponse::SetError(base::Error err) { err_ = CascadeError(std::move(err_), std::move(err)); }

// A passed error is reported first and the form that came with it is dropped, leaving any stored
// form in place.
base::Error WebResponse::SetForm(FormPtr form, base::Error err) {
  if (err) return base::Errorf("form error: %w", err);
  if (form_) return base::Errorf("overwriting form %v", form_->ID.empty() ? std::string("form") : form_->ID);
  form_ = std::move(form);
  return {};
}

base::Error WebResponse::SetAnnotations(annotation::AnnotatorPtr annotator) {
  if (annotator_) return base::Errorf("overwriting annotator %v", base::Sprintf("%p", annotator_.get()));
  annotator_ = std::move(annotator);
  return {};
}

base::Error WebResponse::SetAttachmentResponse(std::shared_ptr<base::io::Reader> content, base::Error err,
                                               std::string name, bool download, std::string mediaType) {
  // The reader is shared, not duplicated: the response and the attachment refer to the same
  // stream. If storing the outcome fails, no attachment is added; a non-null err alone does not
  // prevent it.
  QK_RETURN_IF_ERROR(SetResponse(Element(content), std::move(err)));
  return AppendAttachment(std::move(name), std::move(content), download, std::move(mediaType));
}

base::Error WebResponse::AppendAttachment(std::string name, std::shared_ptr<base::io::Reader> content,
                                          bool download, std::string mediaType) {
  attachments_.push_back(std::make_shared<attachment>(
      attachment{std::move(name), std::move(content), download, std::move(mediaType)}));
  return {};
}

base::Error WebResponse::SetLinkRoot(std::string route) {
  linkRoot_ = std::move(route);
  return {};
}
// The last call wins, with no once-only check; RefineResponse depends on this to override the
// handler's choice.
base::Error WebResponse::SetLinkNext(std::string route) {
  linkNext_ = std::move(route);
  return {};
}
base::Error WebResponse::SetLinkExpand(std::string route) {
  linkExpand_ = std::move(route);
  return {};
}
base::Error WebResponse::SetLinkCancel(std::string route) {
  linkCancel_ = std::move(route);
  return {};
}
base::Error WebResponse::SetLinkOnto(LinkablePtr onto) {
  linkOnto_ = std::move(onto);
  return {};
}

base::Error WebResponse::SetLinkParameter(std::string name, std::string value) {
  linkParameters_.insert_or_assign(std::move(name), std::move(value));
  return {};
}

// For "id" and "7" the parameters become id=7, _unique=7 and _range=-. A second call with another
// name keeps the first name's entry but replaces _unique.
base::Error WebResponse::SetLinkUniqueParameter(const std::string& name, const std::string& value) {
  QK_RETURN_IF_ERROR(SetLinkParameter(name, value));
  QK_RETURN_IF_ERROR(SetLinkParameter("_unique", value));
  return SetLinkParameter("_range", "-");
}

void WebResponse::ResetLinkParameters() { linkParameters_.clear(); }

base::Error WebResponse::DistilResponse(const http::Request& r, const ParameterFunc& parameter) {
  // Cleared before resolving, so a failure cannot leave levels from an earlier result behind.
  distil_.clear();
  LinkablePtr value = response_.Cast<link::Linkable>();
  // Captures r and parameter by reference, so the reader must not outlive this call. Without a
  // parameter function each name reads as an empty string, not as an error.
  link::ParameterFunc reader = [&r, &parameter](std::string_view name) -> base::Result<std::string> {
    return parameter ? parameter(r, name) : std::string();
  };
  auto distilled = link::DistilLink(r.Context(), std::move(value), reader);
  if (!distilled) return distilled.error();
  distil_ = std::move(*distilled);
  return {};
}

WebResponse::AnnotationsResult WebResponse::Annotations() {
  if (!annotator_) annotator_ = annotation::MissingAnnotator();
  return {annotator_, {}};
}

base::Error WebResponse::Attachments(const AttachmentVisitor& visit) {
  for (const auto& a : attachments_) {
    AttachmentVisit v = visit(a->name, a->content, a->download, a->mediaType);
    // The error is tested before the stop flag, so a visitor that sets both still has its error
    // returned.
    if (v.err) return v.err;
    if (v.stop) return {};
  }
  return {};
}

std::optional<std::string> WebResponse::Called() const {
  // An empty route name is the mark for "not called", so SetCalled("") makes the response count as
  // uncalled.
  if (called_.empty()) return std::nullopt;
  return called_;
}

bool WebResponse::CalledWithoutError() const { return web::CalledWithoutError(*this); }

LinkablePtr WebResponse::Distil(std::string_view prefix) const {
  auto it = distil_.find(std::string(prefix));
  return it == distil_.end() ? nullptr : it->second;
}

LinkablePtr WebResponse::DistilFocus(std::string_view prefix) const { return web::DistilFocus(*this, prefix); }

std::vector<std::string> WebResponse::Distilled() const {
  std::vector<std::string> out;
  out.reserve(distil_.size());
  for (const auto& [prefix, v] : distil_) out.push_back(prefix);  // a std::map is in byte order
  return out;
}

FormResult WebResponse::FormFor(std::string_view route, const LinkableParametersList& linkables) {
  // Without a form function the answer is a null form and no error, so callers must check the form
  // itself.
  if (!formFor_) return {};
  return formFor_(route, linkables);
}

link::ParametersPtr WebResponse::LinkParameters() const {
  auto p = std::make_shared<link::Parameters>();
  p->AppendValues(linkParameters_);
  return p;
}

base::Result<LinkablePtr> WebResponse::LinkNext() {
  // The onto link bypasses the next route, the link parameters and the annotator altogether.
  if (linkOnto_) return linkOnto_;
  link::ImpressionPtr next = QK_TRY(link::NewMinimalImpression(linkNext_, &linkParameters_, orMissing(annotator_)));
  return LinkablePtr(std::move(next));
}

// The root comes first and never has the focus. With a root and the levels "a" and "a.b", the
// focus flags are false, false, true.
base::Result<FocusLinks> WebResponse::LinkHierachy() {
  FocusLinks out;
  if (!linkRoot_.empty()) {
    link::ImpressionPtr root = QK_TRY(link::NewMinimalImpression(linkRoot_, &linkParameters_, orMissing(annotator_)));
    if (root) out.push_back(std::make_shared<FocusLink>(std::move(root), false));
  }
  for (const std::string& prefix : Distilled()) {
    LinkablePtr level = Distil(prefix);
    // Null levels are skipped. If the last one is null, no entry has the focus, because
    // DistilFocus returns null for it as well.
    if (!level) continue;
    out.push_back(std::make_shared<FocusLink>(level, DistilFocus(prefix) != nullptr));
  }
  return out;
}

http::Header& impotentResponse::Header() {
  // Discards what was written through the previous call; a reference kept from then refers to the
  // same member and is emptied too.
  header_ = http::Header();
  return header_;
}

// An unhandled result means nothing was written and the caller still has to answer the request.
// Handled with an error also means no redirect was sent, so the caller must report that error.
Handled ServeRedirection(http::ResponseWriter& w, http::Request& r, Presentable* p, const HRefFunc& href) {
  if (p == nullptr || !p->CalledWithoutError()) return {};
  auto next = p->LinkNext();
  if (!next) return {true, next.error()};
  // A missing next link is passed on as an empty element, leaving href to choose a target; only an
  // empty URL makes the request unhandled.
  HRefResult h = href(*next ? Element(*next) : Element());
  if (h.err) return {true, h.err};
  if (h.url.empty()) return {};
  http::Redirect(w, r, h.url, h.status);
  return {true, {}};
}

}  // namespace common::specification::runtime::web
