/*
 * Packs a file into one line of text and unpacks it again. WriteFile compares the size from Stat
 * with the limit before write reads any content. ReadFile lets read split the text and wraps the
 * parts in an inlineFile. Name and time are decoded at once, the content only when a
 * decodingReader is first read.
 */
#include "common/webform/file/inline.h"

#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/io/io.h"
#include "base/strconv.h"

namespace common::webform::file {
namespace {

constexpr int64_t kDefaultMaxBytes = 102400;

// Decodes base64url content on the first read; a malformed content is the
// error of every read.
class decodingReader : public base::io::Reader {
 public:
  explicit decodingReader(std::string encoded) : encoded_(std::move(encoded)) {}

  base::io::IOResult Read(std::span<char> buf) override {
    if (!decoded_) {
      auto d = base::Base64Decode(encoded_, base::Base64Encoding::kRawURL);
      // decoded_ stays false and encoded_ stays whole, so the next Read decodes again and meets
      // the same error.
      if (!d) return {0, d.error()};
      decoded_ = true;
      data_ = std::make_unique<base::io::StringReader>(std::move(*d));
      encoded_.clear();
    }
    return data_->Read(buf);
  }

 private:
  std::string encoded_;
  bool decoded_ = false;
  std::unique_ptr<base::io::StringReader> data_;
};

std::string Hex(int64_t v) {
  // Negating as unsigned also covers the smallest int64_t, whose magnitude does not fit an
  // int64_t. For -1 this gives u = 1 and the text "-1".
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits;
  // The body runs at least once, so zero becomes "0" and not an empty field.
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[u % 16]);
    u /= 16;
  } while (u != 0);
  return v < 0 ? "-" + digits : digits;
}

}  // namespace

base::Result<std::string> Inline::write(std::string_view name, const base::Time& modtime,
                                        base::io::Reader& content) {
  std::string data = QK_TRY(base::io::ReadAll(content));
  return base::Base64Encode(name, base::Base64Encoding::kRawURL) + ":" + Hex(modtime.Unix()) + ":" +
         base::Base64Encode(data, base::Base64Encoding::kRawURL);
}

base::Result<Inline::readResult> Inline::read(std::string_view value) {
  size_t first = value.find(':');
  if (first == std::string_view::npos) return std::unexpected(base::Errorf("filename: %w", base::io::ErrEOF));
  auto name = base::Base64Decode(value.substr(0, first), base::Base64Encoding::kRawURL);
  if (!name) return std::unexpected(base::Errorf("filename: %w", name.error()));
  // Drops the name and its colon. From "eA:0:" this leaves "0:", where the next colon ends the
  // time and the content is empty.
  value.remove_prefix(first + 1);
  size_t second = value.find(':');
  if (second == std::string_view::npos) return std::unexpected(base::Errorf("modtime: %w", base::io::ErrEOF));
  auto seconds = base::ParseInt(value.substr(0, second), 16, 64);
  if (!seconds) return std::unexpected(base::Errorf("modtime: %w", seconds.error()));
  value.remove_prefix(second + 1);
  // The content is copied because value is only a view and the reader may be used after its text
  // is gone.
  return readResult{std::move(*name), base::Unix(*seconds, 0),
                    std::make_shared<decodingReader>(std::string(value))};
}

base::Result<std::string> Inline::WriteFile(const base::Context&, File& file) {
  auto info = QK_TRY(file.Stat());
  int64_t size = info->Size();
  // A limit of -1 stands for none: MaxBytes 4 gives 4, 0 gives 102400 and -5 gives -1.
  int64_t limit = MaxBytes > 0 ? MaxBytes : (MaxBytes == 0 ? kDefaultMaxBytes : -1);
  if (limit >= 0 && size > limit) {
    return std::unexpected(base::Errorf("File %q is too large to inline: %d bytes", info->Name(), size));
  }
  return write(info->Name(), info->ModTime(), file);
}

base::Result<std::shared_ptr<File>> Inline::ReadFile(const base::Context&, std::string_view value) {
  auto r = QK_TRY(read(value));
  return std::make_shared<inlineFile>(std::move(r.name), r.modtime, std::move(r.contents));
}

base::Error Inline::RemoveFile(const base::Context&, std::string_view) { return {}; }

}  // namespace common::webform::file
