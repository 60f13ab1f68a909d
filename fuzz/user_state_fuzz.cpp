// Feeds any bytes to the browser interface's per-user state reader: with
// the first byte even, the rest is the state file as it stands (a gzip
// stream); odd, the rest is compressed first, so that the JSON reader sees
// it. A record that reads is written as the store writes it; reading that
// back and writing once more must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/compress/compress.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/log.h"
#include "ui/classic/userstate/store.h"

namespace {

namespace us = ::ui::classic::userstate;

std::string Gzip(std::string_view text) {
  base::io::StringWriter out;
  auto gz = base::compress::NewGzipWriter(out, base::compress::kDefaultCompression);
  if (!gz || (*gz)->Write(text).err || (*gz)->Close()) std::abort();
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static us::Store store("/nonexistent", base::Logger(base::NewTextHandler(
                                             [](std::string_view) { return base::Error(); })));
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) bytes = Gzip(bytes);

  base::io::StringReader file(bytes);
  auto user = store.readUserFile(base::Background(), file);
  if (!user) return 0;
  auto written = base::json::Encode(**user);
  if (!written) std::abort();  // a record that reads must be writable

  base::io::StringReader again(Gzip(*written));
  auto back = store.readUserFile(base::Background(), again);
  if (!back) std::abort();
  auto rewritten = base::json::Encode(**back);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
