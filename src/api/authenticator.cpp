#include "api/authenticator.h"

#include <utility>
#include <vector>

#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"

namespace api {

namespace rt = ::common::specification::runtime;

namespace {

template <class T>
rt::frame::Collected listOf(std::vector<T> list) {
  auto it = rt::NewSliceIterator(std::move(list));
  if (!it) return {nullptr, it.error()};
  return {*it, {}};
}

}  // namespace

rt::frame::Collected Authenticator::Methods(const base::Context& ctx) {
  auto methods = auth_->Methods(ctx);
  if (!methods) return {nullptr, methods.error()};
  return listOf(std::move(*methods));
}

rt::frame::Outcome<bool> Authenticator::Authenticate(const base::Context& ctx, const std::string& token) {
  authentication::AuthenticationMethods method;
  if (base::Error err = method.SetString(token)) return {std::nullopt, err};
  auto required = auth_->Authenticate(ctx, method);
  if (!required) return {std::nullopt, required.error()};
  return {*required, {}};
}

rt::frame::Collected Authenticator::Exchange(const base::Context& ctx, std::shared_ptr<rt::Iterator> replies) {
  auto collected = rt::Slice<std::string>(ctx, replies.get());
  if (collected.err) return {nullptr, collected.err};
  auto messages = auth_->Exchange(ctx, collected.list);
  if (!messages) return {nullptr, messages.error()};
  // The area encodes messages through their interface.
  std::vector<std::shared_ptr<authentication::specification::AuthenticationMessage>> out(messages->begin(),
                                                                                         messages->end());
  return listOf(std::move(out));
}

base::Error Authenticator::Converse(const base::Context& ctx, std::shared_ptr<rt::Iterator> items) {
  if (base::Error err = rt::Slice<rt::Element>(ctx, items.get()).err) return err;
  return auth_->Converse(ctx);
}

base::Error Authenticator::Deauthenticate(const base::Context& ctx) { return auth_->Deauthenticate(ctx); }

base::Error Authenticator::Reset(const base::Context& ctx) { return auth_->Reset(ctx); }

}  // namespace api
