// The generated authenticator API: enumerations, the views a call is handed,
// the frame of a call and the sentry wrapper.
#include <gtest/gtest.h>

#include <type_traits>

#include "authentication/specification/api.h"
#include "authentication/specification/enumerations.h"
#include "authentication/specification/fakes_testing.h"
#include "authentication/specification/inmemory/records.h"
#include "authentication/specification/views.h"
#include "authentication/specification/wire.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/debug_log_testing.h"

namespace authentication::specification {
namespace {

using testing::Area;
using testing::TracedList;
namespace rt = ::common::specification::runtime;

// Matching is exact and case-sensitive: "pam" is rejected while "PAM" gets code 1. Codes follow
// the order of AllStrings starting at 1, which leaves 0 for a value that was never set.
TEST(EnumerationsTest, TextsAreExactAndInCodeOrder) {
  AuthenticationMethods m;
  base::Error err = m.SetString("pam");
  EXPECT_EQ(err.Message(), "unknown enumeration: *specification.AuthenticationMethods / \"pam\"");
  // A failed SetString leaves the value as it was, here still unset.
  EXPECT_EQ(m.code, 0);
  ASSERT_FALSE(m.SetString("PAM"));
  EXPECT_EQ(m, AuthenticationMethods::kPAM);
  EXPECT_EQ(m.code, 1);
  ASSERT_FALSE(m.SetString("local peer"));
  EXPECT_EQ(m.code, 3);
  ASSERT_FALSE(m.UnmarshalText("certificate"));
  EXPECT_EQ(m.code, 2);

  // There are five message types, so code 6 has no text. Such a value can still be constructed,
  // and the checks below fix what it prints.
  AuthenticationMessageType beyond(6);
  {
    ::specification::DebugLog log;
    // An unknown code gives empty text and a log record rather than a failure. The capture lives
    // only in this block, so the record has to be read before it closes.
    EXPECT_EQ(beyond.String(), "");
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "unimplemented enum");
    ASSERT_EQ(records[0].attrs.size(), 2u);
    EXPECT_EQ(records[0].attrs[1].value.str(), "AuthenticationMessageType");
  }
  // Marshalling an unknown code succeeds with empty text too; value() relies on there being no
  // error.
  EXPECT_EQ(beyond.MarshalText().value(), "");
  EXPECT_EQ(AuthenticationMessageType().AllStrings(),
            (std::vector<std::string>{"prompt", "info", "error", "denied", "success"}));
  EXPECT_EQ(AuthenticationMethods().AllStrings(), (std::vector<std::string>{"PAM", "certificate", "local peer"}));
}

// A read-only call is handed views through which nothing changes.
template <class V>
constexpr bool mutates = requires(const V& v) { v.Reset(); } || requires(const V& v) { v.Deauthenticate(); } ||
                         requires(const V& v) { v.Authenticate(std::string()); } ||
                         requires(const V& v) { v.Exchange(nullptr); } || requires(const V& v) { v.Converse(nullptr); };

TEST(FrameTest, NoMutatingOperationIsReachableFromAReadOnlyView) {
  using ReadOnly = decltype(std::declval<ScopedImpotentAPI>().Authenticator);
  // The type is taken from an unevaluated expression, so no API object is built and the whole test
  // is settled at compile time.
  EXPECT_TRUE((std::is_same_v<ReadOnly, ScopedImpotentAuthenticatorAPI>));
  // One reachable mutating call is enough to make the probe true, so false here means that none of
  // the five compiles on the read-only view.
  EXPECT_FALSE(mutates<ReadOnly>);
  // The counterpart that keeps the check above meaningful: a probe that matched nothing would be
  // false for both views.
  EXPECT_TRUE(mutates<ScopedAuthenticatorAPI>);
  // The mutating view offers the read-only operations too.
  EXPECT_TRUE((std::is_base_of_v<ScopedImpotentAuthenticatorAPI, ScopedAuthenticatorAPI>));
}

TEST(FrameTest, AFailingCallStillClosesItsListsInOrderBeforeItsContextEnds) {
  Area area;
  std::vector<std::string> trace;
  auto first = std::make_shared<TracedList>(std::vector<rt::Element>{}, &trace, "methods");
  auto second = std::make_shared<TracedList>(std::vector<rt::Element>{}, &trace, "messages");
  // The lists get a pointer to this variable before it holds the call's context. The body assigns
  // it at the start, so by the time the lists are closed they can look at the context of the
  // running call.
  base::Context inner;
  first->ctx = second->ctx = &inner;
  area.impl->methods = first;
  area.impl->messages = second;
  const base::Error boom = base::New("boom");
  base::Error err = area.api->Apply(base::Background(), nullptr, nullptr, [&](const base::Context& ctx, ScopedAPI& s) {
    inner = ctx;
    // Neither list is closed by the body, so the closes in the trace can only come from the frame,
    // and they follow the order in which the lists were obtained.
    EXPECT_TRUE(s.Authenticator.Methods().list);
    EXPECT_TRUE(s.Authenticator.Exchange(nullptr).list);
    return boom;
  });
  // The error of the body comes back as it is, neither wrapped nor replaced by the closing of the
  // lists.
  EXPECT_EQ(err, boom);
  EXPECT_EQ(trace, (std::vector<std::string>{"close methods", "close messages"}));
  // After Apply returns, the context it handed out has ended, so nothing may keep using it past
  // the call.
  EXPECT_TRUE(inner.Err());
}

TEST(FrameTest, ExchangeWithoutRepliesReachesTheImplementationWithNone) {
  Area area;
  ASSERT_FALSE(area.api->Apply(base::Background(), nullptr, nullptr, [&](const base::Context&, ScopedAPI& s) {
    rt::frame::ListResult got = s.Authenticator.Exchange(nullptr);
    EXPECT_FALSE(got.list);  // the implementation handed back no list
    return got.err;
  }));
  // A null replies argument is valid: it passes expansion and validation, the sentry is still
  // asked, and the implementation receives null rather than an empty list.
  EXPECT_EQ(area.impl->calls, (std::vector<std::string>{"Exchange"}));
  EXPECT_EQ(area.impl->given, nullptr);
  EXPECT_EQ(area.sentry->asked, (std::vector<std::string>{"authenticator.exchange"}));
}

// Elements are checked one by one as they are read. The call itself succeeds and the good message
// in front is delivered; only the read that meets the integer fails.
TEST(FrameTest, AnElementThatIsNoMessageFailsAtItsTurn) {
  Area area;
  auto message = std::make_shared<inmemory::AuthenticationMessage>();
  message->PrivateMessage = "Password:";
  area.impl->messages = std::make_shared<TracedList>(
      std::vector<rt::Element>{rt::Element(std::shared_ptr<AuthenticationMessage>(message)), rt::Element(int64_t{42})},
      nullptr, "messages");
  // Views are linked as they are read, which asks the scope's annotator.
  ASSERT_FALSE(area.api->Apply(base::Background(), rt::annotation::MissingAnnotator(), nullptr, [&](const base::Context&, ScopedAPI& s) {
    rt::frame::ListResult got = s.Authenticator.Exchange(nullptr);
    EXPECT_FALSE(got.err);
    // The list carries the route name of the operation that produced it.
    EXPECT_EQ(got.list->LinkOrigin(), "authenticator.exchange");
    rt::Element first = got.list->Next().value();
    auto view = first.Cast<ScopedAuthenticationMessage>();
    EXPECT_TRUE(view && view->Message().value == "Password:");
    auto second = got.list->Next();
    EXPECT_FALSE(second.has_value());
    // EXPECT_FALSE records a failure but goes on, and reading error() from a result that holds a
    // value would be invalid. ASSERT cannot replace this, as it returns void and the lambda
    // returns an error.
    if (second) return base::Error();
    // The wrong type comes from the implementation, not from the client's request, and is reported
    // as 501 with the type that was found.
    EXPECT_EQ(rt::HTTPStatusCode(second.error()), 501);
    EXPECT_EQ(second.error().Message(), "must implement AuthenticationMessage: int64");
    return base::Error();
  }));
}

// A replies list whose defaults cannot be expanded.
class Unexpandable final : public rt::IteratorCloser, public rt::ExpandableDefaults {
 public:
  // Exists to satisfy the interface: the frame is expected to stop at ExpandDefaults_, before any
  // reply is read.
  base::Result<rt::Element> Next(const base::Context&) override { return rt::Element(); }
  base::Error Close() override { return {}; }
  base::Error ExpandDefaults_(const base::Context&) override { return base::New("no defaults today"); }
};

// Two calls run in one frame, the first with a good list and the second with one that fails to
// expand. The order of the steps is then read off the counters, which must show the first call
// alone.
TEST(FrameTest, ArgumentsAreExpandedAndValidatedBeforeTheSentry) {
  Area area;
  auto replies = rt::NewSliceIterator(std::vector<std::string>{"secret"}).value();
  base::Error expandErr;
  ASSERT_FALSE(area.api->Apply(base::Background(), nullptr, nullptr, [&](const base::Context&, ScopedAPI& s) {
    EXPECT_FALSE(s.Authenticator.Exchange(replies).err);
    // The failure is kept in an outer variable and the body returns success, so Apply itself does
    // not fail.
    expandErr = s.Authenticator.Exchange(std::make_shared<Unexpandable>()).err;
    return base::Error();
  }));
  EXPECT_EQ(area.impl->given_count, 1);
  EXPECT_EQ(expandErr.Message(), "no defaults today");
  EXPECT_EQ(area.impl->calls.size(), 1u);
  // One question for two calls: the argument that failed to expand never got as far as the sentry.
  EXPECT_EQ(area.sentry->asked.size(), 1u);

  // The validators walk without limits: any replies, any PAM messages.
  auto items = rt::NewSliceIterator(std::vector<std::shared_ptr<privatePamMessage>>{
                                        std::make_shared<privatePamMessage>(), std::make_shared<privatePamMessage>()})
                   .value();
  // The validators are called directly, outside a frame, and only borrow the iterator. A null
  // result means there is nothing to report, and a null list is accepted as well.
  EXPECT_EQ(ValidateAPIAuthenticatorConverse(base::Background(), items.get()).value(), nullptr);
  EXPECT_EQ(ValidateAPIAuthenticatorExchange(base::Background(), nullptr).value(), nullptr);
}

TEST(FrameTest, ARefusedOperationNeverReachesTheImplementation) {
  Area area;
  // The fake refuses by route name, so this must match the name the wrapper asks for, or the call
  // would go through.
  area.sentry->refuse = "authenticator.reset";
  area.sentry->refusal = rt::NewHTTPError(403, base::New("authorisation required"));
  base::Error err = area.api->Apply(base::Background(), nullptr, nullptr,
                                    [&](const base::Context&, ScopedAPI& s) { return s.Authenticator.Reset(); });
  // The very refusal of the sentry is returned, so its 403 status reaches the caller unchanged.
  EXPECT_EQ(err, area.sentry->refusal);
  EXPECT_TRUE(area.impl->calls.empty());
  EXPECT_EQ(area.impl->String(), "Authenticator");
  // The wrapper gives the same name as the implementation it stands in front of.
  EXPECT_EQ(area.api->authenticator->String(), "Authenticator");
}

// An annotator that knows no key.
class Forgetful final : public rt::annotation::Annotator {
 public:
  GetResult Get(std::string_view signature) const override {
    // Get is const in the interface, so the record of the keys asked for has to be mutable.
    asked.emplace_back(signature);
    return {nullptr, base::New("no such key")};
  }
  TagResult Tag(std::string_view) const override { return {}; }
  mutable std::vector<std::string> asked;
};

TEST(FrameTest, AnnotationsComeFromTheScope) {
  Area area;
  std::vector<std::string> lines;
  auto logger = rt::NewLineLogger([&](std::string_view l) { lines.emplace_back(l); });
  // Without an annotator the call still succeeds; only asking for annotations reports an error,
  // and that goes to the caller and not to the log.
  ASSERT_FALSE(area.api->ApplyImpotently(base::Background(), nullptr, logger,
                                         [&](const base::Context&, ScopedImpotentAPI& s) {
                                           EXPECT_EQ(s.Authenticator.Annotations().err,
                                                     rt::ErrScopeMissingAnnotations);
                                           return base::Error();
                                         }));
  ASSERT_FALSE(area.api->ApplyImpotently(base::Background(), rt::annotation::MissingAnnotator(), logger,
                                         [&](const base::Context&, ScopedImpotentAPI& s) {
                                           auto got = s.Authenticator.Annotations();
                                           EXPECT_FALSE(got.err);
                                           return base::Error();
                                         }));
  // Covers both calls above; the same logger is used again below, where exactly one line is
  // expected.
  EXPECT_TRUE(lines.empty());

  // A list whose key the annotator lacks keeps the scope's annotator; the
  // miss is logged with the asking view.
  auto forgetful = std::make_shared<Forgetful>();
  area.impl->methods = rt::NewSliceIterator(std::vector<AuthenticationMethods>{}).value();
  ASSERT_FALSE(area.api->ApplyImpotently(base::Background(), forgetful, logger,
                                         [&](const base::Context&, ScopedImpotentAPI& s) {
                                           // The failed lookup does not cost the caller the list.
                                           EXPECT_TRUE(s.Authenticator.Methods().list);
                                           return base::Error();
                                         }));
  // The key is the route name "authenticator.methods" without its dot, and it is asked for once.
  EXPECT_EQ(forgetful->asked, (std::vector<std::string>{"authenticatormethods"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"*specification.ScopedImpotentAuthenticatorAPI: no such key"}));
}

}  // namespace
}  // namespace authentication::specification
