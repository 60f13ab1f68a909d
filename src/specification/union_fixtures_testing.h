// One record of every action, trigger and condition kind with every field
// of its kind set, and the round trip of such records through every
// encoding, for the tests of each implementation of the unions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/form.h"
#include "specification/getter_testing.h"
#include "specification/interfaces.h"
#include "specification/roundtrip_testing.h"

namespace specification::recordtest {

// The form a browser submits for form (roundtrip_testing.h's Submit for
// each element).
base::url::Values Submit(const common::webform::Form& form);

// Encodes r in one of the record encodings and decodes the result into a
// new record.
template <class R>
using Codec = std::function<base::Error(const R& in, R& out)>;

// A codec with the members that it never carries: forms have no control for
// a value of several types.
template <class R>
struct NamedCodec {
  std::string name;
  Codec<R> codec;
  std::vector<std::string> dropped;
};

template <class R>
std::vector<NamedCodec<R>> Codecs() {
  auto plist = [](common::plist::Format format) {
    return [format](const R& in, R& out) -> base::Error {
      auto data = common::plist::Marshal(in, format);
      if (!data) return data.error();
      return common::plist::Unmarshal(*data, out).err;
    };
  };
  return {
      {"json",
       [](const R& in, R& out) -> base::Error {
         auto data = base::json::Marshal(in);
         if (!data) return data.error();
         return base::json::Unmarshal(*data, out);
       },
       {}},
      {"xml",
       [](const R& in, R& out) -> base::Error {
         auto data = base::xml::Marshal(in);
         if (!data) return data.error();
         return base::xml::Unmarshal(*data, out);
       },
       {}},
      {"binary property list", plist(common::plist::Format::kBinary), {}},
      {"XML property list", plist(common::plist::Format::kXML), {}},
      {"form",
       [](const R& in, R& out) -> base::Error {
         auto form = common::webform::NewEncoder({common::webform::EncoderFlag::kWithOptionals}).Encode(in);
         if (!form) return form.error();
         auto [extras, err] = common::webform::NewDecoder({common::webform::EncoderFlag::kWithOptionals})
                                  .DecodeValues(Ctx(), Submit(**form), base::reflect::Ref::Of(out));
         if (!err && extras && (!extras->InvalidKey.empty() || !extras->InvalidValue.empty()))
           return base::New("form: " + extras->String());
         return err;
       },
       {"now", "before", "notBefore", "notAfter"}},
  };
}

// One record of each kind with every field of its kind set.
template <class U>
struct KindFixture {
  std::string json;
  ViewReader<U> read;
};

// What a fixture's kind view should read: its JSON members.
Reading Members(std::string_view json);

// Every kind of the model's enumeration (kinds: ActionType{}, TriggerType{},
// ConditionType{}) has its fixture, and every fixture is of one of them: a
// kind added to model/specification/enumerations.yaml without its row in
// union_fixtures_testing.cpp is named here.
template <class R, class U, class E>
void RoundTripEveryKind(const std::vector<KindFixture<U>>& fixtures, E kinds) {
  std::set<std::string> fixed;
  for (const auto& f : fixtures) fixed.insert(Members(f.json)["type"]);
  std::set<std::string> model;
  for (const std::string& kind : kinds.AllStrings()) model.insert(base::json::Marshal(kind).value());
  for (const std::string& kind : model) {
    EXPECT_TRUE(fixed.contains(kind)) << "the kind " << kind
                                      << " has no fixture in src/specification/union_fixtures_testing.cpp";
  }
  for (const std::string& kind : fixed) {
    EXPECT_TRUE(model.contains(kind)) << "src/specification/union_fixtures_testing.cpp has a fixture of " << kind
                                      << ", which the model's enumeration lacks";
  }
  ASSERT_EQ(fixtures.size(), model.size()) << "one fixture per kind in src/specification/union_fixtures_testing.cpp";
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.json);
    const Reading members = Members(f.json);
    auto check = [&](const R& r, const std::vector<std::string>& dropped) {
      Reading want_members = members, want_reading = members;
      for (const auto& name : dropped) {
        if (want_members.erase(name) != 0) want_reading[name] = "absent";
      }
      if (dropped.empty()) {
        EXPECT_EQ(JSON(r), f.json);
      }
      EXPECT_EQ(Members(JSON(r)), want_members);
      std::optional<Reading> got = f.read(r.Type_());
      ASSERT_TRUE(got) << "no view of the fixture's kind";
      EXPECT_EQ(*got, want_reading);
    };
    auto in = Decode<R>(f.json);
    check(*in, {});
    for (const auto& c : Codecs<R>()) {
      SCOPED_TRACE(c.name);
      auto out = std::make_shared<R>();
      base::Error err = c.codec(*in, *out);
      ASSERT_FALSE(err) << err.Message();
      check(*out, c.dropped);
    }
  }
}

// A record of each action, trigger and condition kind with every field of
// its kind set. Compiled once, in union_fixtures_testing.cpp: each of the
// two test units that use them compiled every kind's readers again (the
// two took 92.4 and 89.5 s of processor time with them inline and 79.8 and
// 78.7 s without, one at a time on one core; the source takes some 8 s).
std::vector<KindFixture<Action>> ActionFixtures();
std::vector<KindFixture<Trigger>> TriggerFixtures();
std::vector<KindFixture<Condition>> ConditionFixtures();

}  // namespace specification::recordtest
