// xar archives: a 28-byte big-endian header, a zlib-compressed XML table of
// contents, and a heap holding the table's checksum and every file's bytes.
//
// Reading opens an archive and checks its header, sizes and table checksum;
// it hands out the table and the signature's certificates but extracts no
// file data. Writing adds whole files, each through a compression of the
// caller's choice with SHA-1 checksums of its stored and its source bytes,
// and writes the archive in one pass:
//
//   common::xar::Writer w;
//   QK_RETURN_IF_ERROR(w.WriteFile("Payload", 0644, 0, 0, {}, src, common::xar::NoCompression()));
//   QK_TRY(w.WriteTo(dst));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/filemode.h"
#include "base/io/io.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "base/x509/x509.h"
#include "base/xml/xml.h"

namespace common::xar {

// The table's checksum algorithm as the header numbers it.
enum class checksumAlgorithm : uint32_t {
  kNone = 0,
  kSHA1 = 1,
  kMD5 = 2,
  kSHA224 = 4,
  kSHA256 = 5,
  kSHA384 = 6,
  kSHA512 = 7,
};
// "sha1", "md5", ...; a number without a name in decimal ("3").
std::string String(checksumAlgorithm a);
// The algorithm a style text names; nullopt for none.
std::optional<checksumAlgorithm> AlgorithmNamed(std::string_view style);
// Bytes of the algorithm's digest (0 for none or an unknown number).
size_t DigestSize(checksumAlgorithm a);

// A running digest of one of the named algorithms.
class Hasher final : public base::io::Writer {
 public:
  // nullptr for kNone and numbers without a name.
  static std::unique_ptr<Hasher> New(checksumAlgorithm a);
  ~Hasher() override;
  base::io::IOResult Write(std::string_view p) override;
  // The digest of everything written; the hasher is spent afterwards.
  std::string Sum();

 private:
  explicit Hasher(void* ctx) : ctx_(ctx) {}
  void* ctx_;  // the library's digest context
};

// The table of contents. Times read as RFC 3339 with an offset, else as a
// date and time in UTC; a text that is neither is logged ("malformed time")
// and reads as the zero time. Within one table only the first malformed
// time of each element name is logged; the reader then logs how many more
// there were ("more malformed times"), so that a table of a million bad
// times costs one line per name, not a million.
struct Timestamp {
  base::Time time;
  base::Result<std::string> MarshalText() const;
  base::Error UnmarshalText(std::string_view text);
  base::Error UnmarshalXML(base::xml::Decoder& d, const base::xml::StartElement& start);
};
QK_NAMED(Timestamp, time)

struct checksumElement {
  std::string Style;
  int64_t Offset = 0;
  int64_t Size = 0;
};
QK_RECORD(checksumElement, QK_FIELD(Style, "xml:\"style,attr\""), QK_FIELD(Offset, "xml:\"offset\""),
          QK_FIELD(Size, "xml:\"size\""))

struct keyInfo {
  std::string Xmlns;
  std::vector<std::string> Certificates;  // base64 DER, signer first
};
QK_RECORD(keyInfo, QK_FIELD(Xmlns, "xml:\"xmlns,attr\""),
          QK_FIELD(Certificates, "xml:\"X509Data>X509Certificate\""))

struct signatureElement {
  std::string Style;
  int64_t Offset = 0;
  int64_t Size = 0;
  std::optional<keyInfo> KeyInfo;
};
QK_RECORD(signatureElement, QK_FIELD(Style, "xml:\"style,attr\""), QK_FIELD(Offset, "xml:\"offset\""),
          QK_FIELD(Size, "xml:\"size\""), QK_FIELD(KeyInfo, "xml:\"KeyInfo,omitempty\""))

struct fileChecksum {
  std::string Style;
  std::string Digest;  // lower-case hexadecimal
};
QK_RECORD(fileChecksum, QK_FIELD(Style, "xml:\"style,attr\""), QK_FIELD(Digest, "xml:\",chardata\""))

struct fileEncoding {
  std::string Style;  // the media type
};
QK_RECORD(fileEncoding, QK_FIELD(Style, "xml:\"style,attr\""))

struct fileData {
  int64_t Offset = 0;  // of the stored bytes, from the heap's start
  int64_t Size = 0;    // of the source bytes
  int64_t Length = 0;  // of the stored bytes
  fileChecksum UnarchivedChecksum;
  std::optional<fileChecksum> ArchivedChecksum;
  fileEncoding Encoding;
};
QK_RECORD(fileData, QK_FIELD(Offset, "xml:\"offset\""), QK_FIELD(Size, "xml:\"size\""),
          QK_FIELD(Length, "xml:\"length\""), QK_FIELD(UnarchivedChecksum, "xml:\"unarchived-checksum\""),
          QK_FIELD(ArchivedChecksum, "xml:\"archived-checksum,omitempty\""),
          QK_FIELD(Encoding, "xml:\"encoding\""))

struct extendedAttribute {
  int64_t Offset = 0;
  int64_t Size = 0;
  int64_t Length = 0;
  fileChecksum UnarchivedChecksum;
  std::optional<fileChecksum> ArchivedChecksum;
  fileEncoding Encoding;
  std::string Name;
};
QK_RECORD(extendedAttribute, QK_FIELD(Offset, "xml:\"offset\""), QK_FIELD(Size, "xml:\"size\""),
          QK_FIELD(Length, "xml:\"length\""), QK_FIELD(UnarchivedChecksum, "xml:\"unarchived-checksum\""),
          QK_FIELD(ArchivedChecksum, "xml:\"archived-checksum,omitempty\""),
          QK_FIELD(Encoding, "xml:\"encoding\""), QK_FIELD(Name, "xml:\"name\""))

struct finderCreateTime {
  std::optional<Timestamp> Time;
  int64_t Nanoseconds = 0;
};
QK_RECORD(finderCreateTime, QK_FIELD(Time, "xml:\"time,omitempty\""), QK_FIELD(Nanoseconds, "xml:\"nanoseconds\""))

struct file {
  uint64_t ID = 0;
  std::string Name;
  std::string Type;
  std::string Mode;  // octal permission bits ("644")
  std::optional<int64_t> UID;
  std::optional<int64_t> GID;
  std::string User;
  std::string Group;
  std::optional<int64_t> Size;
  std::optional<fileData> Data;
  std::optional<Timestamp> ATime;
  std::optional<Timestamp> MTime;
  std::optional<Timestamp> CTime;
  std::optional<int64_t> Inode;
  std::optional<int64_t> DeviceNumber;
  std::optional<extendedAttribute> EA;
  std::optional<finderCreateTime> FinderCreateTime;
  std::vector<std::shared_ptr<file>> Files;
};
QK_RECORD(file, QK_FIELD(ID, "xml:\"id,attr\""), QK_FIELD(Name, "xml:\"name\""), QK_FIELD(Type, "xml:\"type\""),
          QK_FIELD(Mode, "xml:\"mode,omitempty\""), QK_FIELD(UID, "xml:\"uid,omitempty\""),
          QK_FIELD(GID, "xml:\"gid,omitempty\""), QK_FIELD(User, "xml:\"user,omitempty\""),
          QK_FIELD(Group, "xml:\"group,omitempty\""), QK_FIELD(Size, "xml:\"size,omitempty\""),
          QK_FIELD(Data, "xml:\"data,omitempty\""), QK_FIELD(ATime, "xml:\"atime,omitempty\""),
          QK_FIELD(MTime, "xml:\"mtime,omitempty\""), QK_FIELD(CTime, "xml:\"ctime,omitempty\""),
          QK_FIELD(Inode, "xml:\"inode,omitempty\""), QK_FIELD(DeviceNumber, "xml:\"device_number,omitempty\""),
          QK_FIELD(EA, "xml:\"ea,omitempty\""), QK_FIELD(FinderCreateTime, "xml:\"FinderCreateTime,omitempty\""),
          QK_FIELD(Files, "xml:\"file,omitempty\""))

struct tableOfContents {
  std::optional<checksumElement> Checksum;
  std::optional<Timestamp> CreationTime;
  std::optional<signatureElement> Signature;
  std::vector<std::shared_ptr<file>> Files;
};
QK_RECORD(tableOfContents, QK_FIELD(Checksum, "xml:\"checksum,omitempty\""),
          QK_FIELD(CreationTime, "xml:\"creation-time,omitempty\""),
          QK_FIELD(Signature, "xml:\"signature,omitempty\""), QK_FIELD(Files, "xml:\"file,omitempty\""))

struct document {
  base::xml::Name XMLName;
  std::optional<tableOfContents> TOC;
};
QK_RECORD(document, QK_FIELD(XMLName, "xml:\"xar\""), QK_FIELD(TOC, "xml:\"toc,omitempty\""))

// The header's size as written, and the table of contents' XML
// declaration line (39 bytes with its line feed).
inline constexpr int64_t kHeaderSize = 28;
inline constexpr std::string_view kXMLHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// A table of contents announced larger than this, compressed or not, is
// refused before it is read: real ones are a few KiB.
inline constexpr int64_t kMaxManifestSize = int64_t{16} << 20;
// What decoding a table may build (the parser's tree, counted before it is
// parsed, and the records, counted as they are made): at most this many
// times its text's size, beyond a floor that any small table passes, and
// never more than the limit. A real table spends some hundred bytes of text
// on each file; one of empty elements is refused with ErrManifestTooLarge.
inline constexpr int64_t kManifestMemoryFactor = 16;
inline constexpr int64_t kManifestMemoryFloor = int64_t{4} << 20;
inline constexpr int64_t kManifestMemoryLimit = int64_t{48} << 20;

extern const base::Error ErrMalformedFileSignature;       // "malformed file signature"
extern const base::Error ErrMalformedHeaderSize;          // "malformed header size"
extern const base::Error ErrUnsupportedHeaderVersion;     // "unsupported header version"
extern const base::Error ErrExtendedHeaderMismatch;       // "extended header length mismatch"
extern const base::Error ErrMissingManifestChecksum;      // "missing manifest checksum"
extern const base::Error ErrUnsupportedHeaderChecksum;    // "unsupported header checksum"
extern const base::Error ErrManifestTooLarge;             // "manifest too large"
extern const base::Error ErrManifestSizeMismatch;         // "manifest size mismatch"
extern const base::Error ErrCompressedManifestMismatch;   // "compressed manifest size mismatch"
extern const base::Error ErrMalformedManifestChecksum;    // "malformed manifest checksum"
extern const base::Error ErrMismatchedManifestChecksum;   // "mismatched manifest checksum"
extern const base::Error ErrInvalidManifestChecksum;      // "invalid manifest checksum"

class Reader {
 public:
  // The certificates of the signature, signer first; none (and no error)
  // without a table, signature or KeyInfo. A certificate that does not
  // decode fails all with "x590[index/count]: cause".
  base::Result<std::vector<base::x509::Certificate>> SignatureCertificates() const;

  const document& Document() const { return doc_; }
  // The table's checksum as computed over its stored bytes, and the
  // algorithm the header names.
  const std::string& Checksum() const { return checksum_; }
  checksumAlgorithm Algorithm() const { return algorithm_; }
  // Where the heap starts in the archive.
  int64_t HeapOffset() const { return heapOffset_; }

 private:
  friend base::Result<std::unique_ptr<Reader>> NewReader(base::io::Reader& src);
  Reader() = default;

  document doc_;
  std::string checksum_;
  int64_t heapOffset_ = 0;
  checksumAlgorithm algorithm_ = checksumAlgorithm::kNone;
};

// Reads and checks the header and the table of contents, and no further.
// A source that can seek (base::io::Seeker) has its stored checksum
// compared; any other is left at the heap's first byte, for its caller to
// compare as the heap passes.
base::Result<std::unique_ptr<Reader>> NewReader(base::io::Reader& src);

// A readable and writable store of the heap.
class HeapStore : public virtual base::io::Reader, public virtual base::io::Writer {};

// How a file's bytes are stored: given the heap's sink, a sink for the
// source bytes (closed once they are all written) and the media type of
// the encoding.
struct CompressedSink {
  std::unique_ptr<base::io::WriteCloser> sink;
  std::string encoding;
};
using Compression = std::function<base::Result<CompressedSink>(base::io::Writer& heap)>;

// Bytes stored unchanged ("application/octet-stream").
Compression NoCompression();
// One zlib stream at level ("application/x-gzip").
Compression ZLibCompression(int level);
// What the library uses unless told otherwise: zlib at the best level.
Compression DefaultCompression();

class Writer {
 public:
  // A writer whose heap is a fresh in-memory buffer.
  Writer();
  // A writer whose heap is store (the caller keeps it alive).
  explicit Writer(HeapStore& store);
  ~Writer();

  // Reads src to its end into the heap through compression and records
  // the file (its name's last element, the permission bits, the owner).
  // The modification time is not recorded. After an error the heap may
  // hold part of the file: abandon the writer.
  base::Error WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                        base::io::Reader& src, const Compression& compression);
  // Writes the whole archive; once, after the last WriteFile.
  base::Result<int64_t> WriteTo(base::io::Writer& dst);

  const tableOfContents& TableOfContents() const { return toc_; }

 private:
  tableOfContents toc_;
  std::unique_ptr<HeapStore> ownHeap_;
  HeapStore* heap_;
  uint64_t nextID_ = 1;
  int64_t heapOffset_ = 0;
};

inline std::unique_ptr<Writer> NewWriter() { return std::make_unique<Writer>(); }
inline std::unique_ptr<Writer> NewWriterData(HeapStore& store) { return std::make_unique<Writer>(store); }

}  // namespace common::xar
