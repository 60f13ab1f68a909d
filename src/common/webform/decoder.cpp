/*
 * Writes a submitted form into a record through reflection. Decode checks the target, resets the
 * extras, refuses reserved keys when optionals are off, writes the plain values and only then
 * applies the edits. Each plain key is parsed to a name path, resolved against the record's type
 * into numeric positions, and converted; the record is walked, and grown where needed, only once
 * there is a value to store. Keys that fit nowhere go to the extras, while a returned error ends
 * the decode and keeps what was already written.
 */
#include "common/webform/decoder.h"

#include "base/format.h"
#include "base/log.h"
#include "common/webform/decode_internal.h"

namespace common::webform {

using base::reflect::Any;
using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

const base::Error ErrOptionalsNotEnabled = base::New("optionals are present but not enabled");
const base::Error ErrNoValueForPath = base::New("no value for path");

namespace {

// The order matters: Decode fills its four path lists by position here and passes them on as add,
// remove, didremove and alternative.
const std::vector<std::string>& reservedKeys() {
  static const std::vector<std::string> keys = {"wf:add", "wf:remove", "wf:didremove", "wf:alternative"};
  return keys;
}

}  // namespace

Decoder NewDecoder(std::initializer_list<EncoderFlag> flags) {
  Decoder d;
  for (EncoderFlag f : flags) {
    if (f == EncoderFlag::kWithOptionals) d.withOptionals = true;
  }
  return d;
}

DecodeResult Decoder::DecodeRequest(base::http::Request& r, Ref target) const {
  auto values = NewRequestValues(r, kDecodeMaxMemory);
  if (!values) return {nullptr, values.error()};
  return Decode(r.Context(), *values, target);
}

DecodeResult Decoder::DecodeValues(const base::Context& ctx, const base::url::Values& values, Ref target) const {
  return Decode(ctx, NewValues(values), target);
}

DecodeResult Decoder::Decode(const base::Context& ctx, const Values& values, Ref target) const {
  // One level is opened, so a pointer inside an optional is still a pointer here and is refused,
  // as is a null pointer.
  Ref record = followOptional(target);
  if (!record.IsValid() || record.GetKind() != Kind::kRecord) {
    return {nullptr, base::Errorf("structure is required: %s", referenceTypeName(target))};
  }
  std::shared_ptr<Extras> extras = embeddedExtras(record);
  if (!extras) extras = std::make_shared<Extras>();
  extras->Reset();

  // This comes before the first write, so a refused submission leaves the submitted fields as they
  // were.
  if (!withOptionals && ValuesContain(values, reservedKeys())) return {nullptr, ErrOptionalsNotEnabled};

  decoderState state(ctx, *this, *extras);
  if (base::Error err = state.setValues(NewFilteredValues(values, reservedKeys()), record)) return {extras, err};

  namePaths paths[4];
  for (size_t i = 0; i < reservedKeys().size(); ++i) {
    const std::string& key = reservedKeys()[i];
    paths[i] = state.sortPathsForOptional(key, values.StringsFor(key));
  }
  state.decodeOptionals(paths[0], paths[1], paths[2], paths[3], record);
  return {extras, {}};
}

base::Error decoderState::setValues(const Values& values, Ref record) {
  namePaths paths;
  for (const auto& key : values.Keys()) {
    auto p = parseNamePath(key);
    if (!p) {
      extras.addInvalidKey(key, interfacesFor(values, key), p.error());
      continue;
    }
    if (p->Len() > kMaxPathLength) {
      extras.addInvalidKey(key, interfacesFor(values, key), base::Errorf("name path longer than %d names and indexes", kMaxPathLength));
      continue;
    }
    paths.push_back(std::move(*p));
  }
  // Sorting puts items[2] before items[10], so lists grow in index order and entries in the extras
  // come out in that order too.
  paths.Sort();
  for (const auto& p : paths) {
    auto maker = [&](const Type* leaf, std::string_view) -> base::Result<Any> {
      return makeValueOfTypeWith(p.original, interfacesFor(values, p.original), 0, leaf);
    };
    QK_RETURN_IF_ERROR(setValueAtNamePath(record, p, maker));
  }
  return {};
}

base::Result<resolvedPath> decoderState::resolvePath(const Type* t, const namePath& path) const {
  resolvedPath out;
  namePath p = path;
  while (true) {
    while (t && (t->kind == Kind::kOptional || t->kind == Kind::kPointer)) t = t->elem;
    if (!t) return out;
    if (p.isIndex()) {
      if (t->kind != Kind::kList && t->kind != Kind::kBytes && t->kind != Kind::kArray) {
        base::LogPrintf("webform: path %v: index into %s", out.positions, base::reflect::KindName(t->kind));
        return out;
      }
      // An index without a usable number becomes -1, which valueAtPath answers with an invalid
      // place.
      out.positions.push_back(p.index().value_or(-1));
      t = t->elem;
    } else {
      if (t->kind != Kind::kRecord) {
        base::LogPrintf("webform: path %v: name into %s", out.positions, base::reflect::KindName(t->kind));
        return out;
      }
      std::optional<std::string> name = p.name();
      if (!name) {
        base::LogPrintf("webform: path %q has no name", path.String());
        return out;
      }
      const base::reflect::Field* match = nullptr;
      for (const auto& f : t->Fields()) {
        tags options = fieldTags(f, dec.tag);
        if (auto n = options.find("name"); n != options.end() && n->second == "-") continue;
        if (formName(f, options) == *name) {
          match = &f;
          break;
        }
      }
      if (!match) return out;
      out.positions.push_back(static_cast<int64_t>(match->Index()));
      // Index steps leave this alone, so for items[2] the maker still gets the tag of the items
      // field.
      out.field = match;
      t = match->GetType();
    }
    if (p.isEnd()) {
      out.type = t;
      out.found = true;
      return out;
    }
    p = p.shift();
  }
}

base::Result<reachedValue> decoderState::valueAtPath(Ref record, const std::vector<int64_t>& positions, bool create) {
  reachedValue out{record, true};
  Ref& v = out.value;
  for (int64_t pos : positions) {
    // A wrapper is opened only when a further position follows. A path ending on an optional
    // therefore reaches the optional itself, matching the leaf type from resolvePath.
    if (v.GetKind() == Kind::kOptional || v.GetKind() == Kind::kPointer) {
      if (v.IsNil()) {
        if (!create) return std::unexpected(ErrNoValueForPath);
        if (!out.settable) return std::unexpected(base::Errorf("unsettable ptr: %q", quotedValue{v}));
        v.Emplace();
      }
      v = v.Elem();
    }
    switch (v.GetKind()) {
      case Kind::kArray:
        // Fixed arrays can't grow. The empty result makes setValueAtNamePath report an unsettable
        // value.
        if (pos < 0 || static_cast<uint64_t>(pos) >= v.Len()) return reachedValue{};
        v = v.Index(static_cast<size_t>(pos));
        break;
      case Kind::kList:
      case Kind::kBytes: {
        if (pos < 0) return reachedValue{};
        uint64_t len = v.Len();
        if (static_cast<uint64_t>(pos) >= len) {
          if (!create) return std::unexpected(ErrNoValueForPath);
          if (!out.settable) return std::unexpected(base::Errorf("unsettable slice: %q", quotedValue{v}));
          // Unsigned arithmetic keeps the largest index in range: 9223372036854775807 on an empty
          // list gives 9223372036854775808, which the budget check then refuses before anything is
          // resized.
          uint64_t grow = static_cast<uint64_t>(pos) - len + 1;
          if (grow > static_cast<uint64_t>(itemBudget)) {
            return std::unexpected(base::Errorf("too many new list items: index %d would add %d, %d more allowed", pos,
                                                grow, itemBudget));
          }
          itemBudget -= static_cast<int64_t>(grow);
          v.Resize(static_cast<size_t>(pos) + 1);
        }
        v = v.Index(static_cast<size_t>(pos));
        break;
      }
      case Kind::kRecord: {
        const auto& fields = v.GetType()->Fields();
        if (pos < 0 || static_cast<size_t>(pos) >= fields.size()) return reachedValue{};
        // Once cleared, this stays cleared for the rest of the path, so nothing below a hidden
        // field is created, grown or written.
        if (!fields[static_cast<size_t>(pos)].IsPublic()) out.settable = false;
        v = v.Field(static_cast<size_t>(pos));
        break;
      }
      default: return reachedValue{};
    }
  }
  return out;
}

base::Error decoderState::setValueAtNamePath(Ref record, const namePath& p, const valueMaker& maker) {
  resolvedPath r = QK_TRY(resolvePath(record.GetType(), p));
  if (!r.found) {
    extras.addUnknownKey(p.original);
    return {};
  }
  Any made = QK_TRY(maker(r.type, r.field ? r.field->GetTag().Text() : std::string_view()));
  // Returning before valueAtPath means a text that did not convert neither creates a pointer nor
  // extends a list.
  if (!made.HasValue()) return {};
  reachedValue target = QK_TRY(valueAtPath(record, r.positions, true));
  if (!target.value.IsValid() || !target.settable) {
    return base::Errorf("unsettable value: %q", quotedValue{target.value});
  }
  const Type* from = made.GetType();
  const Type* to = target.value.GetType();
  if (!base::reflect::AssignableTo(from, to) && !base::reflect::ConvertibleTo(from, to)) {
    return base::Errorf("unconvertable value: %q can not be set to %q", quotedValue{target.value},
                        quotedValue{made.GetRef()});
  }
  return target.value.Set(made.GetRef());
}

}  // namespace common::webform
