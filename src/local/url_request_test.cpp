/*
 * Checks multipart bodies byte for byte and by reading one back with the HTTP library's own
 * parser, then the failures that must leave a request unchanged, and the random boundaries. The
 * remaining tests cover the encoding helpers around it: merging extra inputs into a form, telling
 * which value trees can be sent as JSON or as a property list, and decoding response bodies.
 * Nothing is sent over a network. Fixed boundary sources replace the random one where the exact
 * text or a collision matters.
 */
#include "local/url_request.h"

#include <gtest/gtest.h>

#include "base/http/http.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "local/encoding.h"
#include "local/input_file.h"
#include "local/local_testing.h"

namespace local {
namespace {

using base::reflect::Any;

// Without a value the "value" key is left out, while an empty Any stores a null under it. The two
// differ: the first gives an empty part, the second is refused with 400.
Any Input(std::string name, std::optional<Any> value) {
  Dictionary d{{"name", std::move(name)}};
  if (value) d["value"] = std::move(*value);
  return d;
}

// A boundary source that gives the same text every time.
std::function<std::string()> Fixed(std::string boundary) {
  return [boundary] { return boundary; };
}

TEST(MultipartBody, WritesEachKindOfValueExactly) {
  const std::string header = "Content-Disposition: form-data; name=";
  const std::string text = "\nContent-Type: text/plain;charset=UTF-8\n\n";
  struct Case {
    std::string name;
    Any value;  // empty: no "value" key
    bool hasValue;
    std::string part;
  };
  // 12:00 in a zone two hours (7200 s) ahead of UTC must be sent as 10:00:00Z, and the 5
  // nanoseconds must vanish.
  const base::Time date = base::Date(2024, base::Month::kMay, 1, 12, 0, 0, 5, base::FixedZone("x", 7200));
  // The expected bytes are built with an explicit length of 3, because a plain C string would end
  // at the leading zero byte. The two files cover a quote replaced in the filename with the
  // default type, and an empty filename, which drops the attribute but keeps the given type.
  const std::vector<Case> cases = {
      {"replace existing", std::string("true"), true, header + "\"replace existing\"" + text + "true"},
      {"five", 5.0, true, header + "\"five\"" + text + "5"},
      {"half", 2.5, true, header + "\"half\"" + text + "2.5"},
      {"yes", true, true, header + "\"yes\"" + text + "1"},
      {"count", int64_t{-7}, true, header + "\"count\"" + text + "-7"},
      {"date", date, true, header + "\"date\"" + text + "2024-05-01T10:00:00Z"},
      {"bytes", std::vector<uint8_t>{0, 1, '\n'}, true,
       header + "\"bytes\"\nContent-Type: application/octet-stream\n\n" + std::string("\0\1\n", 3)},
      {"file", KIVOQKLInputFile::newWithFilename("a\"b.txt", "", "data"), true,
       header + "\"file\"; filename=\"a-b.txt\"\nContent-Type: application/octet-stream\n\ndata"},
      {"nameless file", KIVOQKLInputFile::newWithFilename("", "text/csv", "a,b"), true,
       header + "\"nameless file\"\nContent-Type: text/csv\n\na,b"},
      {"empty", {}, false, header + "\"empty\"\n\n"},
  };
  for (const Case& c : cases) {
    URLRequest request;
    // The fixed boundary occurs in none of the parts, so the first draw is taken and the whole
    // body can be compared.
    ASSERT_FALSE(setHTTPBodyWithInputs(request, Array{Input(c.name, c.hasValue ? std::optional(c.value) : std::nullopt)},
                                       Fixed("B0undary")))
        << c.name;
    EXPECT_EQ(request.body, "--B0undary\n" + c.part + "\n--B0undary--\n") << c.name;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header.Get("Content-Type"), "multipart/form-data; boundary=B0undary");
    EXPECT_EQ(request.header.Get("Content-Length"), std::to_string(request.body->size()));
  }
}

TEST(MultipartBody, TheMultipartReaderReadsItBack) {
  URLRequest request;
  // The file's content ends in a line feed of its own. The writer adds one more before the
  // boundary and the parser must remove just that one, so the content has to come back with its
  // last line feed intact.
  Array inputs{Input("replace existing", std::string("true")), Input("n", 5.0),
               Input("file", Any(KIVOQKLInputFile::newWithFilename("f.txt", "text/plain", "line\nline\n")))};
  ASSERT_FALSE(setHTTPBodyWithInputs(request, inputs));
  // No source is passed here, so the boundary is a random one of twelve characters.
  EXPECT_EQ(request.header.Get("Content-Type").size(), std::string("multipart/form-data; boundary=").size() + 12);

  auto read = base::http::NewRequest("POST", "http://[::1]/", std::make_shared<base::io::StringReader>(*request.body));
  ASSERT_TRUE(read);
  // The parser learns the boundary from this header alone; without it the body could not be split.
  read->header.Set("Content-Type", request.header.Get("Content-Type"));
  ASSERT_FALSE(read->ParseMultipartForm(1 << 20));
  EXPECT_EQ(read->multipart_form->value.Get("replace existing"), "true");
  EXPECT_EQ(read->multipart_form->value.Get("n"), "5");
  ASSERT_EQ(read->multipart_form->file["file"].size(), 1u);
  auto file = read->multipart_form->file["file"][0];
  EXPECT_EQ(file->filename, "f.txt");
  EXPECT_EQ(file->header.Get("Content-Type"), "text/plain");
  auto content = file->Open();
  ASSERT_TRUE(content);
  EXPECT_EQ(base::io::ReadAll(**content).value(), "line\nline\n");
}

TEST(MultipartBody, FailuresLeaveTheRequestAsItWas) {
  struct Case {
    std::string name;
    Array inputs;
    std::function<std::string()> draw;
    int64_t code;
    std::string userInfo;
    std::vector<std::string> logged;
  };
  // In "null value" a good input comes before the bad one, which shows that parts already rendered
  // do not reach the request. It is also the only case that expects a log line. In the last case
  // the boundary "true" lies inside "xx-true-xx" on every draw, so the search gives up.
  const std::vector<Case> cases = {
      {"quote in a name", {Input("a\"b", std::string("x"))}, randomBoundary, 400,
       R"({"malformed name":"contains double quote","name":"a\"b"})", {}},
      {"no name", {Any(Dictionary{{"value", std::string("x")}})}, randomBoundary, 404, R"({"missing value":"name"})",
       {}},
      {"null value", {Input("ok", std::string("x")), Input("n", Any())}, randomBoundary, 400,
       R"({"type":"null","unsupported type":"value"})",
       {"unsupported named value type in HTTP body encoding: n = null"}},
      {"every boundary collides", {Input("a", std::string("xx-true-xx"))}, Fixed("true"), 400,
       R"({"watchdog":"unable to derive unique boundary"})", {}},
  };
  testing::LogLines log;
  for (const Case& c : cases) {
    URLRequest request;
    base::Error err = setHTTPBodyWithInputs(request, c.inputs, c.draw);
    const Error* e = AsError(err);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->domain(), KIVOQKLExtensionsErrorDomain) << c.name;
    EXPECT_EQ(e->code(), c.code) << c.name;
    EXPECT_EQ(Describe(e->userInfo()), c.userInfo) << c.name;
    // Taken once per case, so a line logged by one case cannot be counted for the next.
    EXPECT_EQ(log.Take(), c.logged) << c.name;
    // GET, no body and no Content-Type are the state of a fresh URLRequest.
    EXPECT_EQ(request.method, "GET") << c.name;
    EXPECT_FALSE(request.body) << c.name;
    EXPECT_FALSE(request.header.Has("Content-Type")) << c.name;
  }

  // The tenth draw is the last one tried.
  int draws = 0;
  // Draws 1 to 9 give "true", which is also the input's value and so collides; draw 10 gives
  // "free". A limit of nine would fail the call.
  auto tenthIsFree = [&] { return ++draws < 10 ? std::string("true") : std::string("free"); };
  URLRequest request;
  ASSERT_FALSE(setHTTPBodyWithInputs(request, Array{Input("a", std::string("true"))}, tenthIsFree));
  EXPECT_EQ(draws, 10);
  EXPECT_EQ(request.header.Get("Content-Type"), "multipart/form-data; boundary=free");

  // No inputs: nothing changes.
  URLRequest untouched;
  // An empty list and a value that is no list at all are both taken as no inputs, which is a
  // success and not an error.
  EXPECT_FALSE(setHTTPBodyWithInputs(untouched, Array{}));
  EXPECT_FALSE(setHTTPBodyWithInputs(untouched, Any()));
  EXPECT_EQ(untouched.method, "GET");
  EXPECT_FALSE(untouched.body);
}

TEST(MultipartBody, BoundariesAreTwelveCharactersOfTheAlphabet) {
  // 200 boundaries of 12 characters make 2400 draws. One given character is missed with odds of
  // (61/62)^2400, about 1.1e-17, and 62 times that is about 7e-16.
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    std::string b = randomBoundary();
    ASSERT_EQ(b.size(), 12u);
    for (char c : b) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // can hold.
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 62u) << "2400 draws leave out a character with odds below 1e-15";
}

TEST(Forms, AdditionalInputsFollowTheFormsOwn) {
  Any form;
  ASSERT_FALSE(base::json::Unmarshal(R"({"action":"a","inputs":[{"name":"x"}]})", form));
  // The form's own input x must stay ahead of the added y, and its other keys must be kept.
  Array more{Input("y", std::string("1"))};
  EXPECT_EQ(Describe(KIVOQKLEncoding::form(*form.As<Dictionary>(), &more)),
            R"({"action":"a","inputs":[{"name":"x"},{"name":"y","value":"1"}]})");
  // With no inputs on either side, the result still has an "inputs" key, holding an empty list.
  EXPECT_EQ(Describe(KIVOQKLEncoding::form(Dictionary{{"action", std::string("a")}}, nullptr)),
            R"({"action":"a","inputs":[]})");
}

TEST(Roots, JSONOrPropertyListOrNeither) {
  const base::Time date = base::Date(2024, base::Month::kMay, 1, 12, 0, 0, 0, base::UTC());
  struct Case {
    std::string name;
    Any root;
    bool json, plist;
  };
  // A null fits only JSON; dates, bytes, infinity and a bare string at the top fit only a property
  // list. A null together with a date therefore fits neither. The nested case puts the null two
  // levels down, so a check of the top level alone would miss it.
  const std::vector<Case> cases = {
      {"strings and numbers", Dictionary{{"a", std::string("x")}, {"b", 1.5}, {"c", true}}, true, true},
      {"a date", Dictionary{{"a", date}}, false, true},
      {"bytes", Array{Any(std::vector<uint8_t>{1})}, false, true},
      {"a null", Dictionary{{"a", Any()}}, true, false},
      {"a null and a date", Dictionary{{"a", Any()}, {"b", date}}, false, false},
      {"a bare string", std::string("x"), false, true},
      {"not finite", Array{Any(std::numeric_limits<double>::infinity())}, false, true},
      {"nested", Dictionary{{"a", Array{Any(Dictionary{{"b", Any()}})}}}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidJSONObject(c.root), c.json) << c.name;
    EXPECT_EQ(isValidBinaryPropertyList(c.root), c.plist) << c.name;
  }
}

TEST(Roots, ResponseBodiesAreJSONWithFragments) {
  // A body of "null" decodes successfully to an empty value, so the caller must test the result
  // itself, not the value, to detect a failure.
  auto null = KIVOQKLEncoding::rootFromResponse(nullptr, "null");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->HasValue());
  auto number = KIVOQKLEncoding::rootFromResponse(nullptr, "42");
  ASSERT_TRUE(number);
  EXPECT_EQ(Describe(*number), "42");
  auto text = KIVOQKLEncoding::rootFromResponse(nullptr, R"("x")");
  ASSERT_TRUE(text && text->As<std::string>());
  // Empty text and a cut-off object are errors, although bare values such as 42 are accepted.
  EXPECT_FALSE(KIVOQKLEncoding::rootFromResponse(nullptr, ""));
  EXPECT_FALSE(KIVOQKLEncoding::rootFromResponse(nullptr, "{"));
  // The daemon's reply is read whole, though its values are many times the
  // size of its text: 500,000 empty records, each an empty dictionary.
  std::string records = "[{}";
  // Starts at 1 because the text already holds the first record.
  for (int i = 1; i < 500000; ++i) records += ",{}";
  auto all = KIVOQKLEncoding::rootFromResponse(nullptr, records + "]");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_TRUE(all->As<Array>() != nullptr);
  EXPECT_EQ(all->As<Array>()->size(), 500000u);
  // An absent body is not the same as an empty one: it has its own error, code 1, whose details
  // say that the data was nil.
  auto none = KIVOQKLEncoding::rootFromResponse(nullptr, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsError(none.error(), "kivo.tarnwick.encoding.json", 1));
  EXPECT_EQ(Describe(AsError(none.error())->userInfo()), R"({"data":"nil"})");
}

}  // namespace
}  // namespace local
