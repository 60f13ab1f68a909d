// Writing component packages for the installer in the flat form: a xar
// archive of "PackageInfo" (the package information), "Bom" (the bill of
// materials), "Payload" (gzip-compressed cpio of what is installed) and,
// when scripts were added, "Scripts" (gzip-compressed cpio of
// "./preinstall" and "./postinstall").
//
//   auto w = QK_TRY(common::apple::pkg::NewWriter(dst));
//   w->Info.Identifier = "com.example.configuration";
//   QK_RETURN_IF_ERROR(w->WriteDirectory(".", 0755, 0, 80, {}));
//   QK_RETURN_IF_ERROR(w->WriteFile("./Configuration", 0644, 0, 80, mtime, src));
//   QK_RETURN_IF_ERROR(w->Close());   // the package reaches dst only now
//
// Add the root directory first and every directory before what it holds
// (the bill of materials refuses anything else). Everything stays in
// memory until Close; equal inputs give equal packages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/compress/compress.h"
#include "base/error.h"
#include "base/filemode.h"
#include "base/io/io.h"
#include "base/time.h"
#include "common/apple/pkg/bom/bom.h"
#include "common/apple/pkg/info.h"
#include "common/cpio/cpio.h"

namespace common::apple::pkg {

extern const base::Error ErrWriterAfterClose;     // "writer after close"
extern const base::Error ErrWriterAlreadyClosed;  // "writer already closed"
extern const base::Error ErrScriptAlreadyWritten; // "script already written"
extern const base::Error ErrUnknownScript;        // "unknown script"

enum class ScriptKind { kPreInstall = 0, kPostInstall = 1 };

// A source with its size: the source itself, or (when its size could be
// learnt only by reading it) its bytes in memory.
struct SizedReader {
  base::io::Reader* reader = nullptr;
  int64_t size = 0;
  std::unique_ptr<base::io::Reader> owned;
};
// By what src can tell: its size (base::io::Sizer), its file information
// (base::io::File), its end when it can seek (it is expected at its start),
// else everything read into memory.
base::Result<SizedReader> readerSize(base::io::Reader& src);

namespace detail {
// A cpio archive written into a gzip stream at the best level.
struct gzipCpio {
  explicit gzipCpio(std::unique_ptr<base::compress::CompressWriter> gz) : gz(std::move(gz)), cpio(*this->gz) {}
  // The archive's trailer, then the stream's end; both always.
  base::Error Close();
  std::unique_ptr<base::compress::CompressWriter> gz;
  cpio::Writer cpio;
};
}  // namespace detail

// The payload: a cpio archive in a gzip stream, and its bill of materials.
class PayloadWriter {
 public:
  // A directory: the permission bits in the archive, the whole mode in the
  // bill of materials.
  base::Error WriteDirectory(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                             base::Time mtime);
  // Exactly size bytes of src (one that ends early fails with ErrEOF), with
  // their cksum in the bill of materials.
  base::Error WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                        int64_t size, base::io::Reader& src);
  bom::Writer& Bom() { return bom_; }
  // The archive's trailer, then the gzip stream's end; both always.
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<PayloadWriter>> NewPayloadWriter(base::io::Writer& sink);
  explicit PayloadWriter(std::unique_ptr<base::compress::CompressWriter> gz) : out_(std::move(gz)) {}
  detail::gzipCpio out_;
  bom::Writer bom_;
};
base::Result<std::unique_ptr<PayloadWriter>> NewPayloadWriter(base::io::Writer& sink);

// The scripts: a cpio archive in a gzip stream.
class ScriptsWriter {
 public:
  // The first script also writes the directory "." (mode 0700).
  base::Error WriteScript(ScriptKind kind, int64_t timeout, int64_t estimatedRunningTime, base::io::Reader& src);
  bool IsEmpty() const { return !scripts_; }
  const std::optional<pkg::Scripts>& Scripts() const { return scripts_; }
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<ScriptsWriter>> NewScriptsWriter(base::io::Writer& sink);
  explicit ScriptsWriter(std::unique_ptr<base::compress::CompressWriter> gz) : out_(std::move(gz)) {}
  detail::gzipCpio out_;
  std::optional<pkg::Scripts> scripts_;
};
base::Result<std::unique_ptr<ScriptsWriter>> NewScriptsWriter(base::io::Writer& sink);

class Writer {
 public:
  // Filled by the caller any time before Close; FormatVersion starts at 2.
  PackageInfo Info;

  base::Error WriteDirectory(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                             base::Time mtime);
  base::Error WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                        base::io::Reader& src);
  base::Error WriteScript(ScriptKind kind, int64_t timeout, int64_t estimatedRunningTime, base::io::Reader& src);
  // Finishes the package and writes it to the destination; once.
  base::Error Close();

 private:
  friend base::Result<std::unique_ptr<Writer>> NewWriter(base::io::Writer& dst);
  explicit Writer(base::io::Writer& dst) : dst_(dst) {}
  base::Error writeTo(base::io::Writer& dst);

  base::io::StringWriter payloadBuffer_;
  std::unique_ptr<PayloadWriter> payload_;
  base::io::StringWriter scriptsBuffer_;
  std::unique_ptr<ScriptsWriter> scripts_;
  bool closed_ = false;
  base::io::Writer& dst_;
};
base::Result<std::unique_ptr<Writer>> NewWriter(base::io::Writer& dst);

}  // namespace common::apple::pkg
