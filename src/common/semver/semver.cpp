/*
 * Turns loosely written version text into numeric parts, a label and metadata, orders the results
 * and writes them out again. Parse trims the text, has Rebuild bring text with inner white space
 * into dash-and-plus form, then cuts off metadata and label before it converts the dotted fields.
 * Comparisons return the first non-zero result of their steps, beginning with the parts or, for
 * CompareStable, with the release check. String writes the same dash-and-plus form that Parse
 * takes apart.
 */
#include "common/semver/semver.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace common::semver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decodes runes, not bytes, so Unicode spaces such as U+00A0 count too. A hit sends Parse through
// Rebuild.
bool HasSpace(std::string_view s) {
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (base::IsSpace(d.rune)) return true;
    s.remove_prefix(d.size);
  }
  return false;
}

bool PunctOrSpace(char32_t r) { return base::IsPunct(r) || base::IsSpace(r); }

// "2.5 (120)" -> "2.5+120", "1.0 beta 2" -> "1.0-beta 2", "1.0 - rc1" -> "1.0-rc1".
std::string Rebuild(std::string_view s) {
  // 'beta 2' has no leading digits, so the prefix stays empty and '-beta 2' parses as 0.0.0 with a
  // label, while 'beta' without a space skips Rebuild and ends up as metadata.
  size_t cut = 0;
  while (cut < s.size() && (IsDigit(s[cut]) || s[cut] == '.')) ++cut;
  std::string_view prefix = s.substr(0, cut);
  std::string_view rest = base::TrimSpace(s.substr(cut));
  std::string_view label = rest, build;
  // Only brackets around the whole rest make it metadata. The size check keeps front() and back()
  // off an empty view; '()' leaves label and build empty, so '2.5 ()' becomes '2.5'.
  if (rest.size() >= 2) {
    char open = rest.front(), close = rest.back();
    if ((open == '(' && close == ')') || (open == '[' && close == ']') || (open == '{' && close == '}')) {
      build = rest.substr(1, rest.size() - 2);
      label = {};
    }
  }
  // Drops a dash that was already typed, so that the one added below is not doubled.
  label = base::TrimLeftFunc(label, PunctOrSpace);
  std::string out(prefix);
  if (!label.empty()) out.append("-").append(label);
  if (!build.empty()) out.append("+").append(build);
  return out;
}

void JoinParts(std::string& out, const std::vector<int64_t>& parts, size_t limit) {
  for (size_t i = 0; i < parts.size() && i < limit; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(parts[i]);
  }
}

bool AllZero(const std::vector<int64_t>& parts) {
  return std::all_of(parts.begin(), parts.end(), [](int64_t p) { return p == 0; });
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareParts(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = Sign(a[i], b[i])) return c;
  }
  return Sign(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numbers compare by value, so 2 is older than 11, and a number is older than text. Digits that do
// not fit 64 bits fail to convert and are ordered as text.
int CompareIdentifier(std::string_view a, std::string_view b) {
  auto na = base::ParseInt(a, 10, 64);
  auto nb = base::ParseInt(b, 10, 64);
  if (na && nb) {
    if (int c = Sign(*na, *nb)) return c;
    return CompareBytes(a, b);  // '01' is older than '1'
  }
  if (na) return -1;
  if (nb) return 1;
  return CompareBytes(a, b);
}

}  // namespace

std::string MalformedError::Message() const { return base::Sprintf("%s %q: %q", message, Version, Part); }

base::Result<Version> Parse(std::string_view input) {
  std::string_view trimmed = base::TrimSpace(input);
  if (!trimmed.empty() && (trimmed.front() == 'v' || trimmed.front() == 'V'))
    trimmed = base::TrimSpace(trimmed.substr(1));
  std::string text = HasSpace(trimmed) ? Rebuild(trimmed) : std::string(trimmed);

  Version v;
  // The '+' is cut off before the '-' is looked for, so a dash inside the metadata stays there:
  // '1.2.3+meta-x' has no label.
  std::string_view numeric = text;
  // The label and the metadata lose the white space at their ends, as the
  // whole text does when it is read: else the label of "1.0-rc\v+m" ends in
  // a space that reading its normal form "1.0.0-rc\v" again drops.
  if (size_t plus = numeric.find('+'); plus != std::string_view::npos) {
    v.Metadata = std::string(base::TrimSpace(numeric.substr(plus + 1)));
    numeric = numeric.substr(0, plus);
  }
  if (size_t minus = numeric.find('-'); minus != std::string_view::npos) {
    v.Prerelease = std::string(base::TrimSpace(numeric.substr(minus + 1)));
    numeric = numeric.substr(0, minus);
  }
  std::vector<std::string> fields;
  // There must be at least one field, even for empty text, because fields.back() is used below.
  for (std::string_view f : base::Split(numeric, ".")) fields.emplace_back(base::TrimSpace(f));

  // '1.2.3b4': the last field's letters and what follows are the label.
  if (v.Prerelease.empty()) {
    // A reference, so the resize below leaves only the digits for the integer loop: '3b4' becomes
    // '3' and 'b4'. Earlier fields are not split, which is why '1.2.3b.4' fails at '3b'.
    std::string& last = fields.back();
    size_t digits = 0;
    while (digits < last.size() && IsDigit(last[digits])) ++digits;
    if (digits > 0 && digits < last.size()) {
      std::string label = last.substr(digits);
      last.resize(digits);
      auto first = std::find_if(label.begin(), label.end(), IsDigit);
      // The dot makes the digits an identifier of their own, compared by value: b.4 is older than
      // b.10, while b4 would sort after b10. first - 1 is valid because the label starts with a
      // non-digit.
      if (first != label.end() && *(first - 1) != '.') label.insert(first, '.');
      v.Prerelease = std::move(label);
    }
  }

  v.Part.assign(std::max<size_t>(fields.size(), 3), 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    // An empty field keeps its zero: '1..3' is 1.0.3.
    if (fields[i].empty()) continue;
    auto n = base::ParseInt(fields[i], 10, 64);
    if (n) {
      v.Part[i] = *n;
      continue;
    }
    // This also takes a lone number too large for 64 bits. With a label or metadata already
    // present, as in 'beta+x', the field is an error instead.
    if (v.Prerelease.empty() && v.Metadata.empty() && fields.size() == 1) {
      v.Metadata = fields[i];  // 'beta' is 0.0.0+beta
      continue;
    }
    // The error quotes the trimmed and rebuilt text, which may differ from input.
    return std::unexpected(
        base::MakeError<MalformedError>(text, fields[i], "can not convert to integer", n.error()));
  }
  return v;
}

int Version::Compare(const Version& o) const {
  if (int c = CompareParts(Part, o.Part)) return c;
  // Two releases with equal parts are equal here even if their metadata differs, unlike with
  // operator==.
  if (Prerelease.empty() || o.Prerelease.empty()) {
    if (Prerelease.empty() && o.Prerelease.empty()) return 0;
    return Prerelease.empty() ? 1 : -1;
  }
  std::vector<std::string_view> a = base::Split(Prerelease, "."), b = base::Split(o.Prerelease, ".");
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = CompareIdentifier(a[i], b[i])) return c;
  }
  return Sign(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

int Version::CompareStable(const Version& o) const {
  if (IsPrerelease() != o.IsPrerelease()) return IsPrerelease() ? -1 : 1;
  return CompareParts(Part, o.Part);
}

// A version without any parts counts as zero too, since all_of holds for an empty range.
bool Version::IsZero() const { return Prerelease.empty() && Metadata.empty() && AllZero(Part); }

bool Version::IsOnlyMetadata() const { return Prerelease.empty() && !Metadata.empty() && AllZero(Part); }

std::string Version::String() const {
  std::string out = Normalise();
  if (!Metadata.empty()) out.append("+").append(Metadata);
  return out;
}

std::string Version::Normalise() const {
  std::string out;
  JoinParts(out, Part, Part.size());
  if (!Prerelease.empty()) out.append("-").append(Prerelease);
  return out;
}

std::string Version::NormaliseNuGet() const {
  std::string out;
  JoinParts(out, Part, 4);
  if (!Prerelease.empty()) out.append("-").append(base::ToLower(Prerelease));
  return out;
}

std::string Version::Synology() const {
  int64_t major = Part.size() > 0 ? Part[0] : 0, minor = Part.size() > 1 ? Part[1] : 0;
  // Built as a string, so many parts cannot overflow an integer. 0.1.2 gives '000010002', cut
  // below to '10002'; all zeros would leave nothing, hence the '0' in the return.
  std::string build = Part.empty() ? "" : std::to_string(Part[0]);
  for (size_t i = 1; i < Part.size(); ++i) {
    // The padding never shortens a number: a larger part is logged and still written whole.
    if (Part[i] > 9999) base::LogPrintf("version part greater than four digit limit: %d, %s", Part[i], String());
    build += base::Sprintf("%04d", Part[i]);
  }
  std::string_view trimmed = build;
  while (!trimmed.empty() && trimmed.front() == '0') trimmed.remove_prefix(1);
  return base::Sprintf("%d.%d-%s", major, minor, trimmed.empty() ? std::string_view("0") : trimmed);
}

base::Result<Version> Version::Trim() const {
  if (Part.size() <= 3) return *this;
  // Existing metadata matters only when there are parts to move; 1.2.0+m has already been returned
  // unchanged.
  if (!Metadata.empty())
    return std::unexpected(base::MakeError<MalformedError>(String(), Metadata, "trimming version with metadata"));
  Version out{{Part.begin(), Part.begin() + 3}, Prerelease, ""};
  for (size_t i = 3; i < Part.size(); ++i) {
    if (i > 3) out.Metadata += '.';
    out.Metadata += std::to_string(Part[i]);
  }
  return out;
}

// The zero version has no parts, so after a failure String gives an empty text, not '0.0.0'.
base::Error Version::UnmarshalText(std::string_view text) {
  auto v = Parse(text);
  *this = v ? *v : Version{};
  return v ? base::Error() : v.error();
}

}  // namespace common::semver
