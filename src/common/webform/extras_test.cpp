/*
 * Checks how an Extras collects bad keys, bad values and optionals, prints them as one text and
 * drops them on Reset. Further tests pass records to FieldsWithNames and embeddedExtras, which
 * work through reflection on the fields that QK_RECORD declares. Params has an Extras field that
 * can be reached, Private one that is hidden.
 */
#include "common/webform/extras.h"

#include <gtest/gtest.h>

namespace common::webform::extras_test {

struct Params {
  std::string UniqueID;
  std::string Name;
  std::string Skipped;
  std::shared_ptr<Extras> Errors;
};
// The tag gives UniqueID the form name "unique ID". The tag "-" takes Skipped and Errors out of
// the lookup by name, yet embeddedExtras still finds Errors by reflection.
QK_RECORD(Params, QK_FIELD(UniqueID, "webform:\"unique ID\""), QK_FIELD(Name), QK_FIELD(Skipped, "webform:\"-\""),
          QK_FIELD(Errors, "webform:\"-\""))
QK_DEFINE_RECORD(Params)

struct Private {
  std::shared_ptr<Extras> hidden;
  int X = 0;
};
QK_RECORD(Private, QK_HIDDEN(hidden), QK_FIELD(X))
QK_DEFINE_RECORD(Private)

namespace {

TEST(Extras, FreshAndReset) {
  Extras x;
  EXPECT_EQ(x.String(), "webform.Extras{\n}");
  EXPECT_FALSE(x.ContainedOptionals());
  EXPECT_FALSE(x.DidRemoveOptionals());
  EXPECT_TRUE(x.Removed().empty());
  EXPECT_FALSE(x.IsInvalidKey("a"));

  x.ID = "form";
  x.EmptySecureFields = true;
  x.SetLocalise([](const base::Context&, LanguageElement, const EncodingSource&, std::string_view) {
    return base::Result<std::string>("x");
  });
  x.addUnknownKey("k");
  x.addedOptional("a");
  x.AlternativeOptional = true;
  x.addInvalidOptional("wf:add", "z", base::New("bad"));
  // Reset drops what was collected but keeps the ID, EmptySecureFields and the localise function,
  // which were set as options.
  x.Reset();
  EXPECT_EQ(x.String(), "webform.Extras{\n}");
  EXPECT_FALSE(x.ContainedOptionals());
  EXPECT_EQ(x.ID, "form");
  EXPECT_TRUE(x.EmptySecureFields);
  EXPECT_TRUE(x.localise);
}

TEST(Extras, RemovedOptionals) {
  Extras x;
  // An earlier removal counts for IsRemoved and DidRemoveOptionals, but not for didRemoveOptional
  // or ContainedOptionals, which turns true only with removedOptional below.
  x.previouslyRemovedOptional("a");
  EXPECT_TRUE(x.DidRemoveOptionals());
  EXPECT_FALSE(x.ContainedOptionals());
  EXPECT_TRUE(x.IsRemoved("a"));
  EXPECT_FALSE(x.didRemoveOptional("a"));
  x.removedOptional("b");
  EXPECT_TRUE(x.ContainedOptionals());
  // "b" comes first although "a" was recorded before it: new removals are listed ahead of earlier
  // ones.
  EXPECT_EQ(x.Removed(), (std::vector<std::string>{"b", "a"}));
  x.removedOptional("options");
  EXPECT_FALSE(x.IsRemoved("Options"));
  x.addedOptional("c[0]");
  EXPECT_TRUE(x.didAddOptional("c[0]"));
  // Paths are compared as written, so "c.0" does not match "c[0]".
  EXPECT_FALSE(x.didAddOptional("c.0"));
}

TEST(Extras, InvalidKeysAndReport) {
  Extras x;
  x.addInvalidKey("a[x]", {std::string("1")}, base::New("strconv.ParseInt: parsing \"x\": invalid syntax"));
  x.addInvalidValue("n", std::string("é\n\x01"), 2, base::New("not a number"));
  x.addInvalidValue("m", std::string("v"), 0, base::Error());
  x.addUnknownKey("x");
  // Added after "x" but expected before it in the report, while the invalid values "n" and "m"
  // keep their order of insertion.
  x.addUnknownKey("a\"b");
  x.addedOptional("list[2]");
  x.removedOptional("opt");
  x.previouslyRemovedOptional("old");
  x.addInvalidOptional("wf:remove", "gone", base::Error());
  x.addInvalidOptional("wf:add", "a[", base::New("bad path"));
  // IsInvalidKey answers for all three sources: an invalid key, an invalid value and an unknown
  // key.
  EXPECT_TRUE(x.IsInvalidKey("a[x]"));
  EXPECT_TRUE(x.IsInvalidKey("n"));
  EXPECT_TRUE(x.IsInvalidKey("x"));
  EXPECT_FALSE(x.IsInvalidKey("y"));
  EXPECT_EQ(x.String(),
            "webform.Extras{\n"
            "invalid keys:\n"
            "- \"a[x]\" / strconv.ParseInt: parsing \"x\": invalid syntax\n"
            "invalid values:\n"
            "- \"n\" #2 = \"é\\n\\x01\" / not a number\n"
            "- \"m\" #0 = \"v\" / \n"
            "unknown keys:\n"
            "- \"a\\\"b\" : []\n"
            "- \"x\" : []\n"
            "added optionals:\n"
            "- \"list[2]\"\n"
            "removed optionals:\n"
            "- \"opt\"\n"
            "previously removed optionals:\n"
            "- \"old\"\n"
            "invalid optionals:\n"
            "- wf:remove[\"gone\"] / \n"
            "- wf:add[\"a[\"] / bad path\n"
            "}");
}

TEST(Extras, FieldsWithNames) {
  Params p;
  // The name given twice yields one field, and the result holds the member name "UniqueID", not
  // the form name asked for.
  auto r = FieldsWithNames(base::reflect::Ref::Of(p), {"unique ID", "unique ID", "nothing", "Name", "-", "Skipped"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields, (std::vector<std::string>{"UniqueID", "Name"}));
  EXPECT_EQ(r->unknown, (std::vector<std::string>{"nothing", "-", "Skipped"}));

  auto ptr = std::make_shared<Params>();
  EXPECT_TRUE(FieldsWithNames(base::reflect::Ref::Of(ptr), {"Name"}));

  std::string text;
  auto bad = FieldsWithNames(base::reflect::Ref::Of(text), {"a"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "structure required: string");
}

TEST(Extras, Embedded) {
  Params p;
  auto made = embeddedExtras(base::reflect::Ref::Of(p));
  ASSERT_TRUE(made);
  EXPECT_EQ(made, p.Errors);
  // A second call must return the Extras made by the first, or entries already collected would be
  // lost.
  EXPECT_EQ(embeddedExtras(base::reflect::Ref::Of(p)), made);

  auto ptr = std::make_shared<Params>();
  EXPECT_TRUE(embeddedExtras(base::reflect::Ref::Of(ptr)));
  EXPECT_TRUE(ptr->Errors);

  Private q;
  EXPECT_FALSE(embeddedExtras(base::reflect::Ref::Of(q)));
  EXPECT_FALSE(q.hidden);
  int n = 0;
  // A value that is no record gives a null result here, where FieldsWithNames reports an error.
  EXPECT_FALSE(embeddedExtras(base::reflect::Ref::Of(n)));
}

}  // namespace
}  // namespace common::webform::extras_test
