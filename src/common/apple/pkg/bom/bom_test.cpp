#include "common/apple/pkg/bom/bom.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/exec/exec.h"

namespace common::apple::pkg::bom {
namespace {

uint32_t U32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}

// The bytes of block n of a file, found through its block table.
std::string_view Block(std::string_view file, uint32_t n) {
  size_t entry = U32(file, 16) + 4 + 8 * n;
  return file.substr(U32(file, entry), U32(file, entry + 4));
}

TEST(Bom, RootAloneIsExact) {
  Writer w;
  ASSERT_FALSE(w.AddDirectory(".", 0755, 0, 0, {}));
  std::string f = w.Bytes().value();
  ASSERT_EQ(f.size(), 512u);
  EXPECT_EQ(f.substr(0, 8), "BOMStore");
  EXPECT_EQ(U32(f, 8), 1u);
  EXPECT_EQ(U32(f, 12), 12u);   // blocks
  EXPECT_EQ(U32(f, 16), 154u);  // block table
  EXPECT_EQ(U32(f, 20), 104u);
  EXPECT_EQ(U32(f, 24), 258u);  // named blocks
  EXPECT_EQ(U32(f, 28), 60u);
  EXPECT_EQ(f.substr(32, 122), std::string(122, '\0'));
  EXPECT_EQ(U32(f, 154), 12u);
  EXPECT_EQ(U32(f, 158), 318u);  // block 0: empty, at the data's start
  EXPECT_EQ(U32(f, 162), 0u);
  EXPECT_EQ(U32(f, 154 + 4 + 8 * 12), 0u);  // no free blocks
  std::string named = f.substr(258, 60);
  EXPECT_EQ(named, std::string("\0\0\0\x05", 4) + std::string("\0\0\0\x01\x07" "BomInfo", 12) +
                       std::string("\0\0\0\x08\x07" "HLIndex", 12) + std::string("\0\0\0\x06\x05" "Paths", 10) +
                       std::string("\0\0\0\x09\x06" "Size64", 11) + std::string("\0\0\0\x0b\x06" "VIndex", 11));
  EXPECT_EQ(Block(f, 1), std::string("\0\0\0\x01\0\0\0\x01\0\0\0\0", 12));
  std::string_view attrs = Block(f, 2);
  ASSERT_EQ(attrs.size(), 31u);
  EXPECT_EQ(attrs[0], 2);                // directory
  EXPECT_EQ(attrs[1], 1);
  EXPECT_EQ(U16(attrs, 2), 15);          // architecture
  EXPECT_EQ(U16(attrs, 4), 040755);
  EXPECT_EQ(U32(attrs, 18), 0u);         // size
  EXPECT_EQ(attrs[22], 1);
  EXPECT_EQ(U32(attrs, 23), 0u);         // checksum
  EXPECT_EQ(Block(f, 3), std::string("\0\0\0\x01\0\0\0\x02", 8));
  EXPECT_EQ(Block(f, 4), std::string("\0\0\0\0.\0", 6));
  EXPECT_EQ(Block(f, 5), std::string("\0\x01\0\x01\0\0\0\0\0\0\0\0\0\0\0\x03\0\0\0\x04\0\0\0\0", 24));
  EXPECT_EQ(Block(f, 6), std::string("tree\0\0\0\x01\0\0\0\x05\0\0\0\x18\0\0\0\x01\0", 21));
  EXPECT_EQ(Block(f, 7), std::string("\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  std::string emptyTree("tree\0\0\0\x01\0\0\0\x07\0\0\0\x10\0\0\0\0\0", 21);
  EXPECT_EQ(Block(f, 8), emptyTree);
  EXPECT_EQ(Block(f, 9), emptyTree);
  EXPECT_EQ(Block(f, 10), emptyTree);
  EXPECT_EQ(Block(f, 11), std::string("\0\0\0\x01\0\0\0\x0a\0\0\0\0\0", 13));
  EXPECT_EQ(w.Bytes().value(), f);  // writing changes nothing
}

TEST(Bom, PathsInByteOrderNumbersInAddingOrder) {
  Writer w;
  ASSERT_FALSE(w.AddDirectory(".", 0755, 0, 80, {}));
  ASSERT_FALSE(w.AddFile("./a", 0644, 501, 20, base::Unix(1700000000, 0), 5, 0xdeadbeef, 0));
  ASSERT_FALSE(w.AddDirectory("./B", 0700, 0, 0, {}));
  ASSERT_FALSE(w.AddFile("./B/c", 0600 | base::FileMode::kSetuid, 0, 0, {}, 1024, 7, 12));
  EXPECT_EQ(w.Count(), 4u);
  EXPECT_EQ(w.Size(), 1029);
  std::string f = w.Bytes().value();
  // Sorted: ".", "./B", "./B/c", "./a" (k = 0..3).
  struct Want {
    uint32_t id, parent;
    std::string name;
    uint8_t type;
    uint16_t arch, mode;
    uint32_t user, group, time, size, sum;
  } want[] = {
      {1, 0, ".", 2, 15, 040755, 0, 80, 0, 0, 0},
      {3, 1, "B", 2, 15, 040700, 0, 0, 0, 0, 0},
      {4, 3, "c", 1, 12, 0104600, 0, 0, 0, 1024, 7},
      {2, 1, "a", 1, 15, 0100644, 501, 20, 1700000000, 5, 0xdeadbeef},
  };
  std::string_view leaf = Block(f, 2 + 3 * 4);
  EXPECT_EQ(U16(leaf, 2), 4);
  for (uint32_t k = 0; k < 4; ++k) {
    const Want& x = want[k];
    EXPECT_EQ(U32(leaf, 12 + 8 * k), 3 + 3 * k);
    EXPECT_EQ(U32(leaf, 16 + 8 * k), 4 + 3 * k);
    std::string_view entry = Block(f, 3 + 3 * k);
    EXPECT_EQ(U32(entry, 0), x.id) << x.name;
    EXPECT_EQ(U32(entry, 4), 2 + 3 * k);
    std::string_view a = Block(f, 2 + 3 * k);
    EXPECT_EQ(a[0], x.type) << x.name;
    EXPECT_EQ(U16(a, 2), x.arch) << x.name;
    EXPECT_EQ(U16(a, 4), x.mode) << x.name;
    EXPECT_EQ(U32(a, 6), x.user);
    EXPECT_EQ(U32(a, 10), x.group);
    EXPECT_EQ(U32(a, 14), x.time);
    EXPECT_EQ(U32(a, 18), x.size);
    EXPECT_EQ(U32(a, 23), x.sum);
    std::string_view rec = Block(f, 4 + 3 * k);
    EXPECT_EQ(U32(rec, 0), x.parent) << x.name;
    EXPECT_EQ(rec.substr(4), x.name + '\0');
  }
}

TEST(Bom, RefusedAdds) {
  Writer w;
  ASSERT_FALSE(w.AddDirectory(".", 0755, 0, 0, {}));
  EXPECT_EQ(w.AddFile("./a/b", 0644, 0, 0, {}, 0, 0, 0).Message(), "add item ./a: missing parent");
  ASSERT_FALSE(w.AddDirectory("./a", 0755, 0, 0, {}));
  base::Error dup = w.AddDirectory("./a", 0755, 0, 0, {});
  EXPECT_EQ(dup.Message(), "add item ./a: duplicate full path");
  EXPECT_TRUE(base::Is(dup, ErrDuplicateFullPath));
  EXPECT_FALSE(w.AddFile("./a/big", 0644, 0, 0, {}, 4294967294, 0, 0));
  base::Error big = w.AddFile("./a/bigger", 0644, 0, 0, {}, 4294967295, 0, 0);
  EXPECT_EQ(big.Message(), "add file ./a/bigger: maximum file size exceeded");
  EXPECT_EQ(w.Count(), 3u);  // failed adds leave nothing
  EXPECT_EQ(w.Size(), 4294967294);
}

TEST(Bom, AtMost65535Items) {
  Writer w;
  ASSERT_FALSE(w.AddDirectory(".", 0755, 0, 0, {}));
  for (int i = 1; i < 65535; ++i) ASSERT_FALSE(w.AddFile("./" + std::to_string(i), 0644, 0, 0, {}, 0, 0, 0));
  EXPECT_TRUE(w.Bytes());
  ASSERT_FALSE(w.AddFile("./last", 0644, 0, 0, {}, 0, 0, 0));
  base::io::StringWriter out;
  EXPECT_EQ(w.WriteTo(out).error(), ErrMaxTreeNodeExceeded);
  EXPECT_TRUE(out.str().empty());
}

TEST(CRC, MatchesCksum) {
  EXPECT_EQ(CRC().Sum32(), 4294967295u);
  CRC abc;
  (void)abc.Write("abc");
  EXPECT_EQ(abc.Sum32(), 1219131554u);
  EXPECT_EQ(abc.Sum(""), "\x48\xAA\x78\xA2");
  abc.Reset();
  EXPECT_EQ(abc.Sum32(), 4294967295u);
  std::mt19937 rng(64);
  for (size_t n : {size_t{1}, size_t{255}, size_t{256}, size_t{65537}, size_t{1} << 20}) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    CRC crc;
    // In two pieces: the state carries over.
    (void)crc.Write(std::string_view(data).substr(0, n / 3));
    (void)crc.Write(std::string_view(data).substr(n / 3));
    auto cmd = base::exec::Command("/usr/bin/cksum");
    cmd.Stdin = data;
    auto out = cmd.Output();
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->substr(0, out->find(' ')), std::to_string(crc.Sum32())) << n;
  }
}

}  // namespace
}  // namespace common::apple::pkg::bom
