#include "api/authenticator.h"

#include <gtest/gtest.h>

#include "authentication/authentication_testing.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"

namespace api {
namespace {

namespace rt = ::common::specification::runtime;
using authentication::AuthenticationMethods;

const base::Error errBroken = base::New("broken");

// A collection that fails on its first read.
class Broken final : public rt::Iterator {
 public:
  base::Result<rt::Element> Next(const base::Context&) override { return std::unexpected(errBroken); }
};

class AuthenticatorFacadeTest : public ::testing::Test, public authentication::testing::Services {
 protected:
  authentication::testing::Session session{ctx, std::make_shared<authentication::testing::FakeConn>("tcp", "127.0.0.1:1"),
                                           {}};
  Authenticator facade{auth};
};

TEST_F(AuthenticatorFacadeTest, ReadsRequestsIntoTheAuthenticatorsTypes) {
  EXPECT_EQ(facade.String(), "Authenticator");

  rt::frame::Collected methods = facade.Methods(session.ctx);
  ASSERT_FALSE(methods.err);
  auto listed = rt::Slice<AuthenticationMethods>(session.ctx, methods.collection.get());
  EXPECT_EQ(listed.list, std::vector<AuthenticationMethods>{AuthenticationMethods::kPAM});

  // A token that names no method never reaches the authenticator.
  rt::frame::Outcome<bool> unknown = facade.Authenticate(session.ctx, "password");
  EXPECT_TRUE(unknown.err);
  EXPECT_FALSE(session.md->Value(authentication::kMetadataMethod));
  rt::frame::Outcome<bool> pam = facade.Authenticate(session.ctx, "PAM");
  ASSERT_FALSE(pam.err) << pam.err.Message();
  EXPECT_EQ(pam.value, std::optional(true));

  // The replies are collected before the authenticator sees them.
  auto replies = std::make_shared<rt::StringsIterator>(std::vector<std::string>{"alice"});
  EXPECT_EQ(facade.Exchange(session.ctx, replies).err.Message(), "unexpected replies");
  EXPECT_TRUE(base::Is(facade.Exchange(session.ctx, std::make_shared<Broken>()).err, errBroken));

  // Converse reads its items, then refuses whatever they were.
  EXPECT_EQ(facade.Converse(session.ctx, std::make_shared<rt::StringsIterator>()).Message(), "invalid request");
  EXPECT_TRUE(base::Is(facade.Converse(session.ctx, std::make_shared<Broken>()), errBroken));

  EXPECT_EQ(facade.Deauthenticate(session.ctx).Message(), "not authenticated");
  EXPECT_EQ(facade.Reset(session.ctx).Message(), "authentication required");
}

}  // namespace
}  // namespace api
