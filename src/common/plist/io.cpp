/*
 * Gathers small writes in buf_ and passes them to the destination when the next one would not fit
 * or Flush is called. Both functions look at err_ first, so nothing more goes out after a failed
 * or short write.
 */
#include "common/plist/io.h"

#include <algorithm>
#include <cstring>

namespace common::plist {

base::io::IOResult BufferedWriter::Write(std::string_view p) {
  if (err_) return {0, err_};
  if (buf_.size() + p.size() <= size_) {
    buf_.append(p);
    return {p.size(), {}};
  }
  if (base::Error err = Flush()) return {0, err};
  // With a size of 4096, 10 bytes held and 4096 arriving, the 10 are flushed first to keep the
  // order and the 4096 skip the buffer.
  if (p.size() >= size_) {
    base::io::IOResult r = dest_.Write(p);
    if (!r.err && r.n < p.size()) r.err = base::io::ErrShortWrite;
    if (r.err) err_ = r.err;
    return r;
  }
  buf_.append(p);
  return {p.size(), {}};
}

base::Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (buf_.empty()) return {};
  base::io::IOResult r = dest_.Write(buf_);
  if (!r.err && r.n < buf_.size()) r.err = base::io::ErrShortWrite;
  if (r.err) {
    err_ = r.err;
    return err_;
  }
  buf_.clear();
  return {};
}

}  // namespace common::plist
