// What the round-trip tests of the model's records share: a record given
// as JSON goes out and comes back through JSON, property lists (XML and
// binary), XML and forms.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/context.h"
#include "base/json/json.h"
#include "base/reflect/reflect.h"
#include "base/url/url.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/form.h"

namespace specification {

// The values a browser submits for a form model: hidden values, the value
// of every text and number control, the selected options of a selection
// (its first option when none is and it takes one), checked boxes.
inline void Submit(const common::webform::FormElement& e, base::url::Values& out) {
  for (const auto& h : e.Hidden) out.Add(h.Name, h.Value);
  if (const auto& c = e.Control) {
    switch (c->Type) {
      case common::webform::FormControlType::kSelect: {
        bool any = false;
        for (const auto& o : c->Options) {
          if (o->Selected) out.Add(c->Name, o->Value);
          any = any || o->Selected;
        }
        if (!any && !c->Multiple && !c->Options.empty()) out.Add(c->Name, c->Options.front()->Value);
        break;
      }
      case common::webform::FormControlType::kCheckbox:
      case common::webform::FormControlType::kRadio:
        if (c->Selected) out.Add(c->Name, c->Value.empty() ? "on" : c->Value);
        break;
      default:
        out.Add(c->Name, c->Value);
    }
  }
  for (const auto& child : e.Children) Submit(*child, out);
}

// The round trip of a record of type, given and compared as JSON (form: the
// JSON of what comes back from a form; forms: whether forms are tried). It
// works on the record through its reflection, as the codecs do, so that its
// body is compiled once rather than once for each record type.
inline void RunRoundTrip(const base::reflect::Type* type, const std::string& json, const std::string& form,
                         bool forms) {
  auto jsonOf = [](base::reflect::Ref r) { return base::json::Marshal(r).value_or("<unencodable>"); };
  base::reflect::Any in = base::reflect::Any::Zero(type);
  base::Error err = base::json::Unmarshal(json, in.GetRef());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(jsonOf(in.GetRef()), json) << "JSON";

  for (auto format : {common::plist::Format::kXML, common::plist::Format::kBinary}) {
    auto data = common::plist::Marshal(in.GetRef(), format);
    ASSERT_TRUE(data) << data.error().Message();
    base::reflect::Any back = base::reflect::Any::Zero(type);
    auto result = common::plist::Unmarshal(*data, back.GetRef());
    EXPECT_FALSE(result.err) << result.err.Message();
    EXPECT_EQ(jsonOf(back.GetRef()), json) << "property list " << format << ": " << *data;
  }

  auto xml = base::xml::Marshal(in.GetRef());
  ASSERT_TRUE(xml) << xml.error().Message();
  base::reflect::Any fromXML = base::reflect::Any::Zero(type);
  err = base::xml::Unmarshal(*xml, fromXML.GetRef());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(jsonOf(fromXML.GetRef()), json) << "XML: " << *xml;

  if (!forms) return;
  auto encoded = common::webform::NewEncoder().EncodeWithContext(base::Background(), in.GetRef(), nullptr);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  base::url::Values submitted;
  for (const auto& h : (*encoded)->Hidden) submitted.Add(h.Name, h.Value);
  for (const auto& e : (*encoded)->Element) Submit(*e, submitted);
  base::reflect::Any fromForm = base::reflect::Any::Zero(type);
  auto [extras, ferr] = common::webform::NewDecoder().DecodeValues(base::Background(), submitted, fromForm.GetRef());
  EXPECT_FALSE(ferr) << ferr.Message();
  EXPECT_EQ(jsonOf(fromForm.GetRef()), form) << "form: " << submitted.Encode();
}

template <class R>
class RoundTrip {
 public:
  explicit RoundTrip(std::string json) : json_(std::move(json)) {}

  // form: the JSON of what comes back from a form.
  void Run(const std::string& form) const { RunRoundTrip(base::reflect::TypeOf<R>(), json_, form, true); }
  // Only JSON, property lists and XML.
  void RunWithoutForms() const { RunRoundTrip(base::reflect::TypeOf<R>(), json_, "", false); }

 private:
  std::string json_;
};

}  // namespace specification
