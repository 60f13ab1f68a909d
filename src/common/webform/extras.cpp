/*
 * Keeps the record of what a decode rejected or changed, prints it as a report, and links it to
 * reflected records. The add methods append to the public lists, the query methods search them,
 * and Reset empties them for another use. String builds the report from the same lists with the
 * quoting helpers. FieldsWithNames translates form names into declared field names from the type
 * alone, while embeddedExtras needs a live record, because it may store a new Extras in it.
 */
#include "common/webform/extras.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/http/http.h"
#include "common/webform/tags.h"

namespace common::webform {

QK_DEFINE_RECORD(Extras)
namespace {

// A file is shown by its file name, never by its content; a null file pointer gives <nil> without
// quotes.
std::string QuoteEntry(const Entry& e) {
  if (auto* s = std::get_if<std::string>(&e)) return base::Quote(*s);
  const auto& file = std::get<std::shared_ptr<const base::http::FileHeader>>(e);
  return file ? base::Quote(file->filename) : std::string("<nil>");
}

// Items are separated by a space and not a comma, as in ["a" "b"]; an empty list gives [].
std::string QuoteList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += base::Quote(list[i]);
  }
  return out + "]";
}

bool Holds(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The error's message, or nothing for an entry without one.
std::string Message(const base::Error& err) { return err ? err.Message() : std::string(); }

}  // namespace

// The separator is written even without an error, so the key x then reads "x" / with nothing after
// it.
std::string InvalidKey::String() const { return base::Quote(Key) + " / " + Message(Error); }

std::string InvalidValue::String() const {
  return base::Quote(Key) + " #" + std::to_string(Index) + " = " + QuoteEntry(Value) + " / " + Message(Error);
}

std::string InvalidOptional::String() const {
  // Only the value is quoted: the key wf:add with the value a[x gives wf:add["a[x"] / and then the
  // error.
  return Optional + "[" + base::Quote(Value) + "] / " + Message(Error);
}

bool Extras::IsRemoved(std::string_view text) const {
  return Holds(RemovedOptional, text) || Holds(PreviouslyRemovedOptional, text);
}

// Returns a copy in which a path found in both lists appears twice.
std::vector<std::string> Extras::Removed() const {
  std::vector<std::string> out = RemovedOptional;
  out.insert(out.end(), PreviouslyRemovedOptional.begin(), PreviouslyRemovedOptional.end());
  return out;
}

bool Extras::IsInvalidKey(std::string_view key) const {
  for (const auto& k : InvalidKey) {
    if (k->Key == key) return true;
  }
  for (const auto& v : InvalidValue) {
    if (v->Key == key) return true;
  }
  // The map uses the default comparator, which cannot search by string_view, so a string is built
  // for the lookup.
  return UnknownKey.find(std::string(key)) != UnknownKey.end();
}

bool Extras::ContainedOptionals() const {
  // PreviouslyRemovedOptional is left out because those removals belong to an earlier submission;
  // DidRemoveOptionals does count them.
  return AlternativeOptional || !AddedOptional.empty() || !RemovedOptional.empty() || !InvalidOptional.empty();
}

bool Extras::DidRemoveOptionals() const { return !RemovedOptional.empty() || !PreviouslyRemovedOptional.empty(); }

// A newly added list has to be cleared here too, or entries of one decode would show up in the
// next.
void Extras::Reset() {
  InvalidKey.clear();
  InvalidValue.clear();
  UnknownKey = {};
  AddedOptional.clear();
  RemovedOptional.clear();
  PreviouslyRemovedOptional.clear();
  InvalidOptional.clear();
  AlternativeOptional = false;
}

std::string Extras::String() const {
  std::string out = "webform.Extras{\n";
  // Writes nothing for an empty list, so an Extras without entries prints just its opening and
  // closing lines.
  auto section = [&](const char* title, const auto& list, auto entry) {
    if (list.empty()) return;
    out += title;
    out += ":\n";
    for (const auto& e : list) {
      out += "- ";
      out += entry(e);
      out += '\n';
    }
  };
  section("invalid keys", InvalidKey, [](const auto& e) { return e->String(); });
  section("invalid values", InvalidValue, [](const auto& e) { return e->String(); });
  // Unknown keys come out sorted, as the map orders them; the other sections keep the order of
  // recording.
  section("unknown keys", UnknownKey, [](const auto& kv) { return base::Quote(kv.first) + " : " + QuoteList(kv.second); });
  auto quoted = [](const std::string& s) { return base::Quote(s); };
  section("added optionals", AddedOptional, quoted);
  section("removed optionals", RemovedOptional, quoted);
  section("previously removed optionals", PreviouslyRemovedOptional, quoted);
  section("invalid optionals", InvalidOptional, [](const auto& e) { return e->String(); });
  out += "}";
  return out;
}

void Extras::addInvalidKey(std::string key, std::vector<Entry> values, base::Error err) {
  // The full name is needed because inside the class InvalidKey means the member list, which hides
  // the type. The same holds for the other two add methods that build an entry.
  auto k = std::make_shared<common::webform::InvalidKey>();
  k->Key = std::move(key);
  k->Values = std::move(values);
  k->Error = std::move(err);
  InvalidKey.push_back(std::move(k));
}

void Extras::addInvalidValue(std::string key, Entry value, int64_t index, base::Error err) {
  auto v = std::make_shared<common::webform::InvalidValue>();
  v->Key = std::move(key);
  v->Value = std::move(value);
  v->Index = index;
  v->Error = std::move(err);
  InvalidValue.push_back(std::move(v));
}

bool Extras::didAddOptional(std::string_view text) const { return Holds(AddedOptional, text); }

bool Extras::didRemoveOptional(std::string_view text) const { return Holds(RemovedOptional, text); }

void Extras::addInvalidOptional(std::string optional, std::string value, base::Error err) {
  auto o = std::make_shared<common::webform::InvalidOptional>();
  o->Optional = std::move(optional);
  o->Value = std::move(value);
  o->Error = std::move(err);
  InvalidOptional.push_back(std::move(o));
}

namespace {

// The record type of a record, or of an optional or pointer to one.
const base::reflect::Type* RecordType(const base::reflect::Type* t) {
  // Unwraps a single level, so a pointer to a pointer to a record gives null.
  if (t && (t->kind == base::reflect::Kind::kPointer || t->kind == base::reflect::Kind::kOptional)) t = t->elem;
  return t && t->kind == base::reflect::Kind::kRecord ? t : nullptr;
}

}  // namespace

base::Result<FieldNames> FieldsWithNames(base::reflect::Ref record, const std::vector<std::string>& names) {
  const base::reflect::Type* t = RecordType(record.GetType());
  if (!t) {
    return std::unexpected(base::Errorf("structure required: %s", record.GetType() ? record.GetType()->name : "<nil>"));
  }
  std::map<std::string, std::string, std::less<>> byFormName;
  for (const auto& f : t->Fields()) {
    tags options = fieldTags(f, "webform");
    std::string name = formName(f, options);
    // A field tagged "-" has no form name, so asking for "-" puts it among the unknown names.
    if (name == "-") continue;
    // If two fields share a form name, the later one replaces the earlier.
    byFormName[name] = std::string(f.Name());
  }
  FieldNames out;
  std::set<std::string, std::less<>> seen;
  for (const auto& n : names) {
    // Repeats are dropped here, so the names b, a, b are answered as b, a, whether known or
    // unknown.
    if (!seen.insert(n).second) continue;
    auto it = byFormName.find(n);
    if (it != byFormName.end()) {
      out.fields.push_back(it->second);
    } else {
      out.unknown.push_back(n);
    }
  }
  return out;
}

std::shared_ptr<Extras> embeddedExtras(base::reflect::Ref value) {
  // Types are compared by the address of their descriptor, so the lookup is done once and kept.
  static const base::reflect::Type* const extrasPtr = base::reflect::TypeOf<std::shared_ptr<Extras>>();
  base::reflect::Ref r = value;
  auto k = r.GetKind();
  if (k == base::reflect::Kind::kPointer || k == base::reflect::Kind::kOptional) r = r.Elem();
  // The check comes after unwrapping, so an optional or pointer that yields no valid record ends
  // here with null.
  if (!r.IsValid() || r.GetKind() != base::reflect::Kind::kRecord) return nullptr;
  for (size_t i = 0; i < r.NumFields(); ++i) {
    const base::reflect::Field& f = r.GetType()->Fields()[i];
    if (!f.IsPublic() || f.GetType() != extrasPtr) continue;
    // The cast from the untyped pointer is valid only because the line above has matched the exact
    // field type.
    auto* holder = static_cast<std::shared_ptr<Extras>*>(r.Field(i).Ptr());
    // Writes into the caller's record, so the record and the returned pointer share one Extras,
    // and what the decoder adds is visible in both.
    if (!*holder) *holder = std::make_shared<Extras>();
    return *holder;
  }
  return nullptr;
}

}  // namespace common::webform
