/*
 * Checks the writer from both sides: first the exact bytes it produces for a text field and a
 * file, then a round trip in which the request's own form parsing reads the body back. The round
 * trip covers quotes, backslashes, an empty value and content that resembles a delimiter.
 */
#include "base/http/multipart_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/http/http.h"

namespace base::http {
namespace multipart_writer_test {

TEST(MultipartWriterTest, WritesPartsAsBrowsersDo) {
  io::StringWriter body;
  MultipartWriter mw(body);
  const std::string b = mw.Boundary();
  EXPECT_THAT(b, ::testing::MatchesRegex("[0-9a-f]{60}")) << b;
  EXPECT_EQ(mw.FormDataContentType(), "multipart/form-data; boundary=" + b);

  ASSERT_FALSE(mw.WriteField("name", "Alarm"));
  ASSERT_FALSE(mw.WriteFile("schedule", "all.qk-schedule", "bytes"));
  ASSERT_FALSE(mw.Close());
  EXPECT_EQ(body.str(), "--" + b +
                            "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAlarm"
                            "\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"schedule\"; filename=\"all.qk-schedule\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\nbytes"
                            "\r\n--" + b + "--\r\n");
  // An Error tests true when it holds a failure, so this expects the field after Close to be
  // refused.
  EXPECT_TRUE(mw.WriteField("late", "x"));
  EXPECT_NE(MultipartWriter(body).Boundary(), b);
}

TEST(MultipartWriterTest, ReadsBackWithEscapedNames) {
  io::StringWriter body;
  MultipartWriter mw(body);
  ASSERT_FALSE(mw.WriteField(R"(say "hi" \ bye)", "v1"));
  // The content holds a line break and two dashes, as a delimiter does, but not the boundary, so
  // it must come back whole.
  ASSERT_FALSE(mw.WriteFile("f", R"(a"b.txt)", "content\r\n--not the end"));
  ASSERT_FALSE(mw.WriteField("empty", ""));
  ASSERT_FALSE(mw.Close());

  auto r = NewRequest("POST", "https://example.invalid/", std::make_shared<io::StringReader>(body.str()));
  ASSERT_TRUE(r.has_value());
  r->header.Set("Content-Type", mw.FormDataContentType());
  ASSERT_FALSE(r->ParseMultipartForm(1 << 20));
  EXPECT_EQ(r->multipart_form->value.Get(R"(say "hi" \ bye)"), "v1");
  EXPECT_TRUE(r->multipart_form->value.Has("empty"));
  ASSERT_EQ(r->multipart_form->file.at("f").size(), 1u);
  EXPECT_EQ(r->multipart_form->file.at("f")[0]->filename, R"(a"b.txt)");
  // 7 bytes of "content", 2 of line break and 13 of "--not the end" make 22.
  EXPECT_EQ(r->multipart_form->file.at("f")[0]->size, 22);
}

}  // namespace multipart_writer_test
}  // namespace base::http
