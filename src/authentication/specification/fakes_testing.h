// A sentry and an authenticator that record what they are asked, for the
// tests of the generated authenticator area.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "authentication/specification/api.h"
#include "authentication/specification/web.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/iterator.h"

namespace authentication::specification::testing {

namespace rt = ::common::specification::runtime;

// Stands in for the real sentry: it refuses one chosen name and lets all others pass. Enforce is
// const in the interface, so the record it keeps has to be mutable.
class FakeSentry final : public rt::Sentry {
 public:
  // The names are noted before they are checked, so a refused call shows up in asked as well.
  base::Error Enforce(const base::Context&, const std::vector<std::string>& names) const override {
    asked.insert(asked.end(), names.begin(), names.end());
    for (const std::string& n : names) {
      if (n == refuse) return refusal;
    }
    return {};
  }
  std::string refuse;  // the route refused with refusal
  base::Error refusal;
  mutable std::vector<std::string> asked;
};

// A collection of any elements that notes when it is closed (and whether
// the call's context was still live then).
class TracedList final : public rt::IteratorCloser {
 public:
  // The trace is borrowed, not owned: it must outlive the list, and null turns the notes off.
  TracedList(std::vector<rt::Element> items, std::vector<std::string>* trace, std::string name)
      : items_(std::move(items)), trace_(trace), name_(std::move(name)) {}
  base::Result<rt::Element> Next(const base::Context&) override {
    // Past the last item each call answers an empty element and no error.
    if (next_ >= items_.size()) return rt::Element();
    return items_[next_++];
  }
  base::Error Close() override {
    // The context is read at the moment of closing. A list named "items" notes "close items", or
    // "close items after cancel" when ctx is set and already has an error.
    if (trace_) trace_->push_back("close " + name_ + (ctx && ctx->Err() ? " after cancel" : ""));
    return {};
  }
  const base::Context* ctx = nullptr;

 private:
  std::vector<rt::Element> items_;
  size_t next_ = 0;
  std::vector<std::string>* trace_;
  std::string name_;
};

// Each operation first notes its name in calls, then answers from the fields a test has filled in.
class FakeAuthenticator final : public AuthenticatorAPI {
 public:
  rt::frame::Outcome<bool> Authenticate(const base::Context&, const std::string& token) override {
    calls.push_back("Authenticate " + token);
    return requireExchange;
  }
  base::Error Converse(const base::Context& ctx, std::shared_ptr<rt::Iterator> items) override {
    calls.push_back("Converse");
    given = items;
    // Counting reads the items through the iterator itself, so a test should look at given_count
    // and not read given again.
    if (items) given_count = static_cast<int>(rt::Slice<rt::Element>(ctx, items.get()).list.size());
    return converseErr;
  }
  base::Error Deauthenticate(const base::Context&) override {
    calls.push_back("Deauthenticate");
    return {};
  }
  rt::frame::Collected Exchange(const base::Context& ctx, std::shared_ptr<rt::Iterator> replies) override {
    calls.push_back("Exchange");
    given = replies;
    // Replies are read as strings, while Converse above takes elements of any type.
    if (replies) given_count = static_cast<int>(rt::Slice<std::string>(ctx, replies.get()).list.size());
    return {messages, exchangeErr};
  }
  rt::frame::Collected Methods(const base::Context&) override {
    calls.push_back("Methods");
    return {methods, {}};
  }
  base::Error Reset(const base::Context&) override {
    calls.push_back("Reset");
    return {};
  }
  std::string String() const override { return "Authenticator"; }

  std::vector<std::string> calls;
  rt::frame::Outcome<bool> requireExchange;
  std::shared_ptr<rt::Iterator> messages;
  base::Error exchangeErr;
  base::Error converseErr;
  std::shared_ptr<rt::Iterator> methods;
  std::shared_ptr<rt::Iterator> given;
  // Stays -1 until an iterator is handed over, which tells a list that was not given from an empty
  // one (0).
  int given_count = -1;
};

// Members are initialised in the order they are declared: api needs sentry and impl, and table
// needs api. The fakes stay reachable here, so a test can set answers before a call and read the
// records after it.
struct Area {
  std::shared_ptr<FakeSentry> sentry = std::make_shared<FakeSentry>();
  std::shared_ptr<FakeAuthenticator> impl = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<API> api = NewAPIWithSentry(sentry, impl).value();
  std::shared_ptr<WebInterface> table = NewWebInterface(rt::annotation::MissingAnnotator(), api);
};

}  // namespace authentication::specification::testing
