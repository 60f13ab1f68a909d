/*
 * Tests the xar writer and reader against each other, against bsdtar and against archives
 * assembled field by field. Write runs files through the real Writer, and the results are checked
 * as raw bytes at fixed header offsets and again through NewReader. Craft builds the same layout
 * without the Writer, so that one field can contradict the others while the rest stay consistent.
 * The log tests swap the process-wide default logger and must put it back before their capture
 * string dies. The last test measures memory in a forked child, which reports only through its
 * exit status.
 */
#include "common/xar/xar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base64.h"
#include "base/compress/compress.h"
#include "base/exec/exec.h"
#include "base/hex.h"
#include "base/io/file.h"
#include "base/log.h"
#include "base/os.h"

namespace common::xar {
namespace {

// Reads a big-endian number of the given width; at + bytes must lie within b. The cast to uint8_t
// matters: a plain char of 0x80 or more may be negative and would spread its sign over the higher
// bytes. The bytes 00 1c at offset 4 give 0 << 8 | 28 = 28.
uint64_t BE(std::string_view b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Appends the lowest bytes of v, highest first, and drops whatever does not fit. With two bytes,
// 27 becomes 00 1b and 65535 becomes ff ff.
void PutBE(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// Close has to come before Take, as it writes the end of the zlib stream. The same text is
// expected to give the same bytes each time: a later test compresses a table again to work out its
// checksum.
std::string Zlib(std::string_view text) {
  base::io::StringWriter out;
  auto z = base::compress::NewZlibWriter(out, 9).value();
  EXPECT_FALSE(z->Write(text).err);
  EXPECT_FALSE(z->Close());
  return out.Take();
}

std::string Inflate(std::string_view z) {
  base::io::BytesReader r(z);
  return base::io::ReadAll(*base::compress::NewZlibReader(r)).value();
}

// Returns the 20 raw digest bytes, the form in which the heap holds the table's checksum. Digests
// inside the table are hexadecimal, so comparisons with those go through base::HexEncode.
std::string SHA1(std::string_view data) {
  auto h = Hasher::New(checksumAlgorithm::kSHA1);
  (void)h->Write(data);
  return h->Sum();
}

// The archive's table of contents as text.
std::string TOCText(std::string_view archive) { return Inflate(archive.substr(28, BE(archive, 8, 8))); }

// Adds the files in the order given, which is also their order in the heap and in the table. Owner
// 0, group 80, mode 0644 and the zero time are fixed, and the tests on the table and on bsdtar's
// listing expect those numbers. The count WriteTo returns must equal the bytes it really wrote.
std::string Write(std::vector<std::pair<std::string, std::string>> files, const Compression& c) {
  Writer w;
  for (auto& [name, data] : files) {
    base::io::StringReader src(data);
    EXPECT_FALSE(w.WriteFile(name, 0644, 0, 80, {}, src, c));
  }
  base::io::StringWriter out;
  auto n = w.WriteTo(out);
  EXPECT_TRUE(n);
  if (n) {
    EXPECT_EQ(*n, static_cast<int64_t>(out.str().size()));
  }
  return out.Take();
}

// A reader that cannot seek.
class streamOnly final : public base::io::Reader {
 public:
  // Wrapping is what hides the seeking: NewReader sees only a base::io::Reader, though r_
  // underneath is the same BytesReader other tests pass directly.
  explicit streamOnly(std::string_view data) : r_(data) {}
  base::io::IOResult Read(std::span<char> p) override { return r_.Read(p); }
  // Public so that a test can ask how much of the source is left after NewReader returns.
  base::io::BytesReader r_;
};

TEST(XarWriter, EmptyArchiveHoldsOnlyItsChecksum) {
  std::string a = Write({}, DefaultCompression());
  // Header fields by offset: magic at 0, header size at 4, version at 6, compressed table length
  // at 8, uncompressed length at 16, checksum algorithm at 24.
  uint64_t clen = BE(a, 8, 8);
  EXPECT_EQ(a.substr(0, 4), "xar!");
  EXPECT_EQ(BE(a, 4, 2), 28u);
  EXPECT_EQ(BE(a, 6, 2), 1u);
  EXPECT_EQ(BE(a, 24, 4), 1u);
  // Header, compressed table and one SHA-1 digest, with nothing between or after them. This is an
  // ASSERT because the substr calls below count on the size.
  ASSERT_EQ(a.size(), 28 + clen + 20);
  std::string toc = TOCText(a);
  EXPECT_EQ(BE(a, 16, 8), toc.size());
  // The whole text is compared, so an added element, such as a creation time, or a change in their
  // order fails here. The checksum's offset is 0 because no file bytes come before it in the heap.
  EXPECT_EQ(toc, std::string(kXMLHeader) +
                     "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum></toc></xar>");
  // The checksum covers the table as stored, that is its compressed bytes, not the XML text.
  EXPECT_EQ(a.substr(28 + clen), SHA1(a.substr(28, clen)));
  base::io::BytesReader r(a);
  auto reader = NewReader(r);
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_EQ((*reader)->HeapOffset(), static_cast<int64_t>(28 + clen));
  EXPECT_TRUE((*reader)->SignatureCertificates().value().empty());
}

TEST(XarWriter, FilesFollowEachOtherInTheHeap) {
  std::string first(3000, 'a'), second = "second file";
  // The directory in "dir/First" is there to be dropped: the table must hold only the name's last
  // element.
  std::string a = Write({{"dir/First", first}, {"Second", second}}, DefaultCompression());
  base::io::BytesReader r(a);
  auto reader = NewReader(r).value();
  // A reference into the reader's own document, so reader has to outlive files, d1 and d2.
  const auto& files = reader->Document().TOC->Files;
  ASSERT_EQ(files.size(), 2u);
  const fileData& d1 = *files[0]->Data;
  const fileData& d2 = *files[1]->Data;
  EXPECT_EQ(files[0]->ID, 1u);
  EXPECT_EQ(files[0]->Name, "First");
  EXPECT_EQ(files[0]->Type, "file");
  EXPECT_EQ(files[0]->Mode, "644");
  EXPECT_EQ(files[0]->GID, 80);
  EXPECT_EQ(files[1]->ID, 2u);
  EXPECT_EQ(d1.Offset, 0);
  EXPECT_EQ(d1.Size, 3000);
  // 3000 equal letters shrink to under 100 bytes, which keeps Size and Length far apart; a mix-up
  // of the two cannot pass.
  EXPECT_LT(d1.Length, 100);
  // Offsets count stored bytes: the second file starts right where the first one's compressed
  // bytes end, and the table's checksum follows the second file.
  EXPECT_EQ(d2.Offset, d1.Length);
  EXPECT_EQ(reader->Document().TOC->Checksum->Offset, d1.Length + d2.Length);
  EXPECT_EQ(d1.Encoding.Style, "application/x-gzip");
  EXPECT_EQ(d1.UnarchivedChecksum.Digest, base::HexEncode(SHA1(first)));
  std::string heap = a.substr(static_cast<size_t>(reader->HeapOffset()));
  std::string stored1 = heap.substr(0, static_cast<size_t>(d1.Length));
  // The archived digest is taken over the compressed bytes in the heap, the unarchived one over
  // the source. Inflating the stored slice must then give the source back.
  EXPECT_EQ(d1.ArchivedChecksum->Digest, base::HexEncode(SHA1(stored1)));
  EXPECT_EQ(Inflate(stored1), first);

  std::string plain = Write({{"p", "plain bytes"}}, NoCompression());
  base::io::BytesReader pr(plain);
  auto preader = NewReader(pr).value();
  const fileData& pd = *preader->Document().TOC->Files[0]->Data;
  // With no compression the stored and the source bytes are the same, so both sizes and both
  // digests must agree.
  EXPECT_EQ(pd.Size, pd.Length);
  EXPECT_EQ(pd.UnarchivedChecksum.Digest, pd.ArchivedChecksum->Digest);
  EXPECT_EQ(pd.Encoding.Style, "application/octet-stream");
  // Pins the order of the elements as well as their values; "plain bytes" is 11 bytes long.
  EXPECT_THAT(TOCText(plain), ::testing::HasSubstr(
                                  "<file id=\"1\"><name>p</name><type>file</type><mode>644</mode><uid>0</uid>"
                                  "<gid>80</gid><data><offset>0</offset><size>11</size><length>11</length>"
                                  "<unarchived-checksum style=\"sha1\">"));
}

// bsdtar lists and extracts our archives from the file (our checksum sits
// at the heap's end, so it needs to seek).
TEST(XarWriter, BsdtarReadsIt) {
  // 5000 letters and the 3 of "end" make the 5003 bytes expected in the listing.
  std::string a = Write({{"Alpha", std::string(5000, 'x') + "end"}, {"Beta", "beta\n"}}, DefaultCompression());
  // An array, not a pointer to a literal, since mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/qk-xar-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/a.xar";
  {
    // The inner scope ends the life of f before bsdtar opens the path.
    auto f = base::io::File::Create(path).value();
    ASSERT_FALSE(f->Write(a).err);
  }
  auto list = base::exec::Command("/usr/bin/bsdtar", {"-tvf", path}).Output();
  ASSERT_TRUE(list) << list.error().Message();
  // The pattern skips the date column, as the writer records no modification time.
  EXPECT_THAT(*list, ::testing::MatchesRegex("-rw-r--r-- +1 0 +80 +5003 [^\n]* Alpha\n"
                                             "-rw-r--r-- +1 0 +80 +5 [^\n]* Beta\n"));
  auto beta = base::exec::Command("/usr/bin/bsdtar", {"-xOf", path, "Beta"}).Output();
  ASSERT_TRUE(beta) << beta.error().Message();
  EXPECT_EQ(*beta, "beta\n");
  EXPECT_FALSE(base::exec::Command("/bin/rm", {"-rf", dir}).Run());
}

// Our reader opens what bsdtar writes: its checksum lies at offset 0 and
// its creation time has no zone.
TEST(XarReader, OpensBsdtarArchives) {
  char dir[] = "/tmp/qk-xar-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d(dir);
  {
    auto f = base::io::File::Create(d + "/member").value();
    ASSERT_FALSE(f->Write("member bytes").err);
  }
  auto cmd = base::exec::Command("/usr/bin/bsdtar", {"--format", "xar", "-cf", d + "/b.xar", "member"});
  // Running inside the directory lets the member be named without a path, so the table holds plain
  // "member"; the output path is absolute and does not depend on it.
  cmd.Dir = d;
  ASSERT_FALSE(cmd.Run());
  std::string a = base::ReadFile(d + "/b.xar").value();
  base::io::BytesReader r(a);
  auto reader = NewReader(r);
  ASSERT_TRUE(reader) << reader.error().Message();
  const tableOfContents& toc = *(*reader)->Document().TOC;
  // Our writer puts the checksum last and bsdtar puts it first, so the reader has to go by the
  // offset in the table rather than assume a place.
  EXPECT_EQ(toc.Checksum->Offset, 0);
  ASSERT_TRUE(toc.CreationTime);
  EXPECT_FALSE(toc.CreationTime->time.IsZero());
  EXPECT_EQ(toc.CreationTime->time.Location().String(), "UTC");
  ASSERT_EQ(toc.Files.size(), 1u);
  EXPECT_EQ(toc.Files[0]->Name, "member");
  EXPECT_EQ(toc.Files[0]->Data->Size, 12);
  EXPECT_FALSE(base::exec::Command("/bin/rm", {"-rf", dir}).Run());
}

// A hand-made archive: every field can be set apart.
struct Craft {
  std::string magic = "xar!";
  uint64_t headerSize = 28;
  uint64_t version = 1;
  // Left unset, each length is the true one; set, it goes into the header as given while the bytes
  // stay as they are.
  std::optional<uint64_t> compressedLength, uncompressedLength;
  uint32_t algorithm = 1;
  // Bytes between the 28 fixed header bytes and the table. They count towards headerSize, which
  // has to be set to match by hand.
  std::string extra;
  // Agrees with algorithm 1 and its 20-byte digest. A case that changes the algorithm and still
  // expects success must change this table too.
  std::string toc = std::string(kXMLHeader) +
                    "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum></toc></xar>";
  std::string afterStream;  // bytes after the zlib stream within its length
  // Unset means the right digest of the stored table; an empty string leaves the checksum out
  // altogether.
  std::optional<std::string> storedChecksum;

  // Lays out header, extra bytes, table and checksum in that order. Bytes in afterStream are
  // counted in the default compressed length and in the digest, so the only thing wrong with them
  // is that the zlib stream ends before its announced length.
  std::string Bytes() const {
    std::string z = Zlib(toc) + afterStream;
    std::string out = magic;
    PutBE(out, headerSize, 2);
    PutBE(out, version, 2);
    PutBE(out, compressedLength.value_or(z.size()), 8);
    PutBE(out, uncompressedLength.value_or(toc.size()), 8);
    PutBE(out, algorithm, 4);
    out += extra + z;
    std::string sum;
    // Algorithm 2 gets an MD5 digest and every other number gets SHA-1, including numbers that the
    // reader is expected to refuse.
    if (algorithm == 2) {
      auto h = Hasher::New(checksumAlgorithm::kMD5);
      (void)h->Write(z);
      sum = h->Sum();
    } else {
      sum = SHA1(z);
    }
    out += storedChecksum.value_or(sum);
    return out;
  }
};

TEST(XarReader, RefusesMalformedArchives) {
  const std::string md5TOC =
      std::string(kXMLHeader) +
      "<xar><toc><checksum style=\"md5\"><offset>0</offset><size>16</size></checksum></toc></xar>";
  struct Case {
    std::string name;
    std::function<void(Craft&)> change;
    // The exact message; an empty text accepts any error.
    std::string want;
    bool seekable = true;
  } cases[] = {
      {"magic", [](Craft& c) { c.magic = "xar?"; }, "malformed file signature"},
      {"header size 27", [](Craft& c) { c.headerSize = 27; }, "malformed header size"},
      {"version 2", [](Craft& c) { c.version = 2; }, "unsupported header version"},
      {"extra bytes cut short",
       [](Craft& c) {
         // The largest value the 2-byte field can hold, which announces 65535 - 28 = 65507 bytes
         // after the fixed header. The 100 extra bytes and the short zlib stream of an empty table
         // fall far below that.
         c.headerSize = 65535;
         c.toc.clear();
         c.storedChecksum = "";
         c.extra = std::string(100, 'e');
       },
       "extended header length mismatch"},
      {"algorithm 0", [](Craft& c) { c.algorithm = 0; }, "missing manifest checksum"},
      {"algorithm 3", [](Craft& c) { c.algorithm = 3; }, "unsupported header checksum"},
      {"algorithm 4", [](Craft& c) { c.algorithm = 4; }, "unsupported header checksum"},
      {"compressed 17 MiB", [](Craft& c) { c.compressedLength = 17 << 20; }, "manifest too large"},
      {"uncompressed 17 MiB", [](Craft& c) { c.uncompressedLength = 17 << 20; }, "manifest too large"},
      {"text after the root", [](Craft& c) { c.toc += "<more/>"; }, "manifest size mismatch"},
      {"comment after the root", [](Craft& c) { c.toc += "<!-- -->"; }, "manifest size mismatch"},
      {"bytes after the stream", [](Craft& c) { c.afterStream = "zz"; }, "compressed manifest size mismatch"},
      {"longer than announced",
       [](Craft& c) {
         // The length is fixed before the line feeds are added, so the stream holds four bytes
         // more than the header announces. White space after the root is accepted when it is
         // counted, so only the length is at fault.
         c.uncompressedLength = c.toc.size();
         c.toc += "\n\n\n\n";
       },
       "compressed manifest size mismatch"},
      {"no toc", [](Craft& c) { c.toc = "<xar></xar>"; }, "missing manifest checksum"},
      {"no checksum", [](Craft& c) { c.toc = "<xar><toc></toc></xar>"; }, "missing manifest checksum"},
      {"checksum size 16",
       [](Craft& c) {
         // The style agrees with the header, but a SHA-1 digest has 20 bytes, not 16.
         c.toc = "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>16</size></checksum></toc></xar>";
       },
       "malformed manifest checksum"},
      {"style md5 under sha1", [&](Craft& c) { c.toc = md5TOC;
         c.toc.replace(c.toc.find("<size>16"), 8, "<size>20"); }, "mismatched manifest checksum"},
      {"altered stored checksum", [](Craft& c) { c.storedChecksum = std::string(20, 'x'); },
       "invalid manifest checksum"},
      {"checksum cut off", [](Craft& c) { c.storedChecksum = std::string(5, 'x'); }, "invalid manifest checksum"},
      {"not xml", [](Craft& c) { c.toc = "no xml here"; }, ""},
      {"cut in the table", [](Craft& c) { c.compressedLength = 4000; c.storedChecksum = ""; }, "unexpected EOF"},
      {"empty", [](Craft& c) { c.magic = ""; c.headerSize = 0; c.toc.clear(); c.storedChecksum = ""; }, ""},
  };
  for (const Case& c : cases) {
    Craft craft;
    c.change(craft);
    std::string bytes = craft.Bytes();
    // Craft still writes its other header fields when the magic is empty, so a source without a
    // single byte has to be made here.
    if (c.name == "empty") bytes.clear();
    base::io::BytesReader r(bytes);
    auto reader = NewReader(r);
    ASSERT_FALSE(reader) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(reader.error().Message(), c.want) << c.name;
    }
  }
  // What is accepted beside them.
  struct Good {
    std::string name;
    std::function<void(Craft&)> change;
  } good[] = {
      {"header size 65535", [](Craft& c) { c.headerSize = 65535; c.extra = std::string(65507, 'e'); }},
      {"md5", [&](Craft& c) { c.algorithm = 2; c.toc = md5TOC; }},
      {"white space after the root", [](Craft& c) { c.toc += " \n\t"; }},
  };
  // The first entry supplies all 65507 bytes its header size announces, so the table is found
  // behind them. The md5 entry changes algorithm and table together because the two must agree.
  for (const Good& g : good) {
    Craft craft;
    g.change(craft);
    std::string bytes = craft.Bytes();
    base::io::BytesReader r(bytes);
    auto reader = NewReader(r);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // reader that opened.
    EXPECT_TRUE(reader) << g.name << ": " << reader.error().Message();
  }
}

TEST(XarReader, StreamStopsAtTheHeapWithoutComparing) {
  Craft craft;
  // A false checksum, which the seekable source above is refused for; from a stream it must pass
  // uncompared.
  craft.storedChecksum = std::string(20, 'x');
  std::string bytes = craft.Bytes() + "rest";
  streamOnly s(bytes);
  auto reader = NewReader(s);
  ASSERT_TRUE(reader) << reader.error().Message();
  // Everything after the table is still unread, from the checksum's first byte on. Reading ahead
  // by even one byte would take it from the caller, who has no way to seek back.
  EXPECT_EQ(s.r_.Remaining(), std::string(20, 'x') + "rest");
  // Checksum() gives the digest computed from the table's bytes, not the x's that are stored.
  EXPECT_EQ((*reader)->Checksum(), SHA1(Zlib(craft.toc)));
  EXPECT_EQ((*reader)->Algorithm(), checksumAlgorithm::kSHA1);
}

TEST(XarReader, AlgorithmTexts) {
  EXPECT_EQ(String(checksumAlgorithm::kSHA1), "sha1");
  EXPECT_EQ(String(checksumAlgorithm::kSHA224), "sha224");
  // The decimal form goes one way only: "3" is printed for a number without a name, but
  // AlgorithmNamed does not accept it.
  EXPECT_EQ(String(static_cast<checksumAlgorithm>(3)), "3");
  EXPECT_EQ(AlgorithmNamed("sha512"), checksumAlgorithm::kSHA512);
  EXPECT_FALSE(AlgorithmNamed("3"));
}

// Makes a certificate signed with its own key. The key is new on each call, so the bytes differ
// from run to run and tests may rely only on the fields set here.
std::string CertificateDER() {
  auto key = base::x509::GenerateECKey("prime256v1").value();
  base::x509::Template t;
  t.SerialNumber = {1};
  t.Subject.CommonName = "signer";
  t.NotBefore = base::Unix(1700000000, 0);
  t.NotAfter = base::Unix(1800000000, 0);
  auto der = base::x509::CreateCertificate(t, nullptr, key.Public(), key).value();
  return std::string(der.begin(), der.end());
}

// Puts the given elements after the checksum, inside the table, so callers can pass times and
// files as well as a signature. The 20-byte sha1 checksum suits Craft's defaults.
std::string WithSignature(std::string signature) {
  return std::string(kXMLHeader) + "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>" +
         signature + "</toc></xar>";
}

TEST(XarReader, SignatureCertificatesAndTimes) {
  std::string b64 = base::Base64Encode(CertificateDER());
  // A line feed in the middle of the base64, which the decoding has to skip.
  std::string wrapped = b64.substr(0, 40) + "\n" + b64.substr(40);
  struct Case {
    std::string signature;
    size_t count;
    // The start of the expected error; when it is empty, count certificates are expected instead.
    std::string err;
  } cases[] = {
      {"", 0, ""},
      {"<signature style=\"RSA\"><offset>20</offset><size>256</size></signature>", 0, ""},
      {"<signature style=\"RSA\"><offset>20</offset><size>256</size><KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
       "<X509Data><X509Certificate>" + wrapped + "</X509Certificate><X509Certificate>" + b64 +
           "</X509Certificate></X509Data></KeyInfo></signature>",
       2, ""},
      {"<signature style=\"RSA\"><offset>20</offset><size>256</size><KeyInfo><X509Data><X509Certificate>" + b64 +
           "</X509Certificate><X509Certificate>AAAA</X509Certificate></X509Data></KeyInfo></signature>",
       0, "x590[1/2]: x509: malformed certificate"},
  };
  for (const Case& c : cases) {
    Craft craft;
    craft.toc = WithSignature(c.signature);
    std::string bytes = craft.Bytes();
    base::io::BytesReader r(bytes);
    // The reader opens even for the table with a bad certificate; the failure appears only once
    // SignatureCertificates is called.
    auto reader = NewReader(r).value();
    auto certs = reader->SignatureCertificates();
    if (c.err.empty()) {
      ASSERT_TRUE(certs) << certs.error().Message();
      ASSERT_EQ(certs->size(), c.count);
      if (c.count > 0) {
        EXPECT_EQ((*certs)[0].Subject().CommonName, "signer");
      }
    } else {
      // "AAAA" is valid base64 for three zero bytes, which form no certificate. It is at index 1
      // of 2, hence "[1/2]", and the good certificate before it is not returned either.
      ASSERT_FALSE(certs);
      EXPECT_THAT(certs.error().Message(), ::testing::StartsWith(c.err));
    }
  }

  // Times: with an offset, without one (UTC), and none at all (logged).
  std::string logged;
  // The default logger is shared by the whole process, so it is kept here to be put back.
  base::Logger previous = base::DefaultLogger();
  base::SetDefaultLogger(base::Logger(base::NewTextHandler([&](std::string_view line) {
    logged += line;
    return base::Error();
  })));
  Craft craft;
  craft.toc = WithSignature("<creation-time>2024-05-06T07:08:09+02:00</creation-time>"
                            "<file id=\"1\"><name>f</name><type>file</type>"
                            "<atime>2024-05-06T07:08:09</atime><mtime>yesterday</mtime></file>");
  std::string bytes = craft.Bytes();
  base::io::BytesReader r(bytes);
  auto reader = NewReader(r);
  // Restored before the ASSERT, which returns from the test on failure: the handler holds a
  // reference to logged and must not outlive it.
  base::SetDefaultLogger(previous);
  ASSERT_TRUE(reader) << reader.error().Message();
  const tableOfContents& toc = *(*reader)->Document().TOC;
  // 07:08:09 at +02:00 is 05:08:09 UTC on 2024-05-06, that is 1714953600 + 18489 seconds.
  EXPECT_EQ(toc.CreationTime->time.Unix(), 1714972089);
  EXPECT_EQ(toc.Files[0]->ATime->time, base::Date(2024, base::Month::kMay, 6, 7, 8, 9, 0, base::UTC()));
  // A malformed time does not fail the read: the element is present and holds the zero time.
  EXPECT_TRUE(toc.Files[0]->MTime->time.IsZero());
  EXPECT_THAT(logged, ::testing::HasSubstr("level=ERROR msg=\"malformed time\" value=yesterday error="));
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A table of many empty times (322k in the package that found it) logs
// one line per element name and one with how many more there were, not a
// line per time.
TEST(XarReader, MalformedTimesLogOncePerElementName) {
  std::string logged;
  base::Logger previous = base::DefaultLogger();
  base::SetDefaultLogger(base::Logger(base::NewTextHandler([&](std::string_view line) {
    logged += line;
    logged += '\n';
    return base::Error();
  })));
  std::string times;
  for (int i = 0; i < 50000; ++i) times += "<atime/>";
  Craft craft;
  craft.toc = WithSignature("<file id=\"1\"><name>f</name>" + times + "<mtime>soon</mtime><ctime/></file>");
  std::string bytes = craft.Bytes();
  // Two reads of the same bytes show that the limit applies to each table: the second must log its
  // first malformed times again.
  for (int read = 0; read < 2; ++read) {
    base::io::BytesReader r(bytes);
    auto reader = NewReader(r);
    ASSERT_TRUE(reader) << reader.error().Message();
  }
  base::SetDefaultLogger(previous);
  // The closing quote in the pattern keeps "more malformed times" out of this count.
  EXPECT_EQ(Count(logged, "msg=\"malformed time\""), 6u) << logged;  // atime, mtime, ctime; twice
  // 50000 empty atimes less the one already logged leave 49999. The single mtime and ctime leave
  // nothing over, so each read adds just this one summary line.
  EXPECT_EQ(Count(logged, "msg=\"more malformed times\" element=atime count=49999"), 2u) << logged;
  EXPECT_EQ(Count(logged, "more malformed times"), 2u) << logged;
}

// Empty elements pack a million into a few KiB of zlib; decoding them once
// took 2.84 GB. What the reader would build is bounded by the table's size.
TEST(XarReader, RefusesTablesThatDecodeFarLargerThanTheirText) {
  const std::string head = std::string(kXMLHeader) +
                           "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>";
  const std::string tail = "</toc></xar>";
  auto filled = [&](std::string_view unit) {
    std::string toc = head;
    size_t n = (static_cast<size_t>(kMaxManifestSize) - head.size() - tail.size()) / unit.size();
    toc.reserve(head.size() + n * unit.size() + tail.size());
    for (size_t i = 0; i < n; ++i) toc += unit;
    return toc + tail;
  };
  struct Case {
    std::string name;
    std::string toc;
  } cases[] = {
      {"empty files", filled("<file/>")},
      {"files with an end tag", filled("<file></file>")},
      {"nested files", filled("<file><file/></file>")},
      {"unknown elements", filled("<a/>")},
      // A prefix changes no element the decoder makes: these are files.
      {"prefixed files", filled("<a:file/>")},
      {"prefixed files and names", filled("<a:file><b:name>n</b:name></a:file>")},
  };
  for (const Case& c : cases) {
    Craft craft;
    craft.toc = c.toc;
    std::string bytes = craft.Bytes();
    if (c.name == "empty files") {
      // Shows how small such an archive is: some 16 MiB of table from under 40000 bytes.
      EXPECT_LT(bytes.size(), 40000u);
    }
    base::io::BytesReader r(bytes);
    auto reader = NewReader(r);
    ASSERT_FALSE(reader) << c.name;
    EXPECT_TRUE(base::Is(reader.error(), ErrManifestTooLarge)) << c.name;
    // The cause after the prefix tells this refusal from the one on announced lengths, whose
    // message is "manifest too large" alone.
    EXPECT_THAT(reader.error().Message(), ::testing::StartsWith("manifest too large: xml: document too large: "))
        << c.name;
  }

  // A real package of many files, as the writer lays them out, reads.
  std::vector<std::pair<std::string, std::string>> files;
  // The entries are real ones, each with its tags and two 40-digit digests, so their text is long
  // enough to earn the memory they decode into.
  for (int i = 0; i < 3000; ++i) files.emplace_back("file-" + std::to_string(i), "x");
  std::string bytes = Write(files, NoCompression());
  base::io::BytesReader r(bytes);
  auto reader = NewReader(r);
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_EQ((*reader)->Document().TOC->Files.size(), 3000u);
}

// A line of /proc/self/status in bytes ("VmHWM", "VmRSS").
int64_t StatusBytes(std::string_view key) {
  std::string status = base::ReadFile("/proc/self/status").value_or("");
  size_t at = status.find(std::string(key) + ":");
  // Also the result when the status file cannot be read, as the text is then empty. The child
  // treats a negative baseline as a failure.
  if (at == std::string::npos) return -1;
  // strtoll skips the blanks after the colon and stops at the unit, which is kB: "VmRSS:  5120 kB"
  // gives 5120 * 1024 = 5242880.
  return std::strtoll(status.c_str() + at + key.size() + 1, nullptr, 10) * 1024;
}

// What the reader alone takes for a table of 1.8 million prefixed files
// (32 KiB of zlib), read in a child that measures its own peak from before
// the read (it once built every file, 1.9 GB; the child's address space is
// held to 1.5 GB so that such a fault fails the case, not the machine).
TEST(XarReader, APrefixedTableOfFilesPeaksWithinItsBound) {
  Craft craft;
  const std::string unit = "<a:file/>";
  craft.toc = std::string(kXMLHeader) + "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>";
  // 12 is the length of the closing "</toc></xar>". At 9 bytes a unit this gives 1864120 files.
  const size_t n = (static_cast<size_t>(kMaxManifestSize) - craft.toc.size() - 12) / unit.size();
  craft.toc.reserve(craft.toc.size() + n * unit.size() + 12);
  for (size_t i = 0; i < n; ++i) craft.toc += unit;
  craft.toc += "</toc></xar>";
  // Built before the fork, so that compressing the table does not count towards the reader's peak.
  const std::string bytes = craft.Bytes();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both the soft and the hard limit. An allocation beyond it fails and surfaces as an
    // exception, which the catch below turns into status 4.
    rlimit limit{int64_t{1536} << 20, int64_t{1536} << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    // The peak counts from here: "5" resets it to what is resident now.
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    // fputs may only fill the buffer; the write can fail as late as fclose, so both results are
    // checked.
    if (clear == nullptr || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) ::_exit(3);
    // The child never returns into the test program, whatever the reader does.
    try {
      // Taken after the reset, so that the peak and this baseline start from the same resident
      // size.
      const int64_t before = StatusBytes("VmRSS");
      base::io::BytesReader r(bytes);
      auto reader = NewReader(r);
      const int64_t peak = StatusBytes("VmHWM") - before;
      std::fprintf(stderr, "the reader's peak: %lld bytes\n", static_cast<long long>(peak));
      // Status 1 covers both a table that was accepted and one refused for another reason. _exit
      // leaves without running the test program's exit handlers or flushing output buffers copied
      // from the parent.
      if (reader || !base::Is(reader.error(), ErrManifestTooLarge)) ::_exit(1);
      ::_exit(before >= 0 && peak <= (int64_t{100} << 20) ? 0 : 2);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal has to stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(status)) << "the reader's child ended by signal " << WTERMSIG(status);
  // One check for each status the child can give, so that a failure names its cause; 0 passes all
  // four.
  EXPECT_NE(WEXITSTATUS(status), 1) << "the table was not refused as too large";
  EXPECT_NE(WEXITSTATUS(status), 2) << "the reader took more than 100 MB (its peak is on the standard error)";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not reset its peak";
  EXPECT_NE(WEXITSTATUS(status), 4) << "the reader threw (out of memory)";
}

}  // namespace
}  // namespace common::xar
