// Reading multipart/form-data bodies (RFC 7578) into a MultipartForm, and
// the form's own parts: its files in memory or in the request's private
// temporary folder (TempStore, FileHeader), which the request's
// ParseMultipartForm (request.cpp) hands this reader and gets back.
//
// The body is read in chunks through a small window; no part is held whole
// unless it is a text or a file that fits the memory budget. Files past the
// budget are written to the request's private temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/http/http_internal.h"
#include "base/http/mime.h"
#include "base/strings.h"

namespace base::http {

// The multipart form's own errors; a request's form parsing names them too.
const base::Error ErrNotMultipart = New("request Content-Type isn't multipart/form-data");
const base::Error ErrMissingBoundary = New("no multipart boundary param in Content-Type");
const base::Error ErrMessageTooLarge = New("multipart: message too large");

// ---- Temporary files --------------------------------------------------------

TempStore::~TempStore() { (void)RemoveAll(); }

Result<std::pair<int, std::string>> TempStore::Create() {
  if (removed_) return std::unexpected(New("http: temporary files already removed"));
  if (dir_.empty()) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "qk-multipart-XXXXXX").string();
    if (ec) tmpl = "/tmp/qk-multipart-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      return std::unexpected(Errorf("http: creating temporary folder: %s", std::strerror(errno)));
    }
    dir_ = tmpl;
  }
  std::string path = dir_ + "/part-" + std::to_string(next_++);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Errorf("http: creating temporary file: %s", std::strerror(errno)));
  return std::pair{fd, path};
}

base::Error TempStore::RemoveAll() {
  removed_ = true;
  if (dir_.empty()) return {};
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
  if (ec) return Errorf("http: removing temporary files: %s", ec.message());
  return {};
}

// ---- Uploaded files ---------------------------------------------------------

namespace {

// Reads shared bytes without copying them.
class SharedStringReader : public io::BytesReader {
 public:
  explicit SharedStringReader(std::shared_ptr<const std::string> data)
      : io::BytesReader(*data), data_(std::move(data)) {}

 private:
  std::shared_ptr<const std::string> data_;
};

class FileReader : public io::ReadSeeker {
 public:
  FileReader(int fd, std::shared_ptr<TempStore> store) : fd_(fd), store_(std::move(store)) {}
  ~FileReader() override { ::close(fd_); }

  io::IOResult Read(std::span<char> buf) override {
    if (buf.empty()) return {};
    while (true) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return {static_cast<std::size_t>(n), {}};
      if (n == 0) return {0, io::ErrEOF};
      if (errno != EINTR) return {0, Errorf("read: %s", std::strerror(errno))};
    }
  }

  Result<int64_t> Seek(int64_t offset, io::Whence whence) override {
    int w = whence == io::Whence::kStart ? SEEK_SET : whence == io::Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, offset, w);
    if (r < 0) return std::unexpected(Errorf("seek: %s", std::strerror(errno)));
    return static_cast<int64_t>(r);
  }

 private:
  int fd_;
  std::shared_ptr<TempStore> store_;
};

}  // namespace

std::shared_ptr<FileHeader> FileHeader::InMemory(std::string filename, Header header, std::string content) {
  auto fh = std::make_shared<FileHeader>();
  fh->filename = std::move(filename);
  fh->header = std::move(header);
  fh->size = static_cast<int64_t>(content.size());
  fh->content_ = std::make_shared<const std::string>(std::move(content));
  return fh;
}

std::shared_ptr<FileHeader> FileHeader::OnDisk(std::string filename, Header header, int64_t size,
                                               std::shared_ptr<TempStore> store, std::string path) {
  auto fh = std::make_shared<FileHeader>();
  fh->filename = std::move(filename);
  fh->header = std::move(header);
  fh->size = size;
  fh->store_ = std::move(store);
  fh->path_ = std::move(path);
  return fh;
}

Result<std::unique_ptr<io::ReadSeeker>> FileHeader::Open() const {
  if (content_) return std::make_unique<SharedStringReader>(content_);
  if (!store_ || store_->removed()) return std::unexpected(New("http: uploaded file was removed"));
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errorf("open %s: %s", filename, std::strerror(errno)));
  return std::make_unique<FileReader>(fd, store_);
}

MultipartForm::~MultipartForm() { (void)RemoveAll(); }

std::string MultipartForm::TempDir() const { return store ? store->dir() : ""; }

base::Error MultipartForm::RemoveAll() {
  if (!store) return {};
  return store->RemoveAll();
}

}  // namespace base::http

namespace base::http::detail {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The longest preamble or header line looked at before giving up.
constexpr std::size_t kMaxLine = 64 * 1024;

// What one kept header field or form value costs beyond its bytes: the
// map's node, the list that holds it and their strings.
constexpr int64_t kKeptEntryCost = 64;

// The bytes a part's header fields keep once the part is kept.
int64_t KeptSize(const Header& h) {
  int64_t n = 0;
  for (const auto& [key, values] : h.map()) {
    n += kKeptEntryCost + static_cast<int64_t>(key.size());
    for (const std::string& v : values) n += kKeptEntryCost + static_cast<int64_t>(v.size());
  }
  return n;
}

// A part's header field past the form's bound (FormLimits::max_header_fields).
const base::Error ErrFields = New("multipart: too many header fields");

const base::Error& ErrUnexpectedEnd() {
  static const base::Error err = New("multipart: unexpected end of body");
  return err;
}

class PartScanner {
 public:
  PartScanner(io::Reader& r, std::string_view boundary)
      : r_(r), dash_boundary_("--" + std::string(boundary)), nl_dash_boundary_("\n--" + std::string(boundary)) {}

  // Skips the preamble up to the first boundary line. Gives false for a
  // body that holds only the closing boundary.
  Result<bool> Start() {
    while (true) {
      auto line = QK_TRY(ReadLine(kMaxLine));
      if (!line) return std::unexpected(ErrUnexpectedEnd());
      std::string_view l = TrimLineEnd(*line);
      if (l == dash_boundary_) return true;
      if (l == dash_boundary_ + "--") return false;
    }
  }

  // Reads one part's header fields up to the empty line.
  // fields_left counts down the form's header fields; a field past it
  // fails (ErrFields).
  Result<Header> ReadPartHeader(int max_bytes, int& fields_left) {
    Header h;
    int used = 0;
    std::string last_key;
    while (true) {
      auto line = QK_TRY(ReadLine(static_cast<std::size_t>(max_bytes) + 2));
      if (!line) return std::unexpected(ErrUnexpectedEnd());
      used += static_cast<int>(line->size());
      if (used > max_bytes) return std::unexpected(ErrMessageTooLarge);
      std::string_view l = TrimLineEnd(*line);
      if (l.empty()) return h;
      if ((l[0] == ' ' || l[0] == '\t') && !last_key.empty()) {
        // A continuation of the previous field.
        auto& values = h.map()[last_key];
        values.back() += " ";
        values.back() += base::Trim(l, " \t");
        continue;
      }
      auto colon = l.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return std::unexpected(Errorf("multipart: malformed part header %q", std::string(l)));
      }
      std::string_view key = l.substr(0, colon);
      if (!ValidHeaderFieldName(key)) {
        return std::unexpected(Errorf("multipart: malformed part header %q", std::string(l)));
      }
      if (--fields_left < 0) return std::unexpected(ErrFields);
      last_key = CanonicalHeaderKey(key);
      h.Add(last_key, std::string(base::Trim(l.substr(colon + 1), " \t")));
    }
  }

  // Streams the current part's content to sink. Gives whether another part
  // follows (false after the closing boundary).
  Result<bool> ReadPartBody(const std::function<base::Error(std::string_view)>& sink) {
    while (true) {
      bool need_more = false;
      for (std::size_t from = pos_;;) {
        std::size_t i = buf_.find(nl_dash_boundary_, from);
        if (i == std::string::npos) break;
        std::size_t next = 0;
        switch (Classify(i + nl_dash_boundary_.size(), next)) {
          case Delimiter::kFinal:
            QK_RETURN_IF_ERROR(Emit(sink, i));
            pos_ = buf_.size();  // the epilogue is ignored
            return false;
          case Delimiter::kNext:
            QK_RETURN_IF_ERROR(Emit(sink, i));
            pos_ = next;
            return true;
          case Delimiter::kNeedMore:
            need_more = true;
            break;
          case Delimiter::kNone:
            from = i + 1;
            continue;
        }
        break;
      }
      if (!need_more) {
        // All but a tail that could begin a delimiter is content.
        std::size_t keep = nl_dash_boundary_.size() + 1;
        if (buf_.size() > pos_ + keep) {
          std::size_t upto = buf_.size() - keep;
          QK_RETURN_IF_ERROR(sink(std::string_view(buf_).substr(pos_, upto - pos_)));
          pos_ = upto;
        }
      }
      if (eof_) return std::unexpected(ErrUnexpectedEnd());
      QK_RETURN_IF_ERROR(Fill());
    }
  }

 private:
  enum class Delimiter { kFinal, kNext, kNeedMore, kNone };

  // What the bytes after a candidate "\n--boundary" at `after` make of it.
  Delimiter Classify(std::size_t after, std::size_t& next) const {
    if (buf_.size() - after < 2) return eof_ ? Delimiter::kNone : Delimiter::kNeedMore;
    if (buf_.compare(after, 2, "--") == 0) return Delimiter::kFinal;
    std::size_t j = after;
    while (j < buf_.size() && (buf_[j] == ' ' || buf_[j] == '\t')) ++j;
    if (j == buf_.size()) return eof_ ? Delimiter::kNone : Delimiter::kNeedMore;
    if (buf_[j] == '\n') {
      next = j + 1;
      return Delimiter::kNext;
    }
    if (buf_[j] != '\r') return Delimiter::kNone;
    if (j + 1 == buf_.size()) return eof_ ? Delimiter::kNone : Delimiter::kNeedMore;
    if (buf_[j + 1] != '\n') return Delimiter::kNone;
    next = j + 2;
    return Delimiter::kNext;
  }

  static std::string_view TrimLineEnd(std::string_view l) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
      l.remove_suffix(1);
    }
    return l;
  }

  // Content up to i, without the CR of the boundary's line break.
  base::Error Emit(const std::function<base::Error(std::string_view)>& sink, std::size_t i) {
    std::size_t end = i;
    if (end > pos_ && buf_[end - 1] == '\r') --end;
    if (end > pos_) QK_RETURN_IF_ERROR(sink(std::string_view(buf_).substr(pos_, end - pos_)));
    return {};
  }

  // Compacts the window and reads more; sets eof_ at the end of the body.
  base::Error Fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    if (eof_) return {};
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    io::IOResult n = r_.Read(std::span<char>(buf_.data() + old, kChunk));
    buf_.resize(old + n.n);
    if (n.err == io::ErrEOF) {
      eof_ = true;
    } else if (n.err) {
      return n.err;
    }
    return {};
  }

  // The next line with its line break; none at the end of the body. A line
  // longer than max fails.
  Result<std::optional<std::string>> ReadLine(std::size_t max) {
    while (true) {
      auto nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        if (nl + 1 - pos_ > max) return std::unexpected(ErrMessageTooLarge);
        std::string line = buf_.substr(pos_, nl + 1 - pos_);
        pos_ = nl + 1;
        return std::optional<std::string>(std::move(line));
      }
      if (buf_.size() - pos_ > max) return std::unexpected(ErrMessageTooLarge);
      if (eof_) {
        if (pos_ == buf_.size()) return std::optional<std::string>();
        std::string line = buf_.substr(pos_);
        pos_ = buf_.size();
        return std::optional<std::string>(std::move(line));
      }
      QK_RETURN_IF_ERROR(Fill());
    }
  }

  io::Reader& r_;
  std::string dash_boundary_;
  std::string nl_dash_boundary_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The last element of a client's file path ("C:\a\b.txt" keeps its
// backslashes; "/a/b.txt" gives "b.txt").
std::string BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return p.empty() ? "." : std::string(p);
}

base::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("http: writing temporary file: %s", std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<MultipartForm>> ReadMultipartForm(io::Reader& body, std::string_view boundary,
                                                         int64_t max_memory, const FormLimits& limits) {
  // The parts' header fields over the whole form: their bytes are bounded
  // per part, but a part's 16 KiB of short fields are thousands of them,
  // each parsed and kept.
  int fields_left = limits.max_header_fields;
  auto form = std::make_shared<MultipartForm>();
  PartScanner scanner(body, boundary);
  bool more = QK_TRY(scanner.Start());
  // What the form keeps in memory: the texts, their names and the header
  // fields of the files (a part's header of short fields keeps many times
  // its bytes).
  int64_t text_budget = max_memory + limits.extra_text_bytes;
  int64_t file_budget = max_memory;
  int parts = 0;
  while (more) {
    // Said apart from the other bounds: a client sending one value a part
    // (a list of identifiers) learns which bound it passed.
    if (++parts > limits.max_parts) {
      return std::unexpected(Errorf("%w: more than %d parts", ErrMessageTooLarge, limits.max_parts));
    }
    auto read = scanner.ReadPartHeader(limits.max_part_header_bytes, fields_left);
    if (!read && read.error() == ErrFields) {
      return std::unexpected(
          Errorf("%w: more than %d header fields", ErrMessageTooLarge, limits.max_header_fields));
    }
    Header h = QK_TRY(std::move(read));
    std::string name;
    std::string filename;
    if (auto cd = ParseMediaType(h.Get("Content-Disposition")); cd && cd->type == "form-data") {
      name = cd->params["name"];
      if (auto f = cd->params.find("filename"); f != cd->params.end() && !f->second.empty()) {
        filename = BaseName(f->second);
      }
    }
    if (name.empty()) {
      // Not a form field: read past it.
      more = QK_TRY(scanner.ReadPartBody([](std::string_view) { return base::Error(); }));
      continue;
    }
    text_budget -= kKeptEntryCost + static_cast<int64_t>(name.size());
    if (!filename.empty()) text_budget -= KeptSize(h);
    if (text_budget < 0) return std::unexpected(ErrMessageTooLarge);
    if (filename.empty()) {
      std::string value;
      more = QK_TRY(scanner.ReadPartBody([&](std::string_view chunk) -> base::Error {
        text_budget -= static_cast<int64_t>(chunk.size());
        if (text_budget < 0) return ErrMessageTooLarge;
        value.append(chunk);
        return {};
      }));
      form->value.Add(std::move(name), std::move(value));
      continue;
    }
    std::string content;
    int fd = -1;
    struct Closer {
      int& fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    std::string path;
    int64_t size = 0;
    more = QK_TRY(scanner.ReadPartBody([&](std::string_view chunk) -> base::Error {
      size += static_cast<int64_t>(chunk.size());
      if (fd < 0 && static_cast<int64_t>(content.size() + chunk.size()) <= file_budget) {
        content.append(chunk);
        return {};
      }
      if (fd < 0) {
        if (!form->store) form->store = std::make_shared<TempStore>();
        auto created = form->store->Create();
        if (!created) return created.error();
        fd = created->first;
        path = created->second;
        QK_RETURN_IF_ERROR(WriteAll(fd, content));
        content.clear();
        content.shrink_to_fit();
      }
      return WriteAll(fd, chunk);
    }));
    std::shared_ptr<FileHeader> fh;
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      fh = FileHeader::OnDisk(std::move(filename), std::move(h), size, form->store, std::move(path));
    } else {
      file_budget -= static_cast<int64_t>(content.size());
      fh = FileHeader::InMemory(std::move(filename), std::move(h), std::move(content));
    }
    form->file[name].push_back(std::move(fh));
  }
  return form;
}

}  // namespace base::http::detail
