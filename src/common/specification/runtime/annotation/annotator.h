// The annotation lookup: labels, abstracts and discussions of the model's
// records, fields, choices and operations, as trusted HTML texts.
//
// An Annotator is positioned on one model path. Get moves to a path below it
// (a record's lower-case name, "record/Field", "route/parameter/field", ...)
// and Tag reads one text filed there ("label", "abstract", "discussion"):
//
//   auto [field, err] = annotator->Get("event/Name");
//   if (field) auto [label, err2] = field->Tag("label");
//
// Scopes, HTML responses and link rendering are handed one. Missing() is the
// annotator of a table that has none: every path leads back to it and every
// tag reads "MISSING". The model's codex implements the real lookup.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common::specification::runtime::annotation {

// A text that is already safe to place into an HTML page as it stands.
using HTML = std::string;

class Annotator;
using AnnotatorPtr = std::shared_ptr<const Annotator>;

class Annotator {
 public:
  virtual ~Annotator() = default;

  struct GetResult {
    AnnotatorPtr annotator;  // positioned on the path; null when none is there
    base::Error err;
  };
  // The annotator positioned on the model path `signature`.
  virtual GetResult Get(std::string_view signature) const = 0;

  struct TagResult {
    HTML text;  // empty when nothing is filed under the tag
    base::Error err;
  };
  // The text filed under the tag at this annotator's position.
  virtual TagResult Tag(std::string_view name) const = 0;
};

// An object with texts of its own: the generated scoped resources answer
// the annotator positioned on their record (the request scope's annotator's
// Get of the record's lower-case name). Link labels read its "label".
class Annotated {
 public:
  virtual ~Annotated() = default;
  struct AnnotationsResult {
    AnnotatorPtr annotator;  // null when the object has none
    base::Error err;
  };
  virtual AnnotationsResult Annotations() const = 0;
};

// The null annotator: Get answers a null annotator (the shared one), Tag
// answers "MISSING"; neither fails.
class Missing final : public Annotator {
 public:
  GetResult Get(std::string_view signature) const override;
  TagResult Tag(std::string_view name) const override;
};

// The process's one null annotator.
AnnotatorPtr MissingAnnotator();

}  // namespace common::specification::runtime::annotation
