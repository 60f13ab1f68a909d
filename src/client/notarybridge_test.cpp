/*
 * Runs a real bridge between a listener set, a certificate keeper and a notary, and watches the
 * result through the notary's replies and the captured log lines. The one test follows the
 * bridge's life in order: construction, first push, a socket opening, an unknown notification,
 * shutdown. Each stage depends on the state the one before it left.
 */
#include "client/notarybridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/x509/x509.h"
#include "internal/log_testing.h"

namespace client {
namespace {

// The notary as a local client sees it: anchor and URLs.
authentication::notary::SignatureReply Ask(authentication::notary::Notary& notary) {
  return notary.Notarise(base::Background(), {}, nullptr);
}

TEST(NotaryBridge, FollowsTheLoopbackSetAndTheCertificateUntilShutdown) {
  network::servers::SetStopTimeout(500 * base::Millisecond);
  base::Context ctx = base::Background();
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  internal::testing::Lines lines;
  char tmpl[] = "/tmp/qk-bridge.XXXXXX";
  // mkdtemp writes the chosen name into its argument, hence a writable array and not a string
  // literal.
  std::string dir = ::mkdtemp(tmpl);
  auto keeper = certificate::New(ctx, bc, lines.Logger());
  auto local = network::servers::New(bc, *keeper, "test-run1", lines.Logger());
  auto notary = authentication::notary::New(ctx, dir + "/notary", lines.Logger()).value();

  auto bridge = newNotaryBridge(ctx, bc, *notary, local.get(), keeper.get(), lines.Logger());
  EXPECT_TRUE(Ask(*notary).Anchor.empty()) << "construction pushed a certificate";

  // The first push: no sockets yet, and the keeper's certificate.
  ASSERT_FALSE(bridge->Update(ctx));
  auto reply = Ask(*notary);
  EXPECT_TRUE(reply.URL.empty());
  auto cert = keeper->SelfSignedCertificate(ctx).value();
  auto anchor = base::x509::DecodePEM(reply.Anchor);
  ASSERT_TRUE(anchor);
  // The anchor arrives as PEM, so its decoded bytes are compared with the first certificate of the
  // keeper's chain.
  EXPECT_EQ(anchor->Data, cert->Certificate.front());
  EXPECT_EQ(lines.With("update notary urls").size(), 1u);

  // Opening the loopback socket hands over its one URL.
  base::Error set = local->SetNetwork(ctx, "test-run1.tcp", specification::ProtocolFamily::kIPv6,
                                     std::string("localhost"), std::nullopt, std::nullopt, nullptr, {}, {});
  ASSERT_FALSE(set) << set.Message();
  // Asked straight after SetNetwork with no waiting, so the test also requires that the
  // notification has been handled by the time that call returns.
  reply = Ask(*notary);
  ASSERT_EQ(reply.URL.size(), 1u);
  EXPECT_TRUE(reply.URL[0].starts_with("https://[::1]:")) << reply.URL[0];

  // Calls the observer directly with a name it isn't registered for, to reach the final branch.
  base::Error err = bridge->BroadcasterDidNotify(ctx, bc, local->Self(), "api.servers.other", {});
  EXPECT_EQ(err.Message(), "unexpected notification");

  // After shutdown, removing the sockets reaches nobody.
  bridge->shutdown();
  // Counted before RemoveAll, so that the comparison below shows no further push was logged.
  size_t updates = lines.With("update notary urls").size();
  ASSERT_FALSE(local->RemoveAll(ctx));
  // The one URL stays although its socket is gone: shutdown stops updates but doesn't clear what
  // the notary already holds.
  EXPECT_EQ(Ask(*notary).URL.size(), 1u);
  EXPECT_EQ(lines.With("update notary urls").size(), updates);

  // The bridge refers to the notary without owning it, so it is destroyed first.
  bridge.reset();
  ASSERT_FALSE(notary->Shutdown());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace client
