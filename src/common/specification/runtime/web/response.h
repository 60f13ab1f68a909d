// HTML responses: what a route's handler body builds and a presenter reads.
//
// A WebResponse is filled by the generated handler body (the operation's
// result or error, the called route, the form of an action route, the link
// parameters) and completed by the table (annotator, root link, form
// function, refinement). A presenter then reads it through Presentable and
// serves an attachment, a redirection to the next link, or the page:
//
//   WebResponse resp;
//   if (auto err = resp.SetResponse(result, opErr)) return err;
//   resp.SetCalled("classic.items");
//   return resp.DistilResponse(r, parameter);
//
// The annotator, the form and the pair of result and error are stored once;
// a second attempt fails and changes nothing. A response belongs to one
// request and takes no locks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/http.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/link/linker.h"
#include "common/specification/runtime/web/route.h"

namespace common::webform {
class Form;
}  // namespace common::webform

namespace common::specification::runtime::web {

using FormPtr = std::shared_ptr<common::webform::Form>;
using LinkablePtr = std::shared_ptr<link::Linkable>;
using LinkableParametersList = std::vector<std::shared_ptr<link::LinkableParameters>>;

// A form, or none, and an error.
struct FormResult {
  FormPtr form;
  base::Error err;
};

// Builds the form of another route of the table for the current page.
using FormForFunc = std::function<FormResult(std::string_view route, const LinkableParametersList& linkables)>;

// A redirection target: the URL (empty: none), its HTTP status, an error.
struct HRefResult {
  std::string url;
  int status = 0;
  base::Error err;
};
// Turns a linkable (or none) into the URL and status of a redirection.
using HRefFunc = std::function<HRefResult(const Element& value)>;

// One attachment offered to an attachment visitor: stop ends the walk.
struct AttachmentVisit {
  bool stop = false;
  base::Error err;
};
using AttachmentVisitor = std::function<AttachmentVisit(std::string_view name,
                                                        const std::shared_ptr<base::io::Reader>& content,
                                                        bool download, std::string_view mediaType)>;

// One level of a page's link hierarchy: a linkable and whether it is the
// page's focus (the deepest distilled level). Every linkable operation is
// forwarded to the linkable.
class FocusLink final : public link::Linkable, public link::Labelled {
 public:
  FocusLink(LinkablePtr linkable, bool focus) : Linkable_(std::move(linkable)), LinkFocus(focus) {}

  AnnotationsResult Annotations() const override { return Linkable_->Annotations(); }
  base::Result<LinkablePtr> DistilLink(const base::Context& ctx, const link::ParameterFunc& reader) override {
    return Linkable_->DistilLink(ctx, reader);
  }
  std::string LinkOrigin() const override { return Linkable_->LinkOrigin(); }
  link::ParametersPtr LinkParameters() const override { return Linkable_->LinkParameters(); }
  std::string LinkPrefix() const override { return Linkable_->LinkPrefix(); }
  void SetLink(std::string origin, std::string prefix, const link::Parameters* params) override {
    Linkable_->SetLink(std::move(origin), std::move(prefix), params);
  }
  // The label of the linkable; the focus plays no part.
  base::Result<annotation::HTML> LinkLabel() const override { return link::Label(*Linkable_); }

  const LinkablePtr Linkable_;
  bool LinkFocus = false;
};

// The link hierarchy of a page: the root, then the distilled levels.
using FocusLinks = std::vector<std::shared_ptr<FocusLink>>;

// The read side of an HTML response.
class Presentable {
 public:
  virtual ~Presentable() = default;

  struct AnnotationsResult {
    annotation::AnnotatorPtr annotator;
    base::Error err;
  };
  virtual AnnotationsResult Annotations() = 0;
  // Offers the attachments in the order added; stops at the first stop or
  // error (the error is returned).
  virtual base::Error Attachments(const AttachmentVisitor& visit) = 0;
  // The called route's name, or none.
  virtual std::optional<std::string> Called() const = 0;
  virtual bool CalledWithoutError() const = 0;
  // The distilled value under the prefix, or none.
  virtual LinkablePtr Distil(std::string_view prefix) const = 0;
  // The distilled value when prefix is the deepest level, else none.
  virtual LinkablePtr DistilFocus(std::string_view prefix) const = 0;
  // The prefixes of the distillation in ascending byte order.
  virtual std::vector<std::string> Distilled() const = 0;
  virtual base::Error Error() const = 0;
  virtual FormPtr Form() const = 0;
  virtual FormResult FormFor(std::string_view route, const LinkableParametersList& linkables) = 0;
  virtual base::Result<FocusLinks> LinkHierachy() = 0;
  // The link to go to after a successful call; null when there is none.
  virtual base::Result<LinkablePtr> LinkNext() = 0;
  virtual Element Parameters() const = 0;
  virtual Element Response() const = 0;
};

// True when p answers a called route and no error.
bool CalledWithoutError(const Presentable& p);
// p's distilled value under prefix when prefix is the last of Distilled().
LinkablePtr DistilFocus(const Presentable& p, std::string_view prefix);

// One downloadable content of a response.
struct attachment {
  std::string name;
  std::shared_ptr<base::io::Reader> content;
  bool download = false;
  std::string mediaType;
};

class WebResponse : public Presentable, public link::LinkableParameters {
 public:
  WebResponse();
  ~WebResponse() override;
  WebResponse(const WebResponse&) = delete;
  WebResponse& operator=(const WebResponse&) = delete;

  // Writers.
  // Stores the outcome once: fails with "overwriting response %v" or
  // "overwriting error %v" when either is already stored. A result that is
  // a Nilable answering IsNil_ is stored as no result.
  base::Error SetResponse(Element result, base::Error err);
  // Adds err to the stored error (a cascade, the stored one first).
  void SetError(base::Error err);
  void SetCalled(std::string route) { called_ = std::move(route); }
  void SetParameters(Element parameters) { parameters_ = std::move(parameters); }
  // Stores the form once; err fails with "form error: %w", a second form
  // with "overwriting form %v".
  base::Error SetForm(FormPtr form, base::Error err);
  // Stores the annotator once; "overwriting annotator %v" after that.
  base::Error SetAnnotations(annotation::AnnotatorPtr annotator);
  void SetFormFor(FormForFunc formFor) { formFor_ = std::move(formFor); }
  base::Error SetAttachmentResponse(std::shared_ptr<base::io::Reader> content, base::Error err, std::string name,
                                    bool download, std::string mediaType);
  base::Error AppendAttachment(std::string name, std::shared_ptr<base::io::Reader> content, bool download,
                               std::string mediaType);
  base::Error SetLinkRoot(std::string route);
  base::Error SetLinkNext(std::string route);
  base::Error SetLinkExpand(std::string route);
  base::Error SetLinkCancel(std::string route);
  base::Error SetLinkOnto(LinkablePtr onto);
  base::Error SetLinkParameter(std::string name, std::string value);
  // name = value, "_unique" = value, "_range" = "-".
  base::Error SetLinkUniqueParameter(const std::string& name, const std::string& value);
  void ResetLinkParameters();
  // Resolves the request's link parameters against the stored result; the
  // distillation is replaced, also on failure (it is then empty).
  base::Error DistilResponse(const http::Request& r, const ParameterFunc& parameter);
  // Replaces the annotator without the once-only rule (refinement).
  void ReplaceAnnotator(annotation::AnnotatorPtr annotator) { annotator_ = std::move(annotator); }
  // The stored annotator without installing the null one.
  const annotation::AnnotatorPtr& StoredAnnotator() const { return annotator_; }

  // Presentable.
  AnnotationsResult Annotations() override;
  base::Error Attachments(const AttachmentVisitor& visit) override;
  std::optional<std::string> Called() const override;
  bool CalledWithoutError() const override;
  LinkablePtr Distil(std::string_view prefix) const override;
  LinkablePtr DistilFocus(std::string_view prefix) const override;
  std::vector<std::string> Distilled() const override;
  base::Error Error() const override { return err_; }
  FormPtr Form() const override { return form_; }
  FormResult FormFor(std::string_view route, const LinkableParametersList& linkables) override;
  base::Result<FocusLinks> LinkHierachy() override;
  base::Result<LinkablePtr> LinkNext() override;
  Element Parameters() const override { return parameters_; }
  Element Response() const override { return response_; }

  // The link parameters as a list of regular entries (a link parameter
  // source of its own).
  link::ParametersPtr LinkParameters() const override;
  const link::Values& LinkParameterValues() const { return linkParameters_; }
  const std::string& LinkRoot() const { return linkRoot_; }
  const std::string& LinkNextRoute() const { return linkNext_; }

 private:
  annotation::AnnotatorPtr annotator_;
  FormPtr form_;
  Element parameters_;
  std::string called_;
  Element response_;
  base::Error err_;
  std::map<std::string, LinkablePtr> distil_;
  std::string linkRoot_;
  std::string linkNext_;
  LinkablePtr linkOnto_;
  std::string linkExpand_;
  std::string linkCancel_;
  link::Values linkParameters_;
  std::vector<std::shared_ptr<attachment>> attachments_;
  FormForFunc formFor_;
};

// A response writer that keeps nothing: every Header() is a fresh map,
// Write answers 0 bytes, WriteHeader does nothing.
class impotentResponse final : public http::ResponseWriter {
 public:
  http::Header& Header() override;
  void WriteHeader(int) override {}
  base::Error Write(std::string_view) override { return {}; }

 private:
  http::Header header_;
};

// Redirects to p's next link when p's call succeeded: (handled, error).
struct Handled {
  bool handled = false;
  base::Error err;
};
Handled ServeRedirection(http::ResponseWriter& w, http::Request& r, Presentable* p, const HRefFunc& href);

}  // namespace common::specification::runtime::web
