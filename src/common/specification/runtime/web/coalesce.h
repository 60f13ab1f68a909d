// Route coalescing: an action route posted to the page of the view it
// changes.
//
// After CoalesceRoutes, a view route that actions name in their Affects
// field also answers "POST". A form posted to the view with the field
// "+request" naming one of those actions runs the action's HTML handler
// first and then renders the view in the same response, with the action's
// form, call, result, error, next link and attachments. Path parameters of
// the action can be posted as "_" followed by their name ("_id").
//
//   if (auto err = CoalesceRoutes(table)) return err;   // once, before mounting
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/route.h"
#include "common/specification/runtime/web/router.h"

namespace common::specification::runtime::web {

// "can not coalesce non-impotent routes: " and the names joined with ", ".
class errRequireImpotentRoutes final : public base::ErrorImpl {
 public:
  explicit errRequireImpotentRoutes(std::vector<std::string> invalid) : invalid(std::move(invalid)) {}
  std::string Message() const override;
  const std::vector<std::string> invalid;
};

// "missing route: " and the name.
class errMissingRoute final : public base::ErrorImpl {
 public:
  explicit errMissingRoute(std::string name) : name(std::move(name)) {}
  std::string Message() const override { return "missing route: " + name; }
  const std::string name;
};

// Makes every route that an action affects answer "POST" and run the
// posted action before its own page. Fails, changing nothing, when an
// affected route is missing or does not answer "GET".
base::Error CoalesceRoutes(ReplaceableRoutes& routes);

// What the affecting route's handler presented, kept once its handler has
// returned: its call, outcome, form, next link and attachments.
class affectingSnapshot;

// The presentable of one coalesced request: the affected route's response,
// combined with the affecting route's.
class coalescePresent final : public Presentable {
 public:
  coalescePresent(std::string route, PresentFunc original);
  ~coalescePresent() override;

  // The present function for the affecting route's handler: records its
  // response, writes nothing.
  PresentFunc affecting();
  // The present function for the affected route's handler: presents the
  // combination through the original present function.
  PresentFunc present();
  bool HasAffectedState() const { return affected_ != nullptr; }

  AnnotationsResult Annotations() override;
  base::Error Attachments(const AttachmentVisitor& visit) override;
  std::optional<std::string> Called() const override;
  bool CalledWithoutError() const override;
  LinkablePtr Distil(std::string_view prefix) const override;
  LinkablePtr DistilFocus(std::string_view prefix) const override;
  std::vector<std::string> Distilled() const override;
  base::Error Error() const override;
  FormPtr Form() const override;
  FormResult FormFor(std::string_view route, const LinkableParametersList& linkables) override;
  base::Result<FocusLinks> LinkHierachy() override;
  base::Result<LinkablePtr> LinkNext() override;
  Element Parameters() const override;
  Element Response() const override;

 private:
  Presentable* presentable_ = nullptr;  // the affected route's response, while it is presented
  std::string route_;
  PresentFunc original_;
  std::shared_ptr<affectingSnapshot> affected_;
};

std::unique_ptr<coalescePresent> coalescePresentation(std::string route, PresentFunc original);

}  // namespace common::specification::runtime::web
