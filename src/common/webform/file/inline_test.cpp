/*
 * Runs the Inline store on files held in memory and on values written out by hand. The tests cover
 * the exact text, the size limits, the way back to a file and the errors of malformed values.
 * TestFile objects are created with make_shared because their Stat calls shared_from_this, which
 * throws when no shared_ptr owns the object.
 */
#include "common/webform/file/inline.h"

#include <gtest/gtest.h>

namespace common::webform::file {
namespace {

// A file with a given name, time and content, which may report a size of
// its own.
class TestFile : public File, public FileInfo, public std::enable_shared_from_this<TestFile> {
 public:
  TestFile(std::string name, base::Time mod, std::string content, int64_t size)
      : name_(std::move(name)), mod_(mod), content_(std::move(content)), size_(size) {}
  // content is copied, not moved, into the other constructor: its size is read in the same
  // argument list, and the order in which arguments are evaluated is not fixed.
  TestFile(std::string name, base::Time mod, std::string content)
      : TestFile(std::move(name), mod, content, static_cast<int64_t>(content.size())) {}

  base::Result<std::shared_ptr<FileInfo>> Stat() override { return shared_from_this(); }
  base::io::IOResult Read(std::span<char> buf) override { return reader_.Read(buf); }
  base::Error Close() override { return {}; }
  std::string Name() const override { return name_; }
  int64_t Size() const override { return size_; }
  FileMode Mode() const override { return 0644; }
  base::Time ModTime() const override { return mod_; }
  bool IsDir() const override { return false; }
  std::any Sys() const override { return {}; }

 private:
  std::string name_;
  base::Time mod_;
  std::string content_;
  int64_t size_;
  // Members are initialised in the order of declaration, so content_ must stay above reader_,
  // which is built from it.
  base::io::BytesReader reader_{content_};
};

// Reads in small pieces, so that a reader must keep its place.
std::string ReadAll(File& f) {
  std::string out;
  char buf[3];
  while (true) {
    base::io::IOResult r = f.Read(buf);
    // The bytes are kept before the error is looked at, since a read may deliver both together.
    out.append(buf, r.n);
    // Any error ends the loop, and one other than the end of the file also fails the test.
    if (r.err) {
      EXPECT_EQ(r.err, base::io::ErrEOF);
      return out;
    }
  }
}

TEST(Inline, WritesTheValueFormat) {
  Inline store;
  base::Context ctx;
  auto hello_ = std::make_shared<TestFile>("a.txt", base::Unix(0x60000000, 0), "hello");
  TestFile& hello = *hello_;
  EXPECT_EQ(*store.WriteFile(ctx, hello), "YS50eHQ:60000000:aGVsbG8");
  auto empty_ = std::make_shared<TestFile>("x", base::Time(), "");
  TestFile& empty = *empty_;
  // A default Time lies 62135596800 seconds before 1970, which is -e7791f700 in hexadecimal. The
  // empty content leaves nothing after the last colon.
  EXPECT_EQ(*store.WriteFile(ctx, empty), "eA:-e7791f700:");
  // Names outside ASCII use the URL alphabet and come back byte for byte.
  std::string name = "\xC3\xA9t\xC3\xA9?\xFF>.txt";
  // The two content bytes encode to "-_8", where the standard alphabet would give "+/8=". The
  // checks below rest on this.
  auto odd_ = std::make_shared<TestFile>(name, base::Unix(-1, 0), "\xFB\xFF");
  TestFile& odd = *odd_;
  auto value = store.WriteFile(ctx, odd);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find_first_of("+/="), std::string::npos);
  EXPECT_NE(value->find_first_of("-_"), std::string::npos);
  auto back = store.ReadFile(ctx, *value);
  ASSERT_TRUE(back);
  auto info = (*back)->Stat();
  EXPECT_EQ((*info)->Name(), name);
  EXPECT_EQ((*info)->ModTime().Unix(), -1);
  EXPECT_EQ(ReadAll(**back), "\xFB\xFF");
}

TEST(Inline, SizeLimits) {
  base::Context ctx;
  Inline byDefault;
  auto atLimit_ = std::make_shared<TestFile>("big", base::Time(), std::string(102400, 'x'));
  TestFile& atLimit = *atLimit_;
  // A file of exactly 102400 bytes passes, because only a size above the limit is refused.
  EXPECT_TRUE(byDefault.WriteFile(ctx, atLimit));
  auto over_ = std::make_shared<TestFile>("big \"one\"", base::Time(), std::string(102401, 'x'));
  TestFile& over = *over_;
  auto err = byDefault.WriteFile(ctx, over);
  ASSERT_FALSE(err);
  // %q puts the name in quotes and escapes the quotes inside it.
  EXPECT_EQ(err.error().Message(), "File \"big \\\"one\\\"\" is too large to inline: 102401 bytes");
  Inline unlimited(-1);
  auto over2_ = std::make_shared<TestFile>("big", base::Time(), std::string(102401, 'x'));
  TestFile& over2 = *over2_;
  EXPECT_TRUE(unlimited.WriteFile(ctx, over2));
  Inline small(4);
  auto five_ = std::make_shared<TestFile>("f", base::Time(), "12345");
  TestFile& five = *five_;
  EXPECT_FALSE(small.WriteFile(ctx, five));
  // The reported size counts, not the content.
  auto claimsSmall_ = std::make_shared<TestFile>("f", base::Time(), "12345", 3);
  TestFile& claimsSmall = *claimsSmall_;
  // Five bytes reported as 3 pass the limit of 4.
  EXPECT_TRUE(small.WriteFile(ctx, claimsSmall));
}

TEST(Inline, ReadBackFiles) {
  base::Context ctx;
  Inline store;
  auto f = store.ReadFile(ctx, "eA:0:");
  ASSERT_TRUE(f);
  auto info = *(*f)->Stat();
  EXPECT_EQ(info->Name(), "x");
  EXPECT_EQ(info->Size(), -1);
  EXPECT_EQ(info->Mode(), 0600u);
  EXPECT_FALSE(info->IsDir());
  EXPECT_TRUE(info->ModTime().Equal(base::Unix(0, 0)));
  EXPECT_EQ(ReadAll(**f), "");
  EXPECT_FALSE((*f)->Close());

  // The text that a default Time was written as must read back as the zero time, sign included.
  auto zero = store.ReadFile(ctx, "eA:-e7791f700:");
  ASSERT_TRUE(zero);
  EXPECT_TRUE((*(*zero)->Stat())->ModTime().IsZero());

  // Line breaks inside the encoded fields are ignored.
  auto wrapped = store.ReadFile(ctx, "YS50\neHQ:+60000000:aGVs\r\nbG8");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ((*(*wrapped)->Stat())->Name(), "a.txt");
  EXPECT_EQ(ReadAll(**wrapped), "hello");

  // A file read back can be written again under any limit.
  Inline tiny(1);
  auto again = store.ReadFile(ctx, "YS50eHQ:60000000:aGVsbG8");
  // The file reports size -1, which is not above the limit of 1, although five bytes are written.
  EXPECT_EQ(*tiny.WriteFile(ctx, **again), "YS50eHQ:60000000:aGVsbG8");
  EXPECT_FALSE(store.RemoveFile(ctx, "anything"));
}

TEST(Inline, MalformedValues) {
  base::Context ctx;
  Inline store;
  struct Case {
    std::string value, prefix;
  };
  // The raw encoding has no padding, so "eA=" fails. "eA:0" lacks the second colon that ends the
  // time, and "eA::" has an empty time.
  for (const auto& c : std::vector<Case>{
           {"eA", "filename: EOF"},
           {"eA=:0:", "filename: illegal base64 data"},
           {"e!:0:", "filename: illegal base64 data"},
           {"eA:0", "modtime: EOF"},
           {"eA:zz:", "modtime: strconv.ParseInt: parsing \"zz\": invalid syntax"},
           {"eA::", "modtime: strconv.ParseInt: parsing \"\": invalid syntax"},
       }) {
    auto r = store.ReadFile(ctx, c.value);
    ASSERT_FALSE(r) << c.value;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << c.value << ": " << r.error().Message();
  }
  // A bad content is the error of the read, not of the look-up.
  auto bad = store.ReadFile(ctx, "eA:0:a=b");
  ASSERT_TRUE(bad);
  char buf[8];
  base::io::IOResult r = (*bad)->Read(buf);
  EXPECT_TRUE(r.err);
  // If the error were ErrEOF, a caller would take the bad content for an empty file.
  EXPECT_NE(r.err, base::io::ErrEOF);
}

}  // namespace
}  // namespace common::webform::file
