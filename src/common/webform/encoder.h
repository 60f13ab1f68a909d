// The form encoder: a parameter record to a form.
//
// The encoder walks a record field by field and gives every field an
// element and a control chosen by the field's type and its tag options
// (tags.h). Every control is named with the field's name path (namepath.h)
// so that the decoder can put the submitted value back in the same place.
// With WithOptionals, absent optional values below the root are offered as
// "Add…" buttons, optional values and list items get "Remove…" buttons and
// lists an "Append…" button; the buttons submit the reserved keys "wf:add"
// and "wf:remove" with a name path as value.
//
//   struct Params { std::string Name; bool Enabled = false; };
//   QK_RECORD(Params, QK_FIELD(Name, "webform:\"name\""), QK_FIELD(Enabled))
//
//   auto enc = NewEncoder({EncoderFlag::kWithOptionals});
//   Params p;
//   auto form = enc.Encode(p);   // base::Result<std::shared_ptr<Form>>
//   (*form)->String();           // <form method="POST">...
//
// An encoder is set up once and then only read: one encoder serves many
// threads. The file store and the localisation callback are called from all
// of them.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"
#include "common/webform/fs.h"
#include "common/webform/localise.h"
#include "common/webform/tags.h"

namespace common::webform {

class Encoder {
 public:
  // Key of the field tag that carries the form options.
  std::string tag = "webform";
  // Used when the extras of a call bring no callback.
  LocaliseEncodingFunc localise;
  // Where files held by a record are written so that the form offers them
  // again.
  std::shared_ptr<FileReaderWriter> fileReaderWriter;
  bool disableOmitEmpty = false;
  bool withOptionals = false;
  bool withOptionalAddEmpty = false;
  bool withSelectElements = false;

  void SetTag(std::string key) { tag = std::move(key); }
  void SetLocalise(LocaliseEncodingFunc fn) { localise = std::move(fn); }
  void SetFileReaderWriter(std::shared_ptr<FileReaderWriter> store) { fileReaderWriter = std::move(store); }

  // EncodeWithContext with a background context and no extras.
  base::Result<std::shared_ptr<Form>> Encode(base::reflect::Ref record) const;
  // record is a record, or an optional or pointer to one; extras may be null.
  base::Result<std::shared_ptr<Form>> EncodeWithContext(const base::Context& ctx, base::reflect::Ref record,
                                                         const Extras* extras) const;

  template <class T>
  base::Result<std::shared_ptr<Form>> Encode(const T& record) const {
    return Encode(base::reflect::Ref::Of(record));
  }
  template <class T>
  base::Result<std::shared_ptr<Form>> EncodeWithContext(const base::Context& ctx, const T& record,
                                                         const Extras* extras) const {
    return EncodeWithContext(ctx, base::reflect::Ref::Of(record), extras);
  }
};

// An encoder with the tag key "webform", no callback, no store and the
// listed flags on.
Encoder NewEncoder(std::initializer_list<EncoderFlag> flags = {});

}  // namespace common::webform
