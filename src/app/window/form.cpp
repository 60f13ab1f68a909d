#include "app/window/form.h"

#include <mutex>

namespace app::window {

KIVOQKAForm::KIVOQKAForm(QObject* sender, const local::Dictionary* form, std::optional<local::Array> additionalInputs,
                         std::optional<std::string> identifier, std::string relativePath)
    : sender_(sender),
      additionalInputs_(std::move(additionalInputs)),
      identifier_(std::move(identifier)),
      relativePath_(std::move(relativePath)) {
  if (form != nullptr) form_ = *form;
  if (!identifier_) identifier_ = local::KIVOQKLEncoding::stringFromDictionary(form, "id", std::nullopt);
}

KIVOQKAForm::KIVOQKAForm(QObject* sender, const local::Dictionary* form)
    : KIVOQKAForm(sender, form, std::nullopt, std::nullopt, "") {}

std::shared_ptr<KIVOQKAForm> KIVOQKAForm::withAction(QObject* sender, const std::string& action) {
  const local::Dictionary form{{"action", base::reflect::Any(action)}};
  return std::make_shared<KIVOQKAForm>(sender, &form);
}

std::shared_ptr<KIVOQKAForm> KIVOQKAForm::clone() const {
  return std::shared_ptr<KIVOQKAForm>(new KIVOQKAForm(*this));
}

std::shared_ptr<KIVOQKAForm> KIVOQKAForm::copyWithAdditionalInputs(std::optional<local::Array> inputs) const {
  std::shared_ptr<KIVOQKAForm> copy = clone();
  copy->additionalInputs_ = std::move(inputs);
  return copy;
}

void sendFormAndWait(KIVOQKAFormSender& sender, std::shared_ptr<KIVOQKAForm> form,
                     const KIVOQKAFormSender::Completion& completion) {
  struct Answer {
    local::Semaphore done;
    std::mutex mu;
    std::optional<std::string> data;
    std::shared_ptr<const local::URLResponse> response;
    base::Error error;
  };
  auto answer = std::make_shared<Answer>();
  sender.sendForm(std::move(form), [answer](std::optional<std::string> data,
                                            std::shared_ptr<const local::URLResponse> response, base::Error error) {
    {
      std::lock_guard lock(answer->mu);
      answer->data = std::move(data);
      answer->response = std::move(response);
      answer->error = error;
    }
    answer->done.signal();
  });
  if (base::Error timedOut = local::KIVOQKLEncoding::waitForSemaphore(answer->done, "form send")) {
    if (completion) completion(std::nullopt, nullptr, timedOut);
    return;
  }
  std::unique_lock lock(answer->mu);
  auto data = std::move(answer->data);
  auto response = std::move(answer->response);
  base::Error error = answer->error;
  lock.unlock();
  if (completion) completion(std::move(data), std::move(response), error);
}

}  // namespace app::window
