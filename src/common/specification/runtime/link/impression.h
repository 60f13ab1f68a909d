// Impressions: detached, link-only stand-ins for linkable objects.
//
// An impression copies what it takes to link to an object and to label the
// link: origin, prefix and copies of its parameters, its annotator, and where
// the object offers them its unique identifier and its text form. Parameters
// set on the impression leave the object alone, and the impression stays
// valid after the object's collection has moved on:
//
//   auto page = QK_TRY(link::NewImpression(*collection));
//   page->LinkSetParameter("_range", "3", link::Role::kRegular);
//
//   auto editor = QK_TRY(link::NewMinimalImpression("classic.editor", values, annotator));
//   auto top = QK_TRY(link::Refocus(*element));    // the element at its origin's top level
//
// An impression's DistilLink answers null: a link walk ends there.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/link/linker.h"
#include "common/specification/runtime/unique/unique.h"

namespace common::specification::runtime::link {

class Impression : public virtual Linkable {
 public:
  virtual void LinkSetContributes(std::string_view name, std::string value, Role role) = 0;
  virtual void LinkSetParameter(std::string_view name, std::string value, Role role) = 0;
  // Replaces the parameter list with one that shares params' entries.
  virtual void setLinkParameters(const Parameters& params) = 0;
};

using ImpressionPtr = std::shared_ptr<Impression>;

class impression : public Linker, public Impression {
 public:
  explicit impression(annotation::AnnotatorPtr annotator) : annotator_(std::move(annotator)) {}

  AnnotationsResult Annotations() const override { return {annotator_, {}}; }
  base::Result<LinkablePtr> DistilLink(const base::Context&, const ParameterFunc&) override { return nullptr; }
  void LinkSetContributes(std::string_view name, std::string value, Role role) override {
    Linker::LinkSetContributes(name, std::move(value), role);
  }
  void LinkSetParameter(std::string_view name, std::string value, Role role) override {
    Linker::LinkSetParameter(name, std::move(value), role);
  }
  void setLinkParameters(const Parameters& params) override;

 private:
  annotation::AnnotatorPtr annotator_;
};

class uniqueImpression : public impression, public unique::UniqueIdentifier {
 public:
  uniqueImpression(annotation::AnnotatorPtr annotator, std::string field, std::string identifier)
      : impression(std::move(annotator)), uniqueField(std::move(field)), uniqueIdentifier(std::move(identifier)) {}

  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {uniqueField, uniqueIdentifier}; }
  base::Result<std::string> Identifier() const { return uniqueIdentifier; }

  const std::string uniqueField;
  const std::string uniqueIdentifier;
};

class namedImpression final : public impression, public Stringer {
 public:
  namedImpression(annotation::AnnotatorPtr annotator, std::string text)
      : impression(std::move(annotator)), stringer(std::move(text)) {}
  std::string String() const override { return stringer; }

  const std::string stringer;
};

class namedUniqueImpression final : public uniqueImpression, public Stringer {
 public:
  namedUniqueImpression(annotation::AnnotatorPtr annotator, std::string field, std::string identifier,
                        std::string text)
      : uniqueImpression(std::move(annotator), std::move(field), std::move(identifier)), stringer(std::move(text)) {}
  std::string String() const override { return stringer; }

  const std::string stringer;
};

// An impression of object: of the kind that matches what it answers
// (unique identifier, text form, both or neither), its annotator, and a copy
// of its link. An error of its Annotations is wrapped as "impression: %w".
base::Result<ImpressionPtr> NewImpression(const Linkable& object);

// An impression with no object: origin, no prefix, and one regular entry
// per value (names used as they stand). Its annotator is what annotator's
// Get finds at origin, else annotator itself (required). An empty origin
// gives null and no error; an error of Get is returned unchanged.
base::Result<ImpressionPtr> NewMinimalImpression(std::string origin, const Values* values,
                                                 const annotation::AnnotatorPtr& annotator);

// An impression that links to object at the top level of its origin: the
// object's own parameters (those under its prefix and the selection its
// collection made of it) renamed to plain names, others dropped; "_range"
// = "-" unless one was kept, and "_unique" = its identifier unless one was
// kept and it has one. Errors of NewImpression are returned unchanged.
base::Result<LinkablePtr> Refocus(const Linkable& object);

}  // namespace common::specification::runtime::link
