/*
 * Goes two paths deep from the shared annotator and checks that each step gives a non-null
 * annotator, no error and the same fixed text.
 */
#include "common/specification/runtime/annotation/annotator.h"

#include <gtest/gtest.h>

namespace common::specification::runtime::annotation {
namespace {

TEST(MissingTest, EveryPathLeadsBackAndEveryTagIsMissing) {
  AnnotatorPtr missing = MissingAnnotator();
  auto [at, err] = missing->Get("event/Name");
  EXPECT_FALSE(err);
  ASSERT_TRUE(at);
  auto [deeper, err2] = at->Get("scheduler.setenabled/parameter/enabled");
  EXPECT_FALSE(err2);
  ASSERT_TRUE(deeper);
  // The empty name belongs here because Tag ignores its argument.
  for (const char* tag : {"label", "abstract", "discussion", ""}) {
    auto [text, terr] = deeper->Tag(tag);
    EXPECT_FALSE(terr);
    EXPECT_EQ(text, "MISSING");
  }
  Missing own;  // usable without shared ownership too
  EXPECT_TRUE(own.Get("x").annotator);
}

}  // namespace
}  // namespace common::specification::runtime::annotation
