/*
 * Answers each lookup with one shared instance, so callers can chain Get and Tag without a null
 * check.
 */
#include "common/specification/runtime/annotation/annotator.h"

namespace common::specification::runtime::annotation {

Annotator::GetResult Missing::Get(std::string_view) const { return {MissingAnnotator(), {}}; }

Annotator::TagResult Missing::Tag(std::string_view) const { return {"MISSING", {}}; }

AnnotatorPtr MissingAnnotator() {
  // Built once, on the first call; C++ makes this initialisation thread-safe.
  static const AnnotatorPtr missing = std::make_shared<const Missing>();
  return missing;
}

}  // namespace common::specification::runtime::annotation
