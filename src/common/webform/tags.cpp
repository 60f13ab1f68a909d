/*
 * Parses the option text of a field tag into a map and answers questions about it, and tests
 * reflected types for the hooks and pointer types that forms treat specially. A process-wide
 * table, guarded by a mutex, maps a record type to the function that turns an untyped value into
 * its EncoderOptions; registration fills it, and both queries go through lookup.
 */
#include "common/webform/tags.h"

#include <mutex>
#include <unordered_map>

#include "base/io/io.h"
#include "base/strings.h"
#include "common/webform/fs.h"

namespace common::webform {

tags makeTags(std::string_view text) {
  tags out;
  if (text.empty()) return out;
  bool first = true;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t eq = item.find('=');
    std::string_view key = base::TrimSpace(item.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : base::TrimSpace(item.substr(eq + 1));
    // Only a first item without a value becomes the name: "a,b" gives {name: a, b: ""}. Later
    // items overwrite earlier ones, so "a,name=c" ends with the name c.
    if (first && !key.empty() && value.empty()) {
      out.insert_or_assign("name", std::string(key));
    } else {
      out.insert_or_assign(std::string(key), std::string(value));
    }
    first = false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

tags fieldTags(const base::reflect::Field& field, std::string_view key) {
  return makeTags(field.GetTag().Get(key));
}

std::string formName(const base::reflect::Field& field, const tags& options) {
  auto it = options.find("name");
  return it != options.end() ? it->second : std::string(field.Name());
}

bool flagOption(const tags& options, std::string_view key) {
  auto it = options.find(key);
  // In ",omitempty" or ",omitempty=true" the flag is on; with "=false" or no such key it is off.
  return it != options.end() && (it->second.empty() || it->second == "true");
}

bool isEnumeratedStringer(const base::reflect::Type* t) {
  return t && t->hooks.all_strings && t->hooks.string;
}

bool isStringer(const base::reflect::Type* t) { return t && t->hooks.set_string && t->hooks.string; }

bool isFileSystemType(const base::reflect::Type* t) {
  static const base::reflect::Type* const fs = base::reflect::TypeOf<std::shared_ptr<FS>>();
  return t == fs;
}

bool isByteReaderType(const base::reflect::Type* t) {
  static const base::reflect::Type* const reader = base::reflect::TypeOf<std::shared_ptr<base::io::Reader>>();
  return t == reader;
}

namespace {

struct Registry {
  std::mutex mu;
  std::unordered_map<const base::reflect::Type*, detail::EncoderOptionsOf> casts;
};

Registry& registry() {
  // Built on first use, so a registration made during another file's static initialisation finds
  // it constructed.
  static Registry r;
  return r;
}

detail::EncoderOptionsOf lookup(const base::reflect::Type* t) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.casts.find(t);
  return it == r.casts.end() ? nullptr : it->second;
}

}  // namespace

void detail::registerEncoderOptions(const base::reflect::Type* t, EncoderOptionsOf cast) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.casts[t] = cast;
}

bool hasEncoderOptions(const base::reflect::Type* t) { return lookup(t) != nullptr; }

const EncoderOptions* encoderOptionsOf(const base::reflect::Type* t, const void* value) {
  // lookup has released the mutex by now, so the cast runs unlocked.
  auto cast = lookup(t);
  return cast ? cast(value) : nullptr;
}

}  // namespace common::webform
