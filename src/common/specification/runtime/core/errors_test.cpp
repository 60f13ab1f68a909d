/*
 * Checks how the runtime's errors carry text, HTTP status and field reasons, and how they combine.
 * One group covers status errors and redirections, the next covers cascades that hold several
 * errors but act as the first for text and unwrapping. The rest covers input errors, which gather
 * one reason per field, the reason texts, and the type mismatch message. The tests share no state,
 * and the tables in them pin the boundary values that callers see.
 */
#include "common/specification/runtime/core/errors.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace common::specification::runtime {
namespace {

TEST(HTTPErrorTest, TextStatusAndRedirection) {
  base::Error nf = NewHTTPError(404);
  EXPECT_EQ(nf.Message(), "Not Found");
  EXPECT_EQ(HTTPStatusCode(nf), 404);
  EXPECT_FALSE(base::Unwrap(nf));

  // A cause replaces the standard text of the status and stays reachable by Unwrap. A status with
  // no standard text, such as 599, gives an empty message, not a failure.
  base::Error cause = base::New("no event \"x\"");
  base::Error wrapped = NewHTTPError(404, cause);
  EXPECT_EQ(wrapped.Message(), "no event \"x\"");
  EXPECT_EQ(base::Unwrap(wrapped), cause);
  EXPECT_EQ(NewHTTPError(599).Message(), "");

  // Both edges of the redirection range are tried: 299 and 400 fall outside, 300 and 399 inside. A
  // redirection made without a target has an empty Location.
  struct Case {
    int status;
    bool redirection;
  } cases[] = {{299, false}, {300, true}, {302, true}, {399, true}, {400, false}};
  for (const auto& c : cases) {
    const base::Error err = NewHTTPError(c.status);
    const HTTPError* h = AsHTTPError(err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->IsRedirection(), c.redirection) << c.status;
    EXPECT_EQ(h->Location(), "");
  }
  const base::Error redirection = NewHTTPRedirection(302, "/editor");
  const HTTPError* r = AsHTTPError(redirection);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->IsRedirection());
  EXPECT_EQ(r->Location(), "/editor");
}

TEST(HTTPErrorTest, StatusIsReadFromTheOuterErrorOnly) {
  base::Error nf = NewHTTPError(404);
  // Wrapping hides the status: the formatted error around a 404 carries none itself, so the answer
  // is the fallback 400. An empty error gets 400 too, so that number alone does not show that
  // something failed.
  EXPECT_EQ(HTTPStatusCode(base::Errorf("loading event: %w", nf)), 400);
  EXPECT_EQ(HTTPStatusCode(base::New("plain")), 400);
  EXPECT_EQ(HTTPStatusCode(base::Error()), 400);
  EXPECT_EQ(HTTPStatusCode(base::Error(NewInputError())), 422);
}

TEST(CascadeErrorTest, Combining) {
  base::Error e1 = base::New("e1"), e2 = base::New("e2"), e3 = base::New("e3");
  EXPECT_FALSE(CascadeError({}, {}));
  EXPECT_EQ(CascadeError(e1, {}), e1);
  EXPECT_EQ(CascadeError({}, e2), e2);

  // Adding e3 to a cascade of e1 and e2 gives one flat list of three, not a cascade nested in
  // another. Since c12 must keep its two members, the combining has to work on a new list.
  base::Error c12 = CascadeError(e1, e2);
  base::Error c123 = CascadeError(c12, e3);
  auto* c = base::As<cascadeError>(c123);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Wraps(), (std::vector<base::Error>{e1, e2, e3}));
  // The first cascade is left as it was.
  EXPECT_EQ(base::As<cascadeError>(c12)->Wraps().size(), 2u);
  EXPECT_EQ(c123.Message(), "e1");
  EXPECT_EQ(base::Unwrap(c123), e1);
  // Searches follow the first error only.
  EXPECT_TRUE(base::Is(c123, e1));
  EXPECT_FALSE(base::Is(c123, e2));

  // A cascade answers as an HTTP error even when no member carries a status, as here, so callers
  // get a non-null pointer and no redirection.
  const HTTPError* h = AsHTTPError(c123);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->IsRedirection());
  EXPECT_EQ(h->Location(), "");
}

// Members are asked in order and the first status wins, so 403 before 404 gives 403. When none has
// one the cascade gives 500, unlike the 400 that a single plain error gets.
TEST(CascadeErrorTest, StatusOfTheFirstMemberThatCarriesOne) {
  base::Error plain = base::New("plain");
  base::Error forbidden = NewHTTPError(403);
  base::Error missing = NewHTTPError(404);
  struct Case {
    std::vector<base::Error> errs;
    int status;
  } cases[] = {
      {{plain, missing}, 404},
      {{plain, base::New("other")}, 500},
      {{forbidden, missing}, 403},
      {{plain, forbidden, missing}, 403},
      // Members are asked themselves, not what they wrap.
      {{plain, base::Errorf("ctx: %w", missing)}, 500},
  };
  for (const auto& c : cases) {
    // Starting from an empty error, the first step gives back the first member itself and only the
    // second makes a cascade. A row therefore needs at least two errors to test one.
    base::Error err;
    for (const auto& e : c.errs) err = CascadeError(err, e);
    EXPECT_EQ(HTTPStatusCode(err), c.status) << base::Sprintf("%v", c.errs.size());
  }
}

// Unlike CascadeError, Wrap changes the cascade it is called on and returns that same object, so
// everyone who holds it sees the new member. The pointer comparison pins this.
TEST(CascadeErrorTest, WrapAppendsInPlace) {
  auto c = std::make_shared<cascadeError>(std::vector<base::Error>{base::New("a"), base::New("b")});
  base::Error same = c->Wrap(NewHTTPError(404));
  EXPECT_EQ(same.Impl(), c.get());
  EXPECT_EQ(c->Wraps().size(), 3u);
  EXPECT_EQ(HTTPStatusCode(same), 404);
}

// A second reason for a field never adds an entry. In these rows the reason with the higher number
// stays, whichever came first: kInvalid (1) and kOutOfRange (3) give kOutOfRange in both orders.
TEST(InputErrorTest, AppendKeepsTheStrongerReason) {
  using R = InputReason;
  struct Case {
    std::vector<R> reasons;
    R want;
  } cases[] = {
      {{R::kInvalid, R::kOutOfRange}, R::kOutOfRange},
      {{R::kOutOfRange, R::kInvalid}, R::kOutOfRange},
      {{R::kRequired, R::kRequired}, R::kRequired},
      {{R::kAboveRange, R::kBelowRange, R::kInvalid}, R::kAboveRange},
  };
  for (const auto& c : cases) {
    auto in = NewInputError();
    for (R r : c.reasons) in->Append("port", r);
    ASSERT_EQ(in->Reasons().size(), 1u);
    EXPECT_EQ(in->Reason("port"), c.want);
  }
}

TEST(InputErrorTest, ReasonsInOrder) {
  auto in = NewInputError();
  EXPECT_FALSE(in->HasReasons());
  EXPECT_EQ(in->String(), "input error []");
  in->Append("name", InputReason::kRequired);
  in->Append("port", InputReason::kOutOfRange);
  in->Append("name", InputReason::kInvalid);  // keeps its place and reason
  EXPECT_TRUE(in->HasReasons());
  EXPECT_EQ(in->Reason("other"), InputReason::kUnset);
  EXPECT_EQ(in->Reason("Port"), InputReason::kUnset);  // byte for byte
  // Fields stand in the order they were first added, and the two failed lookups above have left no
  // entries behind.
  EXPECT_EQ(in->String(), "input error [name: required, port: outofrange]");

  std::vector<std::string> seen;
  base::Error stop = base::New("stop");
  // An empty error from the callback means go on, so both fields are seen. The second walk returns
  // an error at the first field, which must end it there and come back as the same error.
  EXPECT_FALSE(in->WalkReasons([&](std::string_view f, InputReason r) {
    seen.push_back(std::string(f) + "=" + std::string(String(r)));
    return base::Error();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"name=required", "port=outofrange"}));
  seen.clear();
  EXPECT_EQ(in->WalkReasons([&](std::string_view f, InputReason) {
    seen.emplace_back(f);
    return stop;
  }),
            stop);
  EXPECT_EQ(seen.size(), 1u);
}

TEST(InputErrorTest, TextStatusAndIdentity) {
  auto bare = NewInputError();
  EXPECT_EQ(base::Error(bare).Message(), "");
  auto in = NewInputError(base::New("port must be below 65536"));
  in->Append("port", InputReason::kAboveRange);
  // The input error sits one level down here, so the ErrInput check below has to search through
  // the wrapping to find it.
  base::Error err = base::Errorf("saving: %w", base::Error(in));
  EXPECT_EQ(base::Error(in).Message(), "port must be below 65536");
  EXPECT_EQ(AsHTTPError(base::Error(in))->HTTPStatusCode(), 422);
  EXPECT_FALSE(AsHTTPError(base::Error(in))->IsRedirection());

  // ErrInput matches input errors of separate origin, with or without reasons. In a cascade only
  // the first member counts, and a plain 422 does not match, because the kind of error decides and
  // not its status.
  EXPECT_TRUE(base::Is(err, ErrInput));
  EXPECT_TRUE(base::Is(base::Error(bare), ErrInput));
  EXPECT_TRUE(base::Is(CascadeError(base::Error(in), base::New("x")), ErrInput));
  EXPECT_FALSE(base::Is(CascadeError(base::New("x"), base::Error(in)), ErrInput));
  EXPECT_FALSE(base::Is(base::Errorf("x: %w", NewHTTPError(422)), ErrInput));
  EXPECT_FALSE(base::As<InputError>(ErrInput)->HasReasons());
}

TEST(InputReasonTest, Texts) {
  // The numbers are pinned along with the texts, so reordering the enumerators breaks this test.
  // Values outside 1 to 5 give an empty text, which leaves "port=" below with nothing after the
  // sign.
  EXPECT_EQ(String(InputReason{0}), "");
  EXPECT_EQ(String(InputReason{1}), "invalid");
  EXPECT_EQ(String(InputReason{2}), "required");
  EXPECT_EQ(String(InputReason{3}), "outofrange");
  EXPECT_EQ(String(InputReason{4}), "belowrange");
  EXPECT_EQ(String(InputReason{5}), "aboverange");
  EXPECT_EQ(String(InputReason{6}), "");
  EXPECT_EQ((fieldReason{"port", InputReason::kOutOfRange}.String()), "port=outofrange");
  EXPECT_EQ((fieldReason{"port", InputReason{6}}.String()), "port=");
  EXPECT_EQ(base::Sprintf("%v", InputReason::kRequired), "required");
}

struct Wanted {};
// Supplies the name that the mismatch message shows for Wanted. The pointer only selects the
// overload and is not read.
std::string QkTypeName(const Wanted*) { return "specification.Day"; }

TEST(MultiTypeErrorTest, NamesTheWantedType) {
  EXPECT_EQ(ErrMultiTypeMismatch(Wanted{}).Message(), "multitype: value is not a specification.Day");
  EXPECT_EQ(ErrMultiTypeMismatch(std::string()).Message(), "multitype: value is not a string");
}

}  // namespace
}  // namespace common::specification::runtime
