// The stored authentication message: its defaults, partial update,
// encodings, validation and flattening.
#include <gtest/gtest.h>

#include "authentication/specification/inmemory/records.h"
#include "authentication/specification/views.h"
#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/flatten/flatten.h"

namespace authentication::specification::inmemory {
namespace {

namespace rt = ::common::specification::runtime;

// The getter answers the default while the member is still empty; only ExpandDefaults_ writes it
// into the member. Code that reads PrivateType directly therefore sees nothing until then.
TEST(AuthenticationMessageTest, TypeDefaultsToErrorUntilExpandedOrSet) {
  AuthenticationMessage m;
  EXPECT_EQ(m.Type().value, AuthenticationMessageType::kError);
  EXPECT_FALSE(m.PrivateType);
  EXPECT_FALSE(m.Message().value || m.Echo().value);
  // An error converts to true when there is one, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(m.ExpandDefaults_(base::Background()));
  EXPECT_EQ(m.PrivateType, AuthenticationMessageType::kError);
  EXPECT_EQ(m.PrivateType->code, 3);
}

TEST(AuthenticationMessageTest, SetReplacesTheGivenFieldsAndSaysWhetherAnyWasGiven) {
  AuthenticationMessage m;
  m.PrivateMessage = "Password:";
  // The last argument is the echo. A false there is a given value; only nullopt leaves a field as
  // it was, which is why the message set above survives.
  EXPECT_TRUE(m.Set(std::nullopt, std::nullopt, false));
  EXPECT_EQ(m.PrivateEcho, false);
  EXPECT_EQ(m.PrivateMessage, "Password:");
  EXPECT_FALSE(m.PrivateType);
  // The same value again still counts as given.
  EXPECT_TRUE(m.Set(std::nullopt, std::nullopt, false));
  // With nothing given the answer is false, even though the record already holds a message and an
  // echo.
  EXPECT_FALSE(m.Set(std::nullopt, std::nullopt, std::nullopt));
}

TEST(AuthenticationMessageTest, EncodingsLeaveUnsetFieldsOut) {
  AuthenticationMessage only;
  only.PrivateMessage = "hello";
  // Type is left out too: encoding does not write the default that the getter would answer.
  EXPECT_EQ(base::json::Marshal(only).value(), R"({"message":"hello"})");
  EXPECT_EQ(base::xml::Marshal(only).value(), "<authenticationmessage><message>hello</message></authenticationmessage>");
  std::string plist = common::plist::Marshal(only, common::plist::Format::kXML).value();
  // Only the dict is looked for, so the text around it in the property list may change without
  // failing this test.
  EXPECT_NE(plist.find("<dict><key>message</key><string>hello</string></dict>"), std::string::npos) << plist;

  AuthenticationMessage prompt;
  prompt.PrivateType = AuthenticationMessageType::kPrompt;
  prompt.PrivateMessage = "Password:";
  prompt.PrivateEcho = false;  // a false echo is kept
  EXPECT_EQ(base::json::Marshal(prompt).value(), R"({"type":"prompt","message":"Password:","echo":false})");
}

TEST(AuthenticationMessageTest, AZeroTypeIsNotAValidChoice) {
  AuthenticationMessage m;
  // A type holding code 0 is set, which is different from an unset one: the default does not step
  // in and validation reports it.
  m.PrivateType = AuthenticationMessageType(0);
  auto report = m.Validate_(base::Background()).value();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->PresentationErrors(),
            (std::map<std::string, std::vector<std::string>>{{"type", {"The value is not a valid choice."}}}));

  // Unset (the default applies), message and echo are never checked, and a
  // type beyond the table is not reported.
  for (int64_t code : {int64_t{-1}, int64_t{1}, int64_t{6}}) {
    // Code -1 is only this loop's mark for leaving the type unset. Code 1 is set and accepted, and
    // 6 is set but lies beyond the table.
    AuthenticationMessage other;
    if (code >= 0) other.PrivateType = AuthenticationMessageType(code);
    // A null report means there was nothing to complain about.
    EXPECT_EQ(other.Validate_(base::Background()).value(), nullptr) << code;
  }
}

// Only the message is set, so the tree shows all three outcomes: "exists" for the message,
// "omitted" for the echo, and "omitted with default" for the type, whose getter still has an
// answer.
TEST(AuthenticationMessageTest, FlattensItsThreeFieldsByWeight) {
  AuthenticationMessage m;
  m.PrivateMessage = "hi";
  rt::flatten::Flatten tree;
  ASSERT_FALSE(m.Flatten_(base::Background(), tree));
  EXPECT_EQ(tree.Root(), "authenticationMessage");
  // Nodes are listed from the last appended.
  EXPECT_EQ(tree.String(),
            "authenticationMessage\nauthenticationMessage:exists\n"
            "authenticationMessage.echo\nauthenticationMessage.echo:omitted\nauthenticationMessage.echo:weight=2\n"
            "authenticationMessage.message\nauthenticationMessage.message:exists\n"
            "authenticationMessage.message:weight=1\n"
            "authenticationMessage.type\nauthenticationMessage.type:omitted with default\n"
            "authenticationMessage.type:weight=0");
}

TEST(AuthenticationMessageTest, AViewOverTheRecordNamesItsKindAndEncodesAsTheRecord) {
  auto record = std::make_shared<AuthenticationMessage>();
  record->PrivateType = AuthenticationMessageType::kInfo;
  // The second argument is null, so the view has no annotations to give; the last check expects an
  // error for that, while the fields and encodings work without them.
  auto view = newScopedAuthenticationMessage(record, nullptr);
  EXPECT_EQ(view->String(), "authentication message");
  EXPECT_EQ(view->Type().value, AuthenticationMessageType::kInfo);
  // The view encodes like the bare record: the unset message and echo are left out here as well.
  EXPECT_EQ(base::json::Marshal(*view).value(), R"({"type":"info"})");
  EXPECT_EQ(base::xml::Marshal(*view).value(), "<authenticationmessage><type>info</type></authenticationmessage>");
  EXPECT_EQ(view->Annotations().err, rt::ErrScopeMissingAnnotations);
}

}  // namespace
}  // namespace authentication::specification::inmemory
