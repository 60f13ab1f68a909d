/*
 * Checks the tie between a package's signing certificate and the pins published for it in DNS TXT
 * records. The parsing and comparing tests feed record texts straight in and need no network,
 * while the later ones go through a lookup function, which is a counting stub, a local DNS server
 * or a socket that stays mute. All but the parsing test use two generated chains, P and Q, the
 * signer under test and a foreign one.
 */
#include "softwareupdate/swsig/swsig.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/exec/exec.h"
#include "common/apple/pkg/pkg_testing.h"
#include "softwareupdate/swsig/dns_testing.h"

namespace softwareupdate::swsig {
namespace {

using Chain = std::vector<base::x509::Certificate>;

// Two signers, made once: keys take a while.
const Chain& ChainP() {
  // Lives until the program ends, so the references and the &ChainP() pointers that tests take
  // stay valid.
  static const Chain c = common::apple::pkg::testing::MakeChain(false).certificates;
  return c;
}
const Chain& ChainQ() {
  // A second call, so that Q's signer has a pin of its own; the first test checks that the two
  // differ.
  static const Chain c = common::apple::pkg::testing::MakeChain(false).certificates;
  return c;
}
std::string PinOf(const Chain& c) { return pin(c.front()).value(); }

// A failed run fails the test but still returns, with empty text, so the caller goes on and its
// own comparisons then fail as well.
std::string RunTool(const std::string& program, std::vector<std::string> args, std::string input) {
  auto cmd = base::exec::Command(program, std::move(args));
  cmd.Stdin = std::move(input);
  auto out = cmd.Output();
  EXPECT_TRUE(out) << program;
  return out ? *out : "";
}

TEST(SwsigTest, PinIsTheDigestOfThePublicKeyInfo) {
  const auto& cert = ChainP().front();
  // The expected pin is worked out apart from pin(): certificate to PEM, PEM to public key, public
  // key to DER, DER to SHA-256.
  std::string pem = base::x509::EncodePEM("CERTIFICATE", cert.Raw());
  std::string pub = RunTool("/usr/bin/openssl", {"x509", "-pubkey", "-noout"}, pem);
  std::string der = RunTool("/usr/bin/openssl", {"pkey", "-pubin", "-outform", "DER"}, pub);
  // Without -binary, dgst prints hex text, and the Base64 below would encode that instead of the
  // 32 raw bytes.
  std::string digest = RunTool("/usr/bin/openssl", {"dgst", "-sha256", "-binary"}, der);
  std::string want = "h1:" + base::Base64Encode(digest);
  EXPECT_EQ(PinOf(ChainP()), want);
  // 32 bytes make 11 Base64 groups of 4 characters, 44 in all, and "h1:" adds 3. The last group
  // holds only 2 bytes, hence the single "=" at the end.
  EXPECT_EQ(want.size(), 47u);
  EXPECT_EQ(want.back(), '=');
  EXPECT_NE(PinOf(ChainQ()), want);
}

TEST(SwsigTest, ParsesRecords) {
  struct Case {
    std::vector<std::string> records;
    std::vector<std::string> want;
  };
  // The version must come first, and names and version match in exact case; spaces around them do
  // not matter and unknown fields are skipped. An empty "l=" drops the pins before it, so "l=Q;
  // l=; l=P" leaves P. A field without "=" ends the reading but keeps what came before, whereas an
  // empty field with more after it leaves nothing. A record that does not parse does not spoil its
  // neighbours.
  const Case cases[] = {
      {{"v=SWSIG1; l=P"}, {"P"}},
      {{" v = SWSIG1 ; l = P ; "}, {"P"}},
      {{"v=SWSIG1;x=1;l=P"}, {"P"}},
      {{"v=SWSIG1; l=h1:abc="}, {"h1:abc="}},  // the value keeps its "="
      {{"v=SWSIG1"}, {}},
      {{"V=SWSIG1; l=P"}, {}},
      {{"v=swsig1; l=P"}, {}},
      {{"v=SWSIG2; l=P"}, {}},
      {{"l=P; v=SWSIG1"}, {}},
      {{"v=SWSIG1; L=P"}, {}},
      {{"v=SWSIG1; ; l=P"}, {}},
      {{"v=SWSIG1; l=P; ; l=Q"}, {}},
      {{"v=SWSIG1; l=P; junk; l=Q"}, {"P"}},
      {{"v=SWSIG1; l=Q; l=; l=P"}, {"P"}},
      {{"v=SWSIG1; l=P; l="}, {}},
      {{"v=SWSIG1; l=P; l=P"}, {"P", "P"}},
      {{"v=SWSIG1; l=P", "junk", "v=SWSIG1; l=Q"}, {"P", "Q"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTXTRecords(c.records), c.want) << ::testing::PrintToString(c.records);
  }
}

TEST(SwsigTest, VerifiesRecordsAgainstTheSigner) {
  const std::string p = PinOf(ChainP()), q = PinOf(ChainQ());
  std::string lower = p;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The chain's second certificate published, the signer not.
  const std::string second = pin(ChainP()[1]).value();
  struct Case {
    std::vector<std::string> records;
    bool want;
    // Empty when the check must give an answer, else the exact failure message. Pins that do not
    // match are an answer, false; records that yield no pin at all are an error.
    std::string err;
  };
  const Case cases[] = {
      {{"v=SWSIG1; l=" + p}, true, ""},
      {{"v=SWSIG1; l=" + q, "v=SWSIG1; l=" + p}, true, ""},
      {{"v=SWSIG1; l=" + q}, false, ""},
      {{"v=SWSIG1; l=" + lower}, false, ""},
      {{"v=SWSIG1; l=" + second}, false, ""},
      {{"v=SWSIG1"}, false, "missing dns records"},
      {{}, false, "missing dns records"},
  };
  for (const auto& c : cases) {
    auto got = VerifyRecords(c.records, ChainP());
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want) << ::testing::PrintToString(c.records);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
  // With usable records an empty chain is a plain false here; Verify treats it as an error, as the
  // next test shows.
  auto empty = VerifyRecords({"v=SWSIG1; l=" + p}, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
}

TEST(SwsigTest, EmptyChainLooksNothingUp) {
  int calls = 0;
  // An empty list would make VerifyRecords fail with "missing dns records", so the other message
  // and the zero count show that the chain is tested before the lookup.
  LookupTXTFunc lookup = [&](const base::Context&, std::string_view) -> base::Result<std::vector<std::string>> {
    ++calls;
    return std::vector<std::string>{};
  };
  auto got = Verify(base::Background(), lookup, "tarnwick.test", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "invalid certificate chain");
  EXPECT_EQ(calls, 0);
}

TEST(SwsigTest, LooksUpThroughDNS) {
  const std::string p = PinOf(ChainP()), q = PinOf(ChainQ());
  // The comma in the split.test value starts a second string of the same record. nodata.test has
  // an address but no TXT record, which must be told apart from a name that does not exist.
  testing::DNSServer dns({
      "--txt-record=tarnwick.test,v=SWSIG1; l=" + p,
      "--txt-record=tarnwick.test,v=SWSIG1; l=" + q,
      "--txt-record=split.test,v=SWSIG1; ,l=" + p,
      "--host-record=nodata.test,127.0.0.9",
  });
  LookupTXTFunc lookup = LookupTXTWithServers(dns.Servers());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);

  // Both pins stand under one name, and one match among the records is enough, so either chain
  // passes.
  for (const Chain* c : {&ChainP(), &ChainQ()}) {
    auto got = Verify(ctx, lookup, "tarnwick.test", *c);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(*got);
  }
  // A record of two strings is one text.
  auto split = lookup(ctx, "split.test");
  ASSERT_TRUE(split) << split.error().Message();
  EXPECT_EQ(*split, std::vector<std::string>{"v=SWSIG1; l=" + p});

  auto missing = Verify(ctx, lookup, "nosuch.test", ChainP());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "lookup nosuch.test: Domain name not found");
  auto nodata = Verify(ctx, lookup, "nodata.test", ChainP());
  ASSERT_FALSE(nodata);
  EXPECT_EQ(nodata.error().Message(), "lookup nodata.test: DNS server returned answer with no data");
}

TEST(SwsigTest, SilentServerEndsAtTheDeadline) {
  // A UDP socket that takes queries and never answers.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0, so the kernel picks a free one, and getsockname reads it back for the server
  // address.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  LookupTXTFunc lookup = LookupTXTWithServers("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));

  // The bound socket swallows the queries without a reply, so the lookup has to watch the context
  // to end at all.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300 * base::Millisecond);
  auto got = Verify(ctx, lookup, "tarnwick.test", ChainP());
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::DeadlineExceeded)) << got.error().Message();

  // A cancellation with a cause ends it with that cause.
  auto [cctx, cause] = base::WithCancelCause(base::Background());
  const base::Error why = base::New("signature validation timed-out");
  // The cancellation has to come from another thread, because the lookup blocks this one. The join
  // stands before the assertions: an ASSERT returns early, and destroying a joinable std::thread
  // terminates the process.
  std::thread later([&, c = cause] {
    (void)base::Sleep(base::Background(), 50 * base::Millisecond);
    c(why);
  });
  auto cancelled = lookup(cctx, "tarnwick.test");
  later.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), why);
  ::close(fd);
}

}  // namespace
}  // namespace softwareupdate::swsig
