// A synchronous in-memory pipe (Go's io.Pipe): no buffer between the ends.
// A Write returns only when reads on the other end have taken all of its
// bytes, so the writer runs at the reader's pace and nothing is copied into
// a store in between.
//
//   auto [r, w] = base::io::Pipe();
//   std::jthread consumer([r] { (void)base::io::Copy(base::io::Discard(), *r); });
//   (void)w->Write("bytes");  // returns once the consumer took them
//   (void)w->Close();         // the consumer's stream ends (ErrEOF)
//
// Reads, writes and closes may come from any thread; writes are taken one
// after the other, whole.
#pragma once

#include <memory>

#include "base/error.h"
#include "base/io/io.h"

namespace base::io {

// "io: read/write on closed pipe": a write after either end was closed, or
// a read after the reading end was closed.
extern const Error ErrClosedPipe;

namespace detail {
struct PipeState;
}

class PipeReader final : public ReadCloser {
 public:
  explicit PipeReader(std::shared_ptr<detail::PipeState> s) : s_(std::move(s)) {}
  ~PipeReader() override;
  // Waits for a write (or the writing end's close: ErrEOF or its error).
  IOResult Read(std::span<char> p) override;
  // Later writes fail with ErrClosedPipe.
  Error Close() override { return CloseWithError({}); }
  // Later writes fail with err (ErrClosedPipe when empty).
  Error CloseWithError(Error err);

 private:
  std::shared_ptr<detail::PipeState> s_;
};

class PipeWriter final : public WriteCloser {
 public:
  explicit PipeWriter(std::shared_ptr<detail::PipeState> s) : s_(std::move(s)) {}
  ~PipeWriter() override;
  // Blocks until the reader took every byte, or until an end is closed:
  // then the bytes taken so far and ErrClosedPipe (or the reader's error).
  IOResult Write(std::string_view p) override;
  // The reader's stream ends with ErrEOF once it took what was written.
  Error Close() override { return CloseWithError({}); }
  // The reader's stream ends with err (ErrEOF when empty).
  Error CloseWithError(Error err);

 private:
  std::shared_ptr<detail::PipeState> s_;
};

struct PipeEnds {
  std::shared_ptr<PipeReader> reader;
  std::shared_ptr<PipeWriter> writer;
};

// A new pipe. Dropping an end closes it.
PipeEnds Pipe();

}  // namespace base::io
