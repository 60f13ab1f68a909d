// The inline file store: keeps nothing on the server and packs the whole
// file into the text that stands for it in a form.
//
// The text is three fields joined by ":": the file name in base64url
// without padding, the modification time as seconds since 1970 in lower-case
// hexadecimal ("-" first when negative), and the content in base64url
// without padding. A file "a.txt" of 1610612736 seconds holding "hello" is
// "YS50eHQ:60000000:aGVsbG8".
//
//   Inline store{10 << 20};
//   auto value = store.WriteFile(ctx, file);   // the text for the form
//   auto back = store.ReadFile(ctx, *value);   // a file to read once
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/time.h"
#include "common/webform/fs.h"

namespace common::webform::file {

class Inline : public FileReaderWriter {
 public:
  // The largest file accepted, in bytes: 0 for 102400, negative for no
  // limit. The limit is checked against the size the file reports.
  int64_t MaxBytes = 0;

  Inline() = default;
  explicit Inline(int64_t maxBytes) : MaxBytes(maxBytes) {}

  // The text for file; fails for a file above the limit with
  // "File %q is too large to inline: %d bytes".
  base::Result<std::string> WriteFile(const base::Context& ctx, File& file) override;
  // A file read back from a value. A malformed content is reported by the
  // file's Read.
  base::Result<std::shared_ptr<File>> ReadFile(const base::Context& ctx, std::string_view value) override;
  // Nothing is kept, so nothing is removed.
  base::Error RemoveFile(const base::Context& ctx, std::string_view value) override;

  // The two halves of the value format.
  static base::Result<std::string> write(std::string_view name, const base::Time& modtime, base::io::Reader& content);
  struct readResult {
    std::string name;
    base::Time modtime;
    std::shared_ptr<base::io::Reader> contents;
  };
  static base::Result<readResult> read(std::string_view value);
};

// A file read back from a value; it is its own file information: Size -1
// (unknown until read), Mode 0600, Sys the file itself. Its content can be
// read once.
class inlineFile : public File, public FileInfo, public std::enable_shared_from_this<inlineFile> {
 public:
  inlineFile(std::string name, base::Time modtime, std::shared_ptr<base::io::Reader> contents)
      : name(std::move(name)), modtime(modtime), contents(std::move(contents)) {}

  std::string name;
  base::Time modtime;
  std::shared_ptr<base::io::Reader> contents;

  base::Result<std::shared_ptr<FileInfo>> Stat() override {
    if (auto self = weak_from_this().lock()) return self;
    return std::shared_ptr<FileInfo>(std::shared_ptr<void>(), this);  // not owned by a shared_ptr
  }
  base::io::IOResult Read(std::span<char> buf) override { return contents->Read(buf); }
  base::Error Close() override { return {}; }

  std::string Name() const override { return name; }
  int64_t Size() const override { return -1; }
  FileMode Mode() const override { return 0600; }
  base::Time ModTime() const override { return modtime; }
  bool IsDir() const override { return false; }
  std::any Sys() const override { return this; }
};

}  // namespace common::webform::file
