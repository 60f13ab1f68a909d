/*
 * Checks the parts of the value tree that readers and writers rely on: dictionary order, the keys
 * by which equal values are stored once, the turning of a one-entry dictionary into a UID, error
 * texts and the byte count of a writer. Each test builds its nodes in memory and needs no
 * document, reader or generator.
 */
#include "common/plist/value.h"

#include <gtest/gtest.h>

namespace common::plist {
namespace {

TEST(Dictionary, SortsByUnsignedBytes) {
  auto d = std::make_shared<cfDictionary>();
  // Each value is its key with "v" in front, so a sort that moved keys without their values would
  // show. The two-byte key starts with 0xC3, which must order after "~" (0x7E); compared as signed
  // chars it would come before every ASCII key.
  for (std::string k : {"b", "a", "B", "ab", "", "\xc3\xa9", "~"}) d->Add(k, std::make_shared<cfString>("v" + k));
  d->sort();
  EXPECT_EQ(d->keys, (std::vector<cfKey>{"", "B", "a", "ab", "b", "~", "\xc3\xa9"}));
  for (size_t i = 0; i < d->Len(); ++i) {
    EXPECT_EQ(static_cast<cfString&>(*d->values[i]).text(), "v" + std::string(d->keys[i].text()));  // values move with keys
  }
}

TEST(Keys, UniquingKeys) {
  auto key = [](Node n) { return n->hash(); };
  auto str = [](std::string s) { return std::make_shared<cfString>(std::move(s)); };
  EXPECT_TRUE(key(str("a")) == key(str("a")));
  EXPECT_FALSE(key(cfNumber::Signed(5)) == key(cfNumber::Unsigned(5)));
  EXPECT_FALSE(key(std::make_shared<cfReal>(true, 1.5)) == key(std::make_shared<cfReal>(false, 1.5)));
  // Narrow reals key by their single-precision value.
  EXPECT_TRUE(key(std::make_shared<cfReal>(false, 0.1)) == key(std::make_shared<cfReal>(false, 0.1f)));
  // The two zeros compare equal as doubles but differ in the sign bit; one shared key would lose
  // the sign of one of them.
  EXPECT_FALSE(key(std::make_shared<cfReal>(true, 0.0)) == key(std::make_shared<cfReal>(true, -0.0)));
  EXPECT_FALSE(key(std::make_shared<cfUID>(5)) == key(cfNumber::Unsigned(5)));
  // "plumless" and "buckeroo" share a CRC-32, not a key.
  auto a = std::make_shared<cfData>(std::string("plumless"));
  auto b = std::make_shared<cfData>(std::string("buckeroo"));
  // An equal Hash() only puts both keys in the same bucket; operator== must still compare the
  // bytes, or the second value would be written as the first.
  EXPECT_EQ(key(a).Hash(), key(b).Hash());
  EXPECT_FALSE(key(a) == key(b));
  EXPECT_FALSE(key(std::make_shared<cfDictionary>()) == key(std::make_shared<cfDictionary>()));
  auto t = base::Time::FromUnix(1000, 5, base::UTC());
  EXPECT_TRUE(key(std::make_shared<cfDate>(t)) == key(std::make_shared<cfDate>(t)));
  EXPECT_FALSE(key(std::make_shared<cfDate>(t)) == key(std::make_shared<cfDate>(t.In(base::FixedZone("X", 3600)))));
}

TEST(Dictionary, MaybeUID) {
  auto dict = [](std::string key, Node v) {
    auto d = std::make_shared<cfDictionary>();
    d->Add(std::move(key), std::move(v));
    return d;
  };
  // Gives -1 for a node that is no UID. UINT64_MAX casts to -1 as well, so the cases that expect
  // it read the value directly.
  auto uid = [](const Node& n) -> int64_t {
    return n->kind() == cfValue::Kind::kUID ? static_cast<int64_t>(static_cast<cfUID&>(*n).value) : -1;
  };
  auto text = [](std::string s) { return std::make_shared<cfString>(std::move(s)); };
  EXPECT_EQ(uid(cfDictionary::maybeUID(dict("CF$UID", cfNumber::Unsigned(7)), false)), 7);
  EXPECT_EQ(static_cast<cfUID&>(*cfDictionary::maybeUID(dict("CF$UID", cfNumber::Signed(-1)), false)).value, UINT64_MAX);
  EXPECT_EQ(uid(cfDictionary::maybeUID(dict("CF$UID", text("7")), true)), 7);
  EXPECT_EQ(uid(cfDictionary::maybeUID(dict("CF$UID", text("7")), false)), -1);
  // The last text is 2^64, one more than 64 bits hold; 2^64 - 1 is accepted below.
  for (std::string bad : {"", "7a", "+7", " 7", "18446744073709551616"}) {
    EXPECT_EQ(uid(cfDictionary::maybeUID(dict("CF$UID", text(bad)), true)), -1) << bad;
  }
  Node max = cfDictionary::maybeUID(dict("CF$UID", text("18446744073709551615")), true);
  ASSERT_EQ(max->kind(), cfValue::Kind::kUID);
  EXPECT_EQ(static_cast<cfUID&>(*max).value, UINT64_MAX);
  EXPECT_EQ(uid(cfDictionary::maybeUID(dict("cf$uid", cfNumber::Unsigned(7)), false)), -1);
  EXPECT_EQ(uid(cfDictionary::maybeUID(std::make_shared<cfDictionary>(), true)), -1);
}

TEST(Errors, Messages) {
  EXPECT_EQ(base::MakeError<unknownTypeError>("chan int").Message(), "plist: can't marshal value of type chan int");
  EXPECT_EQ(base::MakeError<invalidPlistError>("XML", base::New("no elements encountered")).Message(),
            "plist: invalid XML property list: no elements encountered");
  // With a null cause the message ends after "list", without a colon.
  EXPECT_EQ(base::MakeError<plistParseError>("binary", base::Error()).Message(),
            "plist: error parsing binary property list");
}

TEST(Writers, CountedWriterCountsPartialWrites) {
  struct Partial : base::io::Writer {
    // Takes half of "abcd" and fails, so the count must come from the reported 2 bytes, not the 4
    // offered, even when an error comes with them.
    base::io::IOResult Write(std::string_view p) override { return {p.size() / 2, base::New("short")}; }
  } dest;
  countedWriter w(dest);
  base::io::IOResult r = w.Write("abcd");
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(r.err.Message(), "short");
  EXPECT_EQ(w.BytesWritten(), 2);
}

}  // namespace
}  // namespace common::plist
