/*
 * Builds a component package in memory and sends it to the destination on Close. Files and
 * directories go through the payload writer, which feeds a gzip-compressed cpio archive and the
 * bill of materials side by side; scripts go through a second archive of the same make. Both
 * archives gather in string buffers, because PackageInfo is the first member of the xar archive
 * and can be written only when the counts and scripts are known. Close has to end both streams
 * before writeTo reads the buffers.
 */
#include "common/apple/pkg/writer.h"

#include "base/io/file.h"
#include "common/xar/xar.h"

namespace common::apple::pkg {

using base::Error;
namespace io = base::io;

const Error ErrWriterAfterClose = base::New("writer after close");
const Error ErrWriterAlreadyClosed = base::New("writer already closed");
const Error ErrScriptAlreadyWritten = base::New("script already written");
const Error ErrUnknownScript = base::New("unknown script");

namespace {

// Writes each byte to both sinks.
class teeWriter final : public io::Writer {
 public:
  teeWriter(io::Writer& a, io::Writer& b) : a_(a), b_(b) {}
  io::IOResult Write(std::string_view p) override {
    io::IOResult r = a_.Write(p);
    // A failure of the first sink keeps the bytes from the second, so a checksum there covers only
    // what the archive took.
    if (r.err) return r;
    return b_.Write(p);
  }

 private:
  io::Writer& a_;
  io::Writer& b_;
};

// Copies exactly n bytes; a source that ends before gives ErrEOF.
Error copyN(io::Writer& dst, io::Reader& src, int64_t n) {
  io::LimitedReader limited(src, n);
  int64_t copied = QK_TRY(io::Copy(dst, limited));
  // A short source shows in the count: with 10 bytes declared and 7 left, copied is 7 and the
  // result is ErrEOF.
  if (copied < n) return io::ErrEOF;
  return {};
}

}  // namespace

base::Result<SizedReader> readerSize(io::Reader& src) {
  // Here and in the next two cases the result points to src itself, which must outlive it.
  if (auto* s = dynamic_cast<io::Sizer*>(&src)) return SizedReader{&src, s->Size(), nullptr};
  if (auto* f = dynamic_cast<io::File*>(&src)) {
    io::FileInfo info = QK_TRY(f->Stat());
    return SizedReader{&src, info.Size, nullptr};
  }
  if (auto* s = dynamic_cast<io::Seeker*>(&src)) {
    int64_t at = QK_TRY(s->Seek(0, io::Whence::kCurrent));
    int64_t end = QK_TRY(s->Seek(0, io::Whence::kEnd));
    // Go back to the old position, since the copy that follows reads from there.
    QK_TRY(s->Seek(at, io::Whence::kStart));
    return SizedReader{&src, end, nullptr};
  }
  std::string all = QK_TRY(io::ReadAll(src));
  auto owned = std::make_unique<io::StringReader>(std::move(all));
  int64_t size = static_cast<int64_t>(owned->Len());
  // Take the pointer before the move: the reader stays at its place on the heap when its ownership
  // passes to the result.
  io::Reader* r = owned.get();
  return SizedReader{r, size, std::move(owned)};
}

// The payload.

base::Result<std::unique_ptr<PayloadWriter>> NewPayloadWriter(io::Writer& sink) {
  auto gz = QK_TRY(base::compress::NewGzipWriter(sink, base::compress::kBestCompression));
  return std::unique_ptr<PayloadWriter>(new PayloadWriter(std::move(gz)));
}

Error PayloadWriter::WriteDirectory(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                                    base::Time mtime) {
  QK_RETURN_IF_ERROR(out_.cpio.WriteHeader(name, mode.Perm() | base::FileMode::kDir, uid, gid, mtime, 0));
  return bom_.AddDirectory(name, mode | base::FileMode::kDir, uid, gid, mtime);
}

Error PayloadWriter::WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                               base::Time mtime, int64_t size, io::Reader& src) {
  QK_RETURN_IF_ERROR(out_.cpio.WriteHeader(name, mode, uid, gid, mtime, size));
  bom::CRC crc;
  // One pass over the source feeds both the archive and the checksum, as a stream can't be read
  // twice.
  teeWriter both(out_.cpio, crc);
  QK_RETURN_IF_ERROR(copyN(both, src, size));
  // The bill's entry carries the finished checksum, so it can only follow the data.
  return bom_.AddFile(name, mode, uid, gid, mtime, size, crc.Sum32(), 15);
}

Error detail::gzipCpio::Close() {
  Error archive = cpio.Close();
  Error stream = gz->Close();
  return base::Join({archive, stream});
}

Error PayloadWriter::Close() { return out_.Close(); }

// The scripts.

base::Result<std::unique_ptr<ScriptsWriter>> NewScriptsWriter(io::Writer& sink) {
  auto gz = QK_TRY(base::compress::NewGzipWriter(sink, base::compress::kBestCompression));
  return std::unique_ptr<ScriptsWriter>(new ScriptsWriter(std::move(gz)));
}

Error ScriptsWriter::WriteScript(ScriptKind kind, int64_t timeout, int64_t estimatedRunningTime, io::Reader& src) {
  // An empty scripts_ means that "." is not yet in the archive. The kind is checked later, so a
  // refused kind also leaves IsEmpty false.
  if (!scripts_) {
    QK_RETURN_IF_ERROR(out_.cpio.WriteHeader(".", 0700 | base::FileMode::kDir, 0, 0, {}, 0));
    scripts_.emplace();
  }
  std::optional<ScriptReference>* slot = nullptr;
  std::string_view name;
  switch (kind) {
    case ScriptKind::kPreInstall:
      slot = &scripts_->PreInstall;
      name = "./preinstall";
      break;
    case ScriptKind::kPostInstall:
      slot = &scripts_->PostInstall;
      name = "./postinstall";
      break;
    default: return ErrUnknownScript;
  }
  // A second script of the same kind is turned down before its header or bytes reach the archive.
  if (slot->has_value()) return ErrScriptAlreadyWritten;
  *slot = ScriptReference{std::string(name), timeout, estimatedRunningTime};
  SizedReader sized = QK_TRY(readerSize(src));
  // Owner and time are fixed, not taken from the source, so equal scripts give equal bytes.
  QK_RETURN_IF_ERROR(out_.cpio.WriteHeader(name, 0700, 0, 0, {}, sized.size));
  return copyN(out_.cpio, *sized.reader, sized.size);
}

Error ScriptsWriter::Close() { return out_.Close(); }

// The package.

base::Result<std::unique_ptr<Writer>> NewWriter(io::Writer& dst) {
  std::unique_ptr<Writer> w(new Writer(dst));
  // The archive writers get buffers that are members of the heap object, so returning the
  // unique_ptr doesn't move them.
  w->payload_ = QK_TRY(NewPayloadWriter(w->payloadBuffer_));
  w->scripts_ = QK_TRY(NewScriptsWriter(w->scriptsBuffer_));
  w->Info.FormatVersion = 2;
  return w;
}

Error Writer::WriteDirectory(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid,
                             base::Time mtime) {
  if (closed_) return ErrWriterAfterClose;
  return payload_->WriteDirectory(name, mode, uid, gid, mtime);
}

Error Writer::WriteFile(std::string_view name, base::FileMode mode, uint32_t uid, uint32_t gid, base::Time mtime,
                        io::Reader& src) {
  if (closed_) return ErrWriterAfterClose;
  // The size stands in the cpio header ahead of the data, so it must be known first. When the
  // source had to be read, sized owns the bytes and has to last through the call.
  SizedReader sized = QK_TRY(readerSize(src));
  return payload_->WriteFile(name, mode, uid, gid, mtime, sized.size, *sized.reader);
}

Error Writer::WriteScript(ScriptKind kind, int64_t timeout, int64_t estimatedRunningTime, io::Reader& src) {
  return scripts_->WriteScript(kind, timeout, estimatedRunningTime, src);
}

Error Writer::Close() {
  if (closed_) return ErrWriterAlreadyClosed;
  // Set before the work, so a Close that failed can't be run again on streams already ended.
  closed_ = true;
  QK_RETURN_IF_ERROR(payload_->Close());
  QK_RETURN_IF_ERROR(scripts_->Close());
  const bom::Writer& bom = payload_->Bom();
  if (bom.Count() > 0) {
    // Rounded up to whole units of 1024 bytes and at least 1: 1024 bytes give 1, 1025 give 2048 /
    // 1024 = 2, and 0 gives 1. Without entries, Info.Payload stays as the caller left it.
    int64_t kbytes = (bom.Size() + 1023) / 1024;
    Info.Payload = pkg::Payload{static_cast<int64_t>(bom.Count()), kbytes == 0 ? 1 : kbytes, ""};
  }
  // This replaces whatever the caller put into Info.Scripts.
  Info.Scripts = scripts_->Scripts();
  return writeTo(dst_);
}

Error Writer::writeTo(io::Writer& dst) {
  xar::Writer archive;
  std::string info = QK_TRY(base::xml::Marshal(Info));
  io::StringReader infoBytes(std::string(xar::kXMLHeader) + info);
  QK_RETURN_IF_ERROR(archive.WriteFile("PackageInfo", 0644, 0, 0, {}, infoBytes, xar::DefaultCompression()));
  io::StringReader bomBytes(QK_TRY(payload_->Bom().Bytes()));
  QK_RETURN_IF_ERROR(archive.WriteFile("Bom", 0644, 0, 0, {}, bomBytes, xar::DefaultCompression()));
  io::BytesReader payloadBytes(payloadBuffer_.str());
  // Payload and Scripts are gzip streams already, so they are stored without a second compression.
  QK_RETURN_IF_ERROR(archive.WriteFile("Payload", 0644, 0, 0, {}, payloadBytes, xar::NoCompression()));
  if (!scripts_->IsEmpty()) {
    io::BytesReader scriptBytes(scriptsBuffer_.str());
    QK_RETURN_IF_ERROR(archive.WriteFile("Scripts", 0644, 0, 0, {}, scriptBytes, xar::NoCompression()));
  }
  // Nothing reaches dst before this call, so a failure in an earlier step leaves it untouched.
  QK_TRY(archive.WriteTo(dst));
  return {};
}

}  // namespace common::apple::pkg
