#include "common/apple/pkg/validator.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/strings.h"
#include "common/xar/xar.h"

namespace common::apple::pkg {

using base::Error;
namespace io = base::io;

const Error ErrPackageMustBeSigned = base::New("package must be signed");
const Error ErrInvalidSignature = base::New("invalid signature");

namespace {

// One stretch of the heap under check, from its first byte to its end.
struct heapRange {
  std::string what;  // "checksum", "signature" or the file's name
  int64_t start = 0;
  int64_t end = 0;
  bool valid = true;  // false: the range cannot lie in any stream
  // Exactly one of these takes the range's bytes.
  std::string* buffer = nullptr;
  std::unique_ptr<xar::Hasher> hash;
  // Called at the range's end; the failure to report, if any.
  std::function<Error()> finish;
};

// A range of size bytes at offset; one that cannot exist (negative, or
// beyond what 64 bits count) ends nowhere.
heapRange makeRange(std::string what, int64_t offset, int64_t size) {
  heapRange r;
  r.what = std::move(what);
  r.start = offset;
  if (offset < 0 || size < 0 || __builtin_add_overflow(offset, size, &r.end)) r.valid = false;
  return r;
}

Error beyondEnd(const heapRange& r) { return base::Errorf("%s range beyond end of archive", r.what); }

void collectFiles(const std::vector<std::shared_ptr<xar::file>>& files, std::vector<const xar::file*>& out) {
  for (const auto& f : files) {
    if (!f) continue;
    out.push_back(f.get());
    collectFiles(f->Files, out);
  }
}

}  // namespace

Error verifyCertificates(const std::vector<base::x509::Certificate>& certificates) {
  if (certificates.empty()) return ErrPackageMustBeSigned;
  base::x509::VerifyOptions opts;
  if (certificates.size() >= 2) {
    opts.Roots = {certificates.back()};
    opts.Intermediates.assign(certificates.begin() + 1, certificates.end() - 1);
  }
  opts.CurrentTime = base::SystemClock()->Now();
  opts.KeyUsages = {base::x509::ExtKeyUsage::kAny};
  opts.HandledCriticalExtensions = {std::string(kInstallerSigningExtension)};
  return base::x509::Verify(certificates.front(), opts);
}

Validator::Validator(const ValidatorOptions& options) : options_(options) {
  auto [r, w] = io::Pipe();
  r_ = std::move(r);
  w_ = std::move(w);
  task_ = std::jthread([this] { run(); });
}

Validator::~Validator() {
  (void)w_->Close();  // closing the writing end never fails
  if (task_.joinable()) task_.join();
}

io::IOResult Validator::Write(std::string_view p) { return w_->Write(p); }

Error Validator::Close() {
  (void)w_->Close();  // closing the writing end never fails
  if (task_.joinable()) task_.join();
  std::lock_guard lock(mu_);
  return base::Join(errors_);
}

void Validator::appendError(Error err) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(err));
}

void Validator::report(Error err) {
  if (options_.Invalid) options_.Invalid(err);
  else appendError(std::move(err));
}

void Validator::run() {
  [&] {
    auto reader = xar::NewReader(*r_);
    if (!reader) return report(reader.error());
    auto certs = (*reader)->SignatureCertificates();
    if (!certs) return report(certs.error());
    Error chain = verifyCertificates(*certs);
    if (options_.SignatureCertificates) options_.SignatureCertificates(*certs);
    if (chain) return report(chain);

    // The heap passes once, from its first byte; the ranges may lie in any
    // order and overlap.
    const xar::tableOfContents& toc = *(*reader)->Document().TOC;
    std::vector<heapRange> ranges;
    const std::string& computed = (*reader)->Checksum();
    std::string storedSum;
    heapRange sum = makeRange("checksum", toc.Checksum->Offset, toc.Checksum->Size);
    sum.buffer = &storedSum;
    sum.finish = [&]() -> Error { return storedSum == computed ? Error() : xar::ErrInvalidManifestChecksum; };
    ranges.push_back(std::move(sum));

    std::string signature;
    if (toc.Signature) {
      const xar::signatureElement& s = *toc.Signature;
      if (s.Style != "RSA") return report(base::Errorf("unsupported signature style %q", s.Style));
      base::x509::PublicKey key = certs->front().GetPublicKey();
      // No valid signature is longer than the key's modulus: nothing longer
      // is held in memory.
      if (s.Size > (key.Bits() + 7) / 8) return report(ErrInvalidSignature);
      heapRange sig = makeRange("signature", s.Offset, s.Size);
      sig.buffer = &signature;
      base::x509::Hash hash = (*reader)->Algorithm() == xar::checksumAlgorithm::kMD5 ? base::x509::Hash::kMD5
                                                                                      : base::x509::Hash::kSHA1;
      sig.finish = [&signature, &computed, key, hash]() -> Error {
        auto bytes = [](const std::string& s) {
          return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        };
        return base::x509::VerifyPKCS1v15(key, hash, bytes(computed), bytes(signature)) ? ErrInvalidSignature
                                                                                         : Error();
      };
      ranges.push_back(std::move(sig));
    }

    std::vector<const xar::file*> files;
    collectFiles(toc.Files, files);
    for (const xar::file* f : files) {
      if (!f->Data || !f->Data->ArchivedChecksum) continue;
      const xar::fileData& d = *f->Data;
      heapRange r = makeRange(f->Name, d.Offset, d.Length);
      Error mismatch = base::Errorf("invalid checksum for %q", f->Name);
      auto algorithm = xar::AlgorithmNamed(d.ArchivedChecksum->Style);
      if (algorithm) r.hash = xar::Hasher::New(*algorithm);
      if (!r.hash) return report(mismatch);
      std::string want = base::ToLowerASCII(base::TrimSpace(d.ArchivedChecksum->Digest));
      xar::Hasher* h = r.hash.get();
      r.finish = [h, want, mismatch]() -> Error { return base::HexEncode(h->Sum()) == want ? Error() : mismatch; };
      ranges.push_back(std::move(r));
    }
    for (const heapRange& r : ranges)
      if (!r.valid) return report(beyondEnd(r));
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const heapRange& a, const heapRange& b) { return a.start < b.start; });

    // Ranges of no bytes end before the first byte arrives.
    int64_t pos = 0;
    size_t done = 0;
    std::vector<char> buf(64 * 1024);
    auto finishEnded = [&]() -> Error {
      for (heapRange& r : ranges) {
        if (r.finish && r.end <= pos) {
          auto finish = std::move(r.finish);
          r.finish = nullptr;
          ++done;
          QK_RETURN_IF_ERROR(finish());
        }
      }
      return {};
    };
    if (Error e = finishEnded()) return report(e);
    while (done < ranges.size()) {
      io::IOResult got = r_->Read(buf);
      if (got.n > 0) {
        int64_t chunkEnd = pos + static_cast<int64_t>(got.n);
        for (heapRange& r : ranges) {
          if (!r.finish || r.start >= chunkEnd || r.end <= pos) continue;
          int64_t from = std::max(r.start, pos), to = std::min(r.end, chunkEnd);
          std::string_view part(buf.data() + (from - pos), static_cast<size_t>(to - from));
          if (r.buffer) r.buffer->append(part);
          else (void)r.hash->Write(part);  // hashing never fails
        }
        pos = chunkEnd;
        if (Error e = finishEnded()) return report(e);
      }
      if (got.err) {
        if (got.err != io::ErrEOF) return appendError(got.err);
        for (const heapRange& r : ranges)
          if (r.finish) return report(beyondEnd(r));
        return;
      }
    }
  }();
  // Whatever is left passes unread, so that the writer never waits on a
  // check that has ended.
  auto rest = io::Copy(io::Discard(), *r_);
  if (!rest) appendError(rest.error());
}

}  // namespace common::apple::pkg
