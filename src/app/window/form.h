// One user action on its way to the daemon (KIVOQKAForm): the form a view
// carried, the inputs the application adds, who sends it, an identifier the
// sender can switch on and the path of the view it belongs to; and the
// protocol of whatever sends forms (KIVOQKAFormSender).
//
//   auto form = std::make_shared<app::window::KIVOQKAForm>(this, menuForm);
//   sender.sendForm(form->copyWithAdditionalInputs(inputs));
#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "local/encoding.h"

namespace app::window {

class KIVOQKAForm {
 public:
  // initWithSender:form:additionalInputs:identifier:relativePath:  without
  // an identifier, the form's "id" (none when absent).
  KIVOQKAForm(QObject* sender, const local::Dictionary* form, std::optional<local::Array> additionalInputs,
              std::optional<std::string> identifier, std::string relativePath);
  // initWithSender:form:  no inputs, no identifier given, the empty path.
  KIVOQKAForm(QObject* sender, const local::Dictionary* form);
  // initWithSender:action:  the form {"action": action}.
  static std::shared_ptr<KIVOQKAForm> withAction(QObject* sender, const std::string& action);
  virtual ~KIVOQKAForm() = default;

  // Who sends it (null once gone).
  QObject* sender() const { return sender_.data(); }
  const local::Dictionary* form() const { return form_ ? &*form_ : nullptr; }
  const local::Array* additionalInputs() const { return additionalInputs_ ? &*additionalInputs_ : nullptr; }
  const std::optional<std::string>& identifier() const { return identifier_; }
  const std::string& relativePath() const { return relativePath_; }
  void setRelativePath(std::string path) { relativePath_ = std::move(path); }

  // copyWithAdditionalInputs:  a form of the same class with the same
  // sender, form, identifier and path, and inputs in place of the old ones.
  std::shared_ptr<KIVOQKAForm> copyWithAdditionalInputs(std::optional<local::Array> inputs) const;

 protected:
  KIVOQKAForm(const KIVOQKAForm&) = default;
  // A copy of this form as its own class.
  virtual std::shared_ptr<KIVOQKAForm> clone() const;

 private:
  QPointer<QObject> sender_;
  std::optional<local::Dictionary> form_;
  std::optional<local::Array> additionalInputs_;
  std::optional<std::string> identifier_;
  std::string relativePath_;
};

class KIVOQKAFormSender {
 public:
  // The answer's body, its head and the error, as the session gives them.
  using Completion = local::KIVOQKLEncoding::FormCompletion;
  virtual ~KIVOQKAFormSender() = default;
  // sendForm:
  virtual void sendForm(std::shared_ptr<KIVOQKAForm> form) = 0;
  // sendForm:completionHandler:  completion may come on any thread.
  virtual void sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) = 0;
};

// sendFormAndWait: sends the form and waits for its completion with the
// main loop turning (KIVOQKLEncoding::waitForSemaphore, reason "form
// send"); then calls completion once, on this thread, with what the
// sender's completion gave, or with the wait's error.
void sendFormAndWait(KIVOQKAFormSender& sender, std::shared_ptr<KIVOQKAForm> form,
                     const KIVOQKAFormSender::Completion& completion);

}  // namespace app::window
