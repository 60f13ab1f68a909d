/*
 * Reads and writes xar archives: a big-endian header, a zlib-compressed XML table of contents,
 * then a heap of file data. NewReader checks the header, inflates and decodes the table within
 * memory limits, and, if the source can seek, compares the table's digest with the one in the
 * heap. On the writing side, WriteFile streams each file through a compression into the heap and
 * records it in the table. WriteTo comes after the files: it marshals the table, appends its
 * digest to the heap and sends out header, table and heap.
 */
#include "common/xar/xar.h"

#include <openssl/evp.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/base64.h"
#include "base/compress/compress.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/io/bufio.h"
#include "base/log.h"

namespace common::xar {

using base::Error;
namespace io = base::io;

QK_DEFINE_RECORD(checksumElement)
QK_DEFINE_RECORD(keyInfo)
QK_DEFINE_RECORD(signatureElement)
QK_DEFINE_RECORD(fileChecksum)
QK_DEFINE_RECORD(fileEncoding)
QK_DEFINE_RECORD(fileData)
QK_DEFINE_RECORD(extendedAttribute)
QK_DEFINE_RECORD(finderCreateTime)
QK_DEFINE_RECORD(file)
QK_DEFINE_RECORD(tableOfContents)
QK_DEFINE_RECORD(document)

const Error ErrMalformedFileSignature = base::New("malformed file signature");
const Error ErrMalformedHeaderSize = base::New("malformed header size");
const Error ErrUnsupportedHeaderVersion = base::New("unsupported header version");
const Error ErrExtendedHeaderMismatch = base::New("extended header length mismatch");
const Error ErrMissingManifestChecksum = base::New("missing manifest checksum");
const Error ErrUnsupportedHeaderChecksum = base::New("unsupported header checksum");
const Error ErrManifestTooLarge = base::New("manifest too large");
const Error ErrManifestSizeMismatch = base::New("manifest size mismatch");
const Error ErrCompressedManifestMismatch = base::New("compressed manifest size mismatch");
const Error ErrMalformedManifestChecksum = base::New("malformed manifest checksum");
const Error ErrMismatchedManifestChecksum = base::New("mismatched manifest checksum");
const Error ErrInvalidManifestChecksum = base::New("invalid manifest checksum");

namespace {

struct algorithmName {
  checksumAlgorithm algorithm;
  std::string_view name;
  size_t size;
};
// The names double as the style texts of the table of contents, and the sizes are digest lengths
// in bytes.
constexpr algorithmName kAlgorithms[] = {
    {checksumAlgorithm::kNone, "none", 0},     {checksumAlgorithm::kSHA1, "sha1", 20},
    {checksumAlgorithm::kMD5, "md5", 16},      {checksumAlgorithm::kSHA224, "sha224", 28},
    {checksumAlgorithm::kSHA256, "sha256", 32}, {checksumAlgorithm::kSHA384, "sha384", 48},
    {checksumAlgorithm::kSHA512, "sha512", 64},
};

// Null for a number outside the table, which can happen because NewReader casts the header's raw
// field to the enum.
const algorithmName* find(checksumAlgorithm a) {
  for (const algorithmName& n : kAlgorithms)
    if (n.algorithm == a) return &n;
  return nullptr;
}

uint64_t be(const char* p, int bytes) {
  uint64_t v = 0;
  // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the higher
  // bits. The bytes 01 02 give 0x0102, or 258.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

void putBE(std::string& out, uint64_t v, int bytes) {
  // Most significant byte first, the inverse of be: 258 in two bytes is 01 02.
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// Counts and hashes every byte written on its way to the sink.
class hashWriter final : public io::Writer {
 public:
  hashWriter(io::Writer& w, std::unique_ptr<Hasher> h) : w_(w), h_(std::move(h)) {}
  // Just the bytes the sink accepted are hashed and counted, so both stay true to the sink after a
  // short write.
  io::IOResult Write(std::string_view p) override {
    io::IOResult r = w_.Write(p);
    (void)h_->Write(p.substr(0, r.n));  // hashing never fails
    count_ += static_cast<int64_t>(r.n);
    return r;
  }
  int64_t count_ = 0;
  io::Writer& w_;
  std::unique_ptr<Hasher> h_;
};

// Counts and hashes every byte read through it.
class hashReader final : public io::Reader {
 public:
  hashReader(io::Reader& r, std::unique_ptr<Hasher> h) : r_(r), h_(std::move(h)) {}
  io::IOResult Read(std::span<char> p) override {
    io::IOResult r = r_.Read(p);
    (void)h_->Write(std::string_view(p.data(), r.n));  // hashing never fails
    count_ += static_cast<int64_t>(r.n);
    return r;
  }
  int64_t count_ = 0;
  io::Reader& r_;
  std::unique_ptr<Hasher> h_;
};

// The bytes of the in-memory heap: written once, then read to the end.
class memoryHeap final : public HeapStore {
 public:
  io::IOResult Write(std::string_view p) override {
    buf_.append(p);
    return {p.size(), {}};
  }
  io::IOResult Read(std::span<char> p) override {
    // An empty buffer gives zero bytes and no error, even at the end of the data.
    if (p.empty()) return {};
    if (pos_ >= buf_.size()) return {0, io::ErrEOF};
    size_t n = std::min(p.size(), buf_.size() - pos_);
    std::memcpy(p.data(), buf_.data() + pos_, n);
    pos_ += n;
    return {n, {}};
  }

 private:
  std::string buf_;
  size_t pos_ = 0;
};

// A compression's sink that closes the heap's sink when that can be closed.
class storedSink final : public io::WriteCloser {
 public:
  explicit storedSink(io::Writer& w) : w_(w) {}
  io::IOResult Write(std::string_view p) override { return w_.Write(p); }
  Error Close() override {
    // In WriteFile the sink is a hashWriter, which is no Closer, so closing does nothing and the
    // heap stays open for the next file.
    if (auto* c = dynamic_cast<io::Closer*>(&w_)) return c->Close();
    return {};
  }

 private:
  io::Writer& w_;
};

// Without a prefix: permission bits of decimal 420 give "644".
std::string octal(uint32_t v) { return base::Sprintf("%o", static_cast<int64_t>(v)); }

}  // namespace

std::string String(checksumAlgorithm a) {
  // A number outside the table comes back in decimal, so it matches none of the style names.
  if (const algorithmName* n = find(a)) return std::string(n->name);
  return std::to_string(static_cast<uint32_t>(a));
}

std::optional<checksumAlgorithm> AlgorithmNamed(std::string_view style) {
  for (const algorithmName& n : kAlgorithms)
    if (n.name == style) return n.algorithm;
  return std::nullopt;
}

size_t DigestSize(checksumAlgorithm a) {
  const algorithmName* n = find(a);
  return n ? n->size : 0;
}

std::unique_ptr<Hasher> Hasher::New(checksumAlgorithm a) {
  const EVP_MD* md = nullptr;
  switch (a) {
    case checksumAlgorithm::kSHA1: md = EVP_sha1(); break;
    case checksumAlgorithm::kMD5: md = EVP_md5(); break;
    case checksumAlgorithm::kSHA224: md = EVP_sha224(); break;
    case checksumAlgorithm::kSHA256: md = EVP_sha256(); break;
    case checksumAlgorithm::kSHA384: md = EVP_sha384(); break;
    case checksumAlgorithm::kSHA512: md = EVP_sha512(); break;
    // kNone and unknown numbers give null, so a caller must pick a supported algorithm or test the
    // result.
    default: return nullptr;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    // EVP_MD_CTX_free accepts null, so this serves both a failed allocation and a failed
    // initialisation.
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<Hasher>(new Hasher(ctx));
}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

io::IOResult Hasher::Write(std::string_view p) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p.data(), p.size());
  return {p.size(), {}};
}

// Finalises the digest: call it once, after the last Write.
std::string Hasher::Sum() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

namespace {

// The malformed times of the table being read, by element name: the
// first of each is logged as it is met, the rest counted.
struct malformedTimes {
  std::map<std::string, int64_t, std::less<>> counts;
};
// One pointer per thread keeps tables read in parallel from mixing their tallies. While it is
// null, each malformed time is logged.
thread_local malformedTimes* tMalformedTimes = nullptr;

// Points the times decoded on this thread at one table's tally, and logs
// what it left unlogged once the table is read.
class malformedTimesScope {
 public:
  malformedTimesScope() : previous_(tMalformedTimes) { tMalformedTimes = &tally_; }
  ~malformedTimesScope() {
    // Putting the earlier pointer back lets scopes nest and leaves nothing pointing at tally_ once
    // it is destroyed.
    tMalformedTimes = previous_;
    for (const auto& [name, count] : tally_.counts)
      if (count > 1) base::DefaultLogger().Error("more malformed times", "element", name, "count", count - 1);
  }
  malformedTimesScope(const malformedTimesScope&) = delete;
  malformedTimesScope& operator=(const malformedTimesScope&) = delete;

 private:
  malformedTimes tally_;
  malformedTimes* previous_;
};

// Tries a time with a zone, such as 2020-01-02T03:04:05Z, then the same form without one. Text
// that fits neither gives the zero time and a log entry, not an error, so one bad time does not
// fail the whole table.
base::Time parseTimestamp(std::string_view text, std::string_view element) {
  auto zoned = base::Parse(base::kRFC3339, text);
  if (zoned) return *zoned;
  auto plain = base::Parse("2006-01-02T15:04:05", text);
  if (plain) return *plain;
  if (tMalformedTimes != nullptr) {
    auto it = tMalformedTimes->counts.find(element);
    if (it == tMalformedTimes->counts.end()) it = tMalformedTimes->counts.emplace(std::string(element), 0).first;
    // A new element starts at 0 and becomes 1 here, which falls through to the log; from 2 on it
    // is just counted.
    if (++it->second > 1) return base::Time();
  }
  base::DefaultLogger().Error("malformed time", "value", std::string(text), "error",
                              base::Join({zoned.error(), plain.error()}).Message());
  return base::Time();
}

}  // namespace

base::Result<std::string> Timestamp::MarshalText() const { return time.Format(base::kRFC3339); }

Error Timestamp::UnmarshalXML(base::xml::Decoder& d, const base::xml::StartElement& start) {
  std::string text;
  QK_RETURN_IF_ERROR(d.DecodeElement(base::reflect::Ref::Of(text), start));
  time = parseTimestamp(text, start.name.Local);
  return {};
}

Error Timestamp::UnmarshalText(std::string_view text) {
  time = parseTimestamp(text, "");
  return {};
}

// Reading.

base::Result<std::unique_ptr<Reader>> NewReader(io::Reader& src) {
  char head[28];
  auto readFull = [&](std::span<char> p) -> Error {
    io::IOResult r = io::ReadFull(src, p);
    return r.err;
  };
  // The signature and header size come first, so other kinds of input are refused after six bytes.
  QK_RETURN_IF_ERROR(readFull(std::span<char>(head, 6)));
  if (std::memcmp(head, "xar!", 4) != 0) return std::unexpected(ErrMalformedFileSignature);
  int64_t headerSize = static_cast<int64_t>(be(head + 4, 2));
  if (headerSize < kHeaderSize) return std::unexpected(ErrMalformedHeaderSize);
  QK_RETURN_IF_ERROR(readFull(std::span<char>(head + 6, 22)));
  if (be(head + 6, 2) != 1) return std::unexpected(ErrUnsupportedHeaderVersion);
  uint64_t compressed = be(head + 8, 8);
  uint64_t uncompressed = be(head + 16, 8);
  auto algorithm = static_cast<checksumAlgorithm>(be(head + 24, 4));
  // A header may be longer than the known fields. The surplus is read and dropped, because the
  // table starts after it; a size of kHeaderSize + 4 skips four bytes.
  if (int64_t extra = headerSize - kHeaderSize; extra > 0) {
    io::LimitedReader extraBytes(src, extra);
    auto skipped = io::Copy(io::Discard(), extraBytes);
    if (!skipped) return std::unexpected(skipped.error());
    if (*skipped != extra) return std::unexpected(ErrExtendedHeaderMismatch);
  }
  if (algorithm == checksumAlgorithm::kNone) return std::unexpected(ErrMissingManifestChecksum);
  if (algorithm != checksumAlgorithm::kSHA1 && algorithm != checksumAlgorithm::kMD5)
    return std::unexpected(ErrUnsupportedHeaderChecksum);
  // Both sizes come from the input, so they are capped before the compressed one sets an
  // allocation below.
  if (compressed > kMaxManifestSize || uncompressed > kMaxManifestSize) return std::unexpected(ErrManifestTooLarge);

  std::unique_ptr<Reader> reader(new Reader());
  reader->algorithm_ = algorithm;
  // Offsets in the table count from the start of the heap, which follows the compressed table: a
  // 28-byte header and 500 compressed bytes put it at 528.
  reader->heapOffset_ = headerSize + static_cast<int64_t>(compressed);

  std::string stored(compressed, '\0');
  io::IOResult got = io::ReadFull(src, stored);
  // The header promised these bytes, so even a clean end of input here means truncation.
  if (got.err) return std::unexpected(got.err == io::ErrEOF ? io::ErrUnexpectedEOF : got.err);
  // The algorithm is SHA-1 or MD5 by now, both of which New supports. The digest covers the table
  // as stored, still compressed.
  std::unique_ptr<Hasher> hash = Hasher::New(algorithm);
  (void)hash->Write(stored);  // hashing never fails
  reader->checksum_ = hash->Sum();

  io::BytesReader storedReader(stored);
  auto inflater = base::compress::NewZlibReader(storedReader);
  // Inflation stops at the declared size, however far the stream would expand; the checks after
  // decoding detect any surplus.
  io::LimitedReader limited(*inflater, static_cast<int64_t>(uncompressed));
  std::string text = QK_TRY(io::ReadAll(limited));
  // A table of empty elements packs a million of them into a few KiB of
  // zlib: what decoding it builds (the parser's tree, then every file and
  // field made, whatever prefix its element's name bears) is bounded by
  // its text's size, and in all.
  const int64_t mayBuild =
      std::min(kManifestMemoryFactor * static_cast<int64_t>(text.size()) + kManifestMemoryFloor, kManifestMemoryLimit);
  Error decoded;
  {
    // The inner block ends the scope right after decoding, so leftover counts are logged even when
    // an error is returned below.
    malformedTimesScope times;
    decoded = base::xml::Unmarshal(text, reader->doc_,
                                   base::xml::UnmarshalOptions{.onlySpaceAfterRoot = true, .maxBytes = mayBuild});
  }
  if (base::Is(decoded, base::xml::ErrTooLarge)) return std::unexpected(base::Errorf("%w: %w", ErrManifestTooLarge, decoded));
  if (base::Is(decoded, base::xml::ErrContentAfterRoot)) return std::unexpected(ErrManifestSizeMismatch);
  if (decoded) return std::unexpected(decoded);
  // The limit can stop reading just before the stream's end is seen. One more byte means the table
  // is longer than declared, end of input means it fits, and any other error is passed on.
  if (!inflater->Done()) {
    char one[1];
    io::IOResult more = inflater->Read(one);
    if (more.n > 0) return std::unexpected(ErrCompressedManifestMismatch);
    if (more.err != io::ErrEOF) return std::unexpected(more.err);
  }
  // The zlib stream must fill the compressed size exactly; left-over bytes may sit in the
  // inflater's buffer or still be unread.
  if (inflater->Buffered() > 0 || storedReader.Len() > 0) return std::unexpected(ErrCompressedManifestMismatch);

  const document& doc = reader->doc_;
  if (!doc.TOC || !doc.TOC->Checksum) return std::unexpected(ErrMissingManifestChecksum);
  const checksumElement& sum = *doc.TOC->Checksum;
  // 20 for SHA-1, 16 for MD5. This also bounds the size of the buffer allocated for the stored
  // digest below.
  if (sum.Size != static_cast<int64_t>(DigestSize(algorithm))) return std::unexpected(ErrMalformedManifestChecksum);
  if (sum.Style != String(algorithm)) return std::unexpected(ErrMismatchedManifestChecksum);

  // Comparing with the stored digest means jumping into the heap, so it is done just for a source
  // that can seek. Any other source gets its Reader without this comparison.
  if (auto* seeker = dynamic_cast<io::Seeker*>(&src)) {
    int64_t at = 0;
    // A negative offset would point back into the header or table, and a huge one could overflow
    // the sum.
    if (sum.Offset < 0 || __builtin_add_overflow(reader->heapOffset_, sum.Offset, &at))
      return std::unexpected(ErrInvalidManifestChecksum);
    QK_TRY(seeker->Seek(at, io::Whence::kStart));
    std::string want(static_cast<size_t>(sum.Size), '\0');
    // A digest cut short by the end of input gives the same error as one that differs.
    if (io::ReadFull(src, want).err || want != reader->checksum_) return std::unexpected(ErrInvalidManifestChecksum);
  }
  return reader;
}

base::Result<std::vector<base::x509::Certificate>> Reader::SignatureCertificates() const {
  std::vector<base::x509::Certificate> out;
  // An archive without a signature or key info gives an empty list, not an error.
  if (!doc_.TOC || !doc_.TOC->Signature || !doc_.TOC->Signature->KeyInfo) return out;
  const std::vector<std::string>& texts = doc_.TOC->Signature->KeyInfo->Certificates;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto der = base::Base64Decode(texts[i]);
    // Decoding and parsing failures end up in one result, so both get the same position prefix.
    // The first bad certificate fails the whole call.
    base::Result<base::x509::Certificate> cert =
        der ? base::x509::ParseCertificate(std::span(reinterpret_cast<const uint8_t*>(der->data()), der->size()))
            : base::Result<base::x509::Certificate>(std::unexpected(der.error()));
    if (!cert)
      return std::unexpected(base::Errorf("x590[%d/%d]: %w", static_cast<int64_t>(i),
                                          static_cast<int64_t>(texts.size()), cert.error()));
    out.push_back(std::move(*cert));
  }
  return out;
}

// Writing.

Compression NoCompression() {
  // Returns a factory that is called with the heap sink for each file. The sink it makes refers to
  // that writer and must not outlive it.
  return [](io::Writer& heap) -> base::Result<CompressedSink> {
    return CompressedSink{std::make_unique<storedSink>(heap), "application/octet-stream"};
  };
}

Compression ZLibCompression(int level) {
  return [level](io::Writer& heap) -> base::Result<CompressedSink> {
    auto z = QK_TRY(base::compress::NewZlibWriter(heap, level));
    return CompressedSink{std::move(z), "application/x-gzip"};
  };
}

Compression DefaultCompression() { return ZLibCompression(base::compress::kBestCompression); }

// heap_ is set from ownHeap_, so ownHeap_ must be declared first: members are initialised in
// declaration order.
Writer::Writer() : ownHeap_(std::make_unique<memoryHeap>()), heap_(ownHeap_.get()) {}
// The store stays the caller's and must outlive the Writer, which also reads it back in WriteTo.
Writer::Writer(HeapStore& store) : heap_(&store) {}
Writer::~Writer() = default;

Error Writer::WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time,
                        io::Reader& src, const Compression& compression) {
  // Data runs from src through source, which hashes the original bytes, into the compression and
  // on through stored, which hashes what reaches the heap.
  hashWriter stored(*heap_, Hasher::New(checksumAlgorithm::kSHA1));
  CompressedSink sink = QK_TRY(compression(stored));
  hashReader source(src, Hasher::New(checksumAlgorithm::kSHA1));
  QK_TRY(io::Copy(*sink.sink, source));
  // Closing flushes what the compression still holds, so it must come before stored's count and
  // digest are read.
  QK_RETURN_IF_ERROR(sink.sink->Close());

  auto f = std::make_shared<file>();
  f->ID = nextID_;
  // Just the last path element is kept: "a/b.txt" becomes "b.txt".
  f->Name = base::filepath::Base(name);
  f->Type = "file";
  f->Mode = octal(mode.Perm().Bits());
  f->UID = uid;
  f->GID = gid;
  fileData& d = f->Data.emplace();
  // Size is the original length and Length the stored one. If a first file of 100 bytes is stored
  // in 60, it gets Offset 0, Size 100 and Length 60, and the next file starts at Offset 60.
  d.Offset = heapOffset_;
  d.Size = source.count_;
  d.Length = stored.count_;
  d.UnarchivedChecksum = {"sha1", base::HexEncode(source.h_->Sum())};
  d.ArchivedChecksum = fileChecksum{"sha1", base::HexEncode(stored.h_->Sum())};
  d.Encoding.Style = std::move(sink.encoding);
  toc_.Files.push_back(std::move(f));
  ++nextID_;
  heapOffset_ += stored.count_;
  return {};
}

base::Result<int64_t> Writer::WriteTo(io::Writer& dst) {
  // The table has to state where its own digest lies before that digest can exist. This works
  // because a SHA-1 digest is 20 bytes and goes directly after the last file: with 60 bytes in the
  // heap, its offset is 60.
  toc_.Checksum = checksumElement{"sha1", heapOffset_, 20};
  document doc{{}, toc_};
  std::string xml = QK_TRY(base::xml::Marshal(doc));

  io::StringWriter compressed;
  hashWriter hashed(compressed, Hasher::New(checksumAlgorithm::kSHA1));
  auto z = QK_TRY(base::compress::NewZlibWriter(hashed, base::compress::kBestCompression));
  io::IOResult w1 = z->Write(kXMLHeader);
  if (w1.err) return std::unexpected(w1.err);
  io::IOResult w2 = z->Write(xml);
  if (w2.err) return std::unexpected(w2.err);
  // The digest and the compressed length taken below are complete only after this flush.
  QK_RETURN_IF_ERROR(z->Close());
  // The XML header is part of the inflated text, so the declared size must include it.
  int64_t uncompressed = static_cast<int64_t>(kXMLHeader.size() + xml.size());

  std::string digest = hashed.h_->Sum();
  // Must be the next write to the heap after the offset was recorded above, or the table would
  // point at other bytes.
  io::IOResult appended = heap_->Write(digest);
  if (appended.err) return std::unexpected(appended.err);
  heapOffset_ += static_cast<int64_t>(digest.size());

  std::string header = "xar!";
  // The field widths and their order mirror what NewReader parses: with the four signature bytes
  // they add up to 28.
  putBE(header, kHeaderSize, 2);
  putBE(header, 1, 2);
  putBE(header, static_cast<uint64_t>(hashed.count_), 8);
  putBE(header, static_cast<uint64_t>(uncompressed), 8);
  putBE(header, static_cast<uint32_t>(checksumAlgorithm::kSHA1), 4);

  int64_t written = 0;
  // The table must directly follow the header and the heap the table, since readers derive the
  // heap's start from those two lengths.
  for (std::string_view part : {std::string_view(header), std::string_view(compressed.str())}) {
    io::IOResult w = dst.Write(part);
    written += static_cast<int64_t>(w.n);
    if (w.err) return std::unexpected(w.err);
  }
  // Reads the heap from its current read position to its end, with the digest as the last bytes.
  auto heapBytes = io::Copy(dst, *heap_);
  if (!heapBytes) return std::unexpected(heapBytes.error());
  return written + *heapBytes;
}

}  // namespace common::xar
