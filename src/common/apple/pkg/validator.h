// Checking a flat installer package while it is downloaded, without keeping
// a copy: the download writes every chunk into the validator, and a thread
// of the validator's own reads the same bytes as a xar archive.
//
//   common::apple::pkg::ValidatorOptions opts{
//       .SignatureCertificates = [&](const auto& chain) { pin.Check(chain); }};
//   auto v = common::apple::pkg::NewValidator(opts);
//   while (...) (void)v->Write(chunk);   // at the validator's pace
//   if (base::Error err = v->Close()) ...
//
// It checks that the archive opens; that its signature's certificates
// chain from the first (the signer) through the middle ones to the last,
// which is the only trust anchor; that the signature in the heap was made
// with the signer's key over the table of contents' checksum; and that the
// stored checksums in the heap match. Whether the signer is the one
// expected is the caller's to decide from the certificates handed over.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io/io.h"
#include "base/io/pipe.h"
#include "base/x509/x509.h"

namespace common::apple::pkg {

extern const base::Error ErrPackageMustBeSigned;    // "package must be signed"
extern const base::Error ErrInvalidSignature;       // "invalid signature"

// The installer-signing certificate extension: a signer may mark it
// critical, and verification handles it; it is not required.
inline constexpr std::string_view kInstallerSigningExtension = "1.2.840.113635.100.6.1.14";

struct ValidatorOptions {
  // Each failure, on the validator's thread; unset: Close returns them.
  std::function<void(base::Error)> Invalid;
  // The signature's certificates, signer first, once the table of contents
  // is read (also when they do not verify, also when there are none).
  std::function<void(const std::vector<base::x509::Certificate>&)> SignatureCertificates;
};

class Validator final : public base::io::WriteCloser {
 public:
  // Starts the validator's thread; options must outlive the validator.
  explicit Validator(const ValidatorOptions& options);
  // Ends the stream and waits for the thread.
  ~Validator() override;
  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  // Returns once the validator has taken every byte; after Close it fails
  // with base::io::ErrClosedPipe.
  base::io::IOResult Write(std::string_view p) override;
  // Ends the stream, waits until the checks are done (no callback runs
  // after it returns) and gives the recorded errors joined, in order.
  base::Error Close() override;

 private:
  void run();
  void report(base::Error err);
  void appendError(base::Error err);

  const ValidatorOptions& options_;
  std::shared_ptr<base::io::PipeReader> r_;
  std::shared_ptr<base::io::PipeWriter> w_;
  std::mutex mu_;
  std::vector<base::Error> errors_;
  std::jthread task_;
};

inline std::unique_ptr<Validator> NewValidator(const ValidatorOptions& options) {
  return std::make_unique<Validator>(options);
}

// Verifies the chain: the first certificate through the middle ones to the
// last, now, for any usage.
base::Error verifyCertificates(const std::vector<base::x509::Certificate>& certificates);

}  // namespace common::apple::pkg
