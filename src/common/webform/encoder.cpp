/*
 * Turns a reflected record into a form by recursive descent. EncodeWithContext sets up one
 * encodeState per call and starts it at the empty name path. encodeTypeValue guards the depth,
 * encodeValue picks a control or child elements by kind and calls back into encodeTypeValue for
 * fields, items and unwrapped optionals, and finish then adds defaults, localised text and ids. A
 * null Element with no error means "nothing to show", so callers test for it before adding a
 * child. The recursion shares the form under construction, which also collects hidden inputs from
 * elements that are dropped.
 */
#include "common/webform/encoder.h"

#include <optional>

#include "base/format.h"
#include "common/webform/html.h"
#include "common/webform/namepath.h"

namespace common::webform {

using base::reflect::Kind;
using base::reflect::Ref;
using base::reflect::Type;

Encoder NewEncoder(std::initializer_list<EncoderFlag> flags) {
  // The flags can only switch options on, so order and repeats in the list make no difference.
  Encoder e;
  for (EncoderFlag f : flags) {
    switch (f) {
      case EncoderFlag::kWithOptionals: e.withOptionals = true; break;
      case EncoderFlag::kWithOptionalAddEmpty: e.withOptionalAddEmpty = true; break;
      case EncoderFlag::kDisableOmitEmpty: e.disableOmitEmpty = true; break;
      case EncoderFlag::kWithSelectElements: e.withSelectElements = true; break;
    }
  }
  return e;
}

namespace {

using Element = std::shared_ptr<FormElement>;

// A URL reference that holds only the path's identifier as fragment.
base::url::URL LinkTo(const namePath& p) {
  // The fragment equals the id that ControlFor gives a control and finish gives an element without
  // one, so the link has a target to land on.
  base::url::URL u;
  u.fragment = p.Identifier();
  return u;
}

std::shared_ptr<FormControl> ControlFor(FormControlType type, const namePath& p) {
  return NewFormControl(type, p.Identifier(), p.String());
}

// A value that may be absent.
bool Present(const Ref& v) { return v.IsValid(); }

}  // namespace

// The working state of one EncodeWithContext call.
class encodeState {
 public:
  // A callback in the extras wins over the encoder's own. The state keeps references and a pointer
  // into its arguments rather than copies, so it must not outlive the call that created it.
  encodeState(const Encoder& enc, const base::Context& ctx, const Extras* extras)
      : enc_(enc), ctx_(ctx), extras_(extras) {
    if (extras && extras->localise) {
      localise_ = &extras->localise;
    } else if (enc.localise) {
      localise_ = &enc.localise;
    }
    form_ = NewForm();
  }

  std::shared_ptr<Form>& form() { return form_; }
  const LocaliseEncodingFunc* localiser() const { return localise_; }

  base::Result<Element> encodeTypeValue(const namePath& p, const Type* T, const tags& O, Ref v, bool optional);
  Element encodeFiles(const namePath& p, FS& fsys);
  base::Result<std::optional<FormOptions>> encodeUsingOptions(const namePath& p);

 private:
  base::Result<Element> encodeValue(const namePath& p, const Type* T, const tags& O, Ref v, bool optional);
  // Takes over E and control, and may return null when the element turns out to have nothing to
  // show.
  base::Result<Element> finish(const namePath& p, Element E, std::shared_ptr<FormControl> control);
  base::Error encodeText(const namePath& p, const tags& O, Ref v, std::shared_ptr<FormControl>& control);

  const Encoder& enc_;
  const base::Context& ctx_;
  const Extras* extras_;
  const LocaliseEncodingFunc* localise_ = nullptr;
  std::shared_ptr<Form> form_;
  // Each optional or pointer layer counts too, so a record that holds an optional of itself uses
  // two levels per round.
  int depth_ = 0;  // nesting of encodeTypeValue
};

// How deeply values may nest. A record type that refers to itself is shown
// as its empty content when its optional is absent, which would otherwise
// nest without end.
constexpr int kMaxDepth = 100;

base::Result<std::optional<FormOptions>> encodeState::encodeUsingOptions(const namePath& p) {
  auto owner = p.Owner();
  // The root path has no owning field, and a value without one has nobody to ask for options.
  if (!owner || !owner->field || !owner->type) return std::optional<FormOptions>();
  const Type* t = owner->type;
  if (!hasEncoderOptions(t)) return std::optional<FormOptions>();
  // The hook is called on a freshly made object of the owning type, so its answer can depend on
  // the context and the field but not on the values being encoded. zero owns that object and must
  // stay alive while hook is used.
  std::unique_ptr<void, void (*)(void*)> zero(t->new_value(), t->delete_value);
  const EncoderOptions* hook = encoderOptionsOf(t, zero.get());
  auto options = hook->FieldOptions(ctx_, *owner->field);
  if (!options) return std::unexpected(options.error());
  return std::optional<FormOptions>(std::move(*options));
}

Element encodeState::encodeFiles(const namePath& p, FS& fsys) {
  // Without a store the held files can't be offered again, and null makes the caller fall back to
  // a plain upload control.
  if (!enc_.fileReaderWriter) return nullptr;
  auto F = NewFormElement("Available");
  auto select = ControlFor(FormControlType::kSelect, p);
  select->Multiple = true;
  F->SetControl(select);
  // Errors of the walk and of the store end the listing; what was listed
  // stays.
  (void)WalkFiles(fsys, [&](const std::string& path, const DirEntry& entry) {
    auto file = fsys.Open(path);
    if (!file) return false;
    auto value = enc_.fileReaderWriter->WriteFile(ctx_, **file);
    // The file is closed before the result of the write is looked at, so a failed write doesn't
    // leave it open.
    base::Error closed = (*file)->Close();
    if (!value || closed) return false;
    // The name comes from whoever uploaded the file: it becomes markup
    // only escaped.
    select->AddOption(EscapeAttribute(entry.Name()), std::move(*value), "", true);
    return true;
  });
  if (select->Options.empty()) return nullptr;
  // This element is added as a child without going through finish, so the select has to be
  // expanded here.
  if (!enc_.withSelectElements) F->ExpandSelect();
  return F;
}

// Fills control through the reference. On an error the control is left half set up and the caller
// abandons the encode.
base::Error encodeState::encodeText(const namePath& p, const tags& O, Ref v, std::shared_ptr<FormControl>& control) {
  control = ControlFor(FormControlType::kString, p);
  if (Present(v)) control->Value = std::string(v.Str());
  if (auto secure = O.find("secure"); secure != O.end()) {
    control->Type = FormControlType::kPassword;
    if (secure->second == "new") {
      control->Autocomplete = "new-password";
    } else if (secure->second == "current") {
      control->Autocomplete = "current-password";
    } else {
      // A misspelt tag value fails the encode instead of yielding a password field without its
      // autocomplete hint.
      return base::Errorf("unsupported secure tag: %q", secure->second);
    }
    // Clears the value copied in above, so a stored secret isn't written into the page when the
    // extras ask for that.
    if (extras_ && extras_->EmptySecureFields) control->Value.clear();
  }
  if (O.find("multiline") != O.end()) control->Type = FormControlType::kTextArea;
  return {};
}

base::Result<Element> encodeState::encodeTypeValue(const namePath& p, const Type* T, const tags& O, Ref v,
                                                    bool optional) {
  if (depth_ >= kMaxDepth) return std::unexpected(base::Errorf("value nests too deep to encode: %q", p.String()));
  // The count goes up and down around the one call, and errors come back as results, so it is
  // balanced on failure too.
  ++depth_;
  auto result = encodeValue(p, T, O, v, optional);
  --depth_;
  return result;
}

base::Result<Element> encodeState::encodeValue(const namePath& p, const Type* T, const tags& O, Ref v,
                                               bool optional) {
  if (!T) return std::unexpected(base::Errorf("unsupported encoding type: %q", "invalid"));
  auto E = NewFormElement(p.Label());
  // The root can't be removed, hence the length test. optional is true only when the call comes
  // from the optional and pointer case, so the button sits on the unwrapped value.
  if (optional && p.Len() > 0 && enc_.withOptionals) {
    E->Remove = NewFormElementButton("Remove…", "wf:remove", p.String(), LinkTo(p));
  }
  std::shared_ptr<FormControl> control;

  // Enumerations.
  if (Present(v) && T->kind != Kind::kOptional && T->kind != Kind::kPointer && isEnumeratedStringer(T)) {
    control = ControlFor(FormControlType::kSelect, p);
    // Without Add and Remove buttons, the blank option is how a user leaves the value unset.
    if (optional && !enc_.withOptionals) control->AddOption("", "", "", false);
    std::string current = T->hooks.string(v.Ptr());
    for (auto& s : T->hooks.all_strings(v.Ptr())) {
      bool selected = s == current;
      control->AddOption(s, s, "", selected);
    }
  }

  // Runs before the enumeration returns, so an error from the options hook is reported for
  // enumerated fields as well.
  auto hookOptions = QK_TRY(encodeUsingOptions(p));
  if (control) return finish(p, std::move(E), std::move(control));

  if (T->kind == Kind::kTime) {
    control = ControlFor(FormControlType::kTimeLocal, p);
    if (Present(v)) {
      base::Time t = *static_cast<const base::Time*>(v.Ptr());
      // A zero time is shown as the current local time from the context's clock, so tests can fix
      // it by supplying their own clock.
      if (t.IsZero()) t = ctx_.Clock().Now().Local();
      // The layout stops at minutes and has no zone: 9:05:30 on 1 March 2024 becomes
      // 2024-03-01T09:05.
      control->Value = t.Format("2006-01-02T15:04");
    }
    return finish(p, std::move(E), std::move(control));
  }

  switch (T->kind) {
    case Kind::kBool:
      control = ControlFor(FormControlType::kSelect, p);
      if (optional && !enc_.withOptionals) control->AddOption("", "", "", false);
      // An absent value marks neither Yes nor No. With an absent optional and withOptionals off,
      // the select holds blank, Yes and No, none of them marked here.
      control->AddOption("Yes", "true", "", Present(v) && v.Bool());
      control->AddOption("No", "false", "", Present(v) && !v.Bool());
      break;

    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
      control = ControlFor(FormControlType::kNumber, p);
      if (Present(v)) control->Value = std::to_string(v.Int());
      break;

    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
      control = ControlFor(FormControlType::kNumber, p);
      if (Present(v)) control->Value = std::to_string(v.Uint());
      break;

    case Kind::kFloat32:
    case Kind::kFloat64:
      control = ControlFor(FormControlType::kNumber, p);
      control->Step = "0.01";
      if (Present(v)) control->Value = base::FormatFloat(v.Float(), 'f', -1, 64);
      break;

    case Kind::kString:
      QK_RETURN_IF_ERROR(encodeText(p, O, v, control));
      break;

    case Kind::kBytes:
    case Kind::kList: {
      const Type* elem = T->elem;
      // Bytes are tested first because their type may have no elem. The control is an upload
      // field, and the present content is not put into the form.
      if (T->kind == Kind::kBytes || (elem && elem->kind == Kind::kUint8)) {
        control = ControlFor(FormControlType::kFile, p);
        break;
      }
      // A list of strings with a fixed set of choices becomes one multiple select instead of an
      // element per item.
      if (hookOptions && !hookOptions->empty() && elem->kind == Kind::kString) {
        control = ControlFor(FormControlType::kSelect, p);
        control->Multiple = true;
        size_t n = Present(v) ? v.Len() : 0;
        for (const auto& o : *hookOptions) {
          bool selected = false;
          // Stops at the first match, so duplicates in the list don't matter.
          for (size_t i = 0; i < n && !selected; ++i) selected = v.Index(i).Str() == o->Value;
          control->AddOption(o->Label, o->Value, o->Description, selected);
        }
        break;
      }
      if (!Present(v)) return Element();
      E->IsArray = true;
      size_t n = v.Len();
      // Stands for the empty list in the submission, which would otherwise carry no key for it.
      // With withOptionals off the element has no children or buttons, so finish drops it and
      // moves this input to the form.
      if (n == 0) E->AddHidden(p.String(), "");
      for (size_t i = 0; i < n; ++i) {
        namePath item = p.addIndex(static_cast<int64_t>(i));
        // Items get the field's own tag options, so secure or multiline on a list applies to every
        // item.
        auto M = QK_TRY(encodeTypeValue(item, elem, O, v.Index(i), false));
        if (!M) continue;
        // Keeps the position in the list, not among the children: if item 1 of 3 yields nothing,
        // the two children carry 0 and 2.
        M->ArrayIndex = static_cast<int64_t>(i);
        // The key names the item but the link goes to the list, since the item is gone after
        // removal.
        if (enc_.withOptionals) M->Remove = NewFormElementButton("Remove…", "wf:remove", item.String(), LinkTo(p));
        E->AddChild(std::move(M));
      }
      if (enc_.withOptionals) {
        // The first free index: a list of two items has 0 and 1, so Append asks for index 2 and
        // links there.
        namePath next = p.addIndex(static_cast<int64_t>(n));
        E->Add = NewFormElementButton("Append…", "wf:add", next.String(), LinkTo(next));
      }
      break;
    }

    case Kind::kArray:
      for (size_t i = 0; i < T->len; ++i) {
        // The length belongs to the type, so an absent array still shows T->len elements, each
        // encoded as absent.
        Ref item = Present(v) ? v.Index(i) : Ref();
        auto M = QK_TRY(encodeTypeValue(p.addIndex(static_cast<int64_t>(i)), T->elem, O, item, false));
        if (M) E->AddChild(std::move(M));
      }
      break;

    case Kind::kOptional:
    case Kind::kPointer: {
      // A null pointer, an empty optional and an absent value all become an invalid Ref, so the
      // code below has one case to test.
      Ref w = Present(v) && !v.IsNil() ? v.Elem() : Ref();
      // The root is unwrapped even when absent, so a null record pointer still gives a form with
      // its fields. Below the root, an absent value is unwrapped only when withOptionals is off;
      // otherwise the Add button takes its place, which also ends the descent for self-referring
      // types.
      if (p.Len() == 0 || Present(w) || !enc_.withOptionals) return encodeTypeValue(p, T->elem, O, w, true);
      bool list = T->elem->kind == Kind::kList || T->elem->kind == Kind::kBytes;
      // Adding an optional list asks for its item 0, so the user gets a first entry at once;
      // withOptionalAddEmpty names the list itself instead.
      namePath q = list && !enc_.withOptionalAddEmpty ? p.addIndex(0) : p;
      E->Add = NewFormElementButton("Add…", "wf:add", q.String(), LinkTo(q));
      break;
    }

    case Kind::kRecord: {
      // Field paths are built on the path that carries this record type, because
      // encodeUsingOptions and finish look up the field through the path's owner.
      namePath owned = p.addOwner(T);
      for (size_t i = 0; i < T->Fields().size(); ++i) {
        const auto& f = T->Fields()[i];
        if (!f.IsPublic()) continue;
        tags options = fieldTags(f, enc_.tag);
        std::string name = formName(f, options);
        if (name == "-") continue;
        // An absent record is still walked, with absent fields, which is how the empty content of
        // an optional record is shown.
        Ref fv = Present(v) ? v.Field(i) : Ref();
        // Absent counts as empty here, so an omitempty field of an absent record is left out too.
        if (!enc_.disableOmitEmpty && flagOption(options, "omitempty") && (!Present(fv) || fv.IsZero())) continue;
        auto M = QK_TRY(encodeTypeValue(owned.addName(name), f.GetType(), options, fv, false));
        if (M) E->AddChild(std::move(M));
      }
      return finish(owned, std::move(E), nullptr);
    }

    case Kind::kInterface:
    case Kind::kAny:
      if (isFileSystemType(T)) {
        auto file = ControlFor(FormControlType::kFile, p);
        file->Multiple = flagOption(O, "multiple");
        Element F;
        if (Present(v)) {
          // For a file system type, v.Ptr() points at the shared pointer, which may itself be
          // null.
          const auto& fsys = *static_cast<const std::shared_ptr<FS>*>(v.Ptr());
          if (fsys) F = encodeFiles(p, *fsys);
        }
        // Stored files and new uploads need separate controls, so the element gets two children;
        // both controls use the same name path. Without stored files the upload control sits on
        // the element directly.
        if (F) {
          auto add = NewFormElement("Add");
          add->SetControl(std::move(file));
          E->AddChild(std::move(add));
          E->AddChild(std::move(F));
        } else {
          control = std::move(file);
        }
      } else if (isByteReaderType(T)) {
        control = ControlFor(FormControlType::kFile, p);
      }
      break;

    // No control is made for a map, so finish drops the element unless it carries a button.
    case Kind::kMap:
      break;

    default:
      return std::unexpected(base::Errorf("unsupported encoding type: %q", base::reflect::KindName(T->kind)));
  }
  return finish(p, std::move(E), std::move(control));
}

// The order of the steps matters: the control is attached first, default labels are set before
// localising, and the test for an empty element comes last.
base::Result<Element> encodeState::finish(const namePath& p, Element E, std::shared_ptr<FormControl> control) {
  if (control) E->SetControl(std::move(control));
  // An element without a control needs an id of its own as the target of button links.
  if (E->ID.empty() && !E->Control) E->ID = p.Identifier();
  if (enc_.withOptionals && extras_) {
    std::string id = p.Identifier();
    E->DidAdd = extras_->didAddOptional(id);
    E->DidRemove = extras_->didRemoveOptional(id);
  }
  if (auto owner = p.Owner(); owner && owner->field) {
    auto def = owner->field->GetTag().Lookup("default");
    E->Default = def.value_or("");
    // Kept apart from the text, so that a default tag with an empty value differs from having no
    // tag.
    E->hasDefault = def.has_value();
    if (E->Control) E->Control->SetDefaultOption(E->Default);
  }
  if (E->HasDefault()) {
    // Set before Localise runs, so the callback gets the wording that fits a field with a default.
    if (E->Add) E->Add->Label = "Customise…";
    if (E->Remove) E->Remove->Label = "Use Default…";
  }
  if (localise_) QK_RETURN_IF_ERROR(E->Localise(BindLocalise(*localise_, ctx_, p)));
  // Comes after localising so that the placeholder copies the translated label; a placeholder
  // already set is kept.
  if (E->Control && E->Control->Placeholder.empty()) E->Control->Placeholder = E->Label;
  if (!enc_.withSelectElements) E->ExpandSelect();
  if (!E->Control && E->Children.empty() && E->Buttons().empty()) {
    // The hidden inputs must still be submitted although their element is dropped, so they move to
    // the form.
    for (auto& h : E->Hidden) form_->Hidden.push_back(std::move(h));
    return Element();
  }
  return E;
}

base::Result<std::shared_ptr<Form>> Encoder::Encode(Ref record) const {
  return EncodeWithContext(base::Background(), record, nullptr);
}

base::Result<std::shared_ptr<Form>> Encoder::EncodeWithContext(const base::Context& ctx, Ref record,
                                                                const Extras* extras) const {
  encodeState state(*this, ctx, extras);
  auto& form = state.form();
  // Tag options belong to fields, so the root starts with none.
  auto E = QK_TRY(state.encodeTypeValue(namePath(), record.GetType(), tags(), record, false));
  // A null root still gives a valid form, with its submit button and any hidden inputs collected
  // on the way.
  if (E) form->AddElement(std::move(E));
  if (extras) {
    // Both lists go out under one key, so removals made in earlier rounds travel along with the
    // latest ones when the form is submitted again.
    for (const auto& r : extras->RemovedOptional) form->AddHidden("wf:didremove", r);
    for (const auto& r : extras->PreviouslyRemovedOptional) form->AddHidden("wf:didremove", r);
    if (!extras->ID.empty()) form->ID = extras->ID;
    form->Submit->Intent = extras->Intent;
  }
  if (const auto* fn = state.localiser()) {
    // The submit button belongs to no field, so its callback gets a path whose owner is the type
    // of the whole record.
    namePath source = namePath().addOwner(record.GetType());
    QK_RETURN_IF_ERROR(form->Submit->Localise(BindLocalise(*fn, ctx, source)));
  }
  return form;
}

}  // namespace common::webform
