// The reader of the application's scripting definition (KIVOQKScriptSDEF):
// the XML document, kept among the application's resources and named by
// the "OSAScriptingDefinition" entry of the resources' Info.plist, that
// declares the scripting interface's classes, properties, elements,
// commands, value types and enumerations. Every question is an XPath query
// over the parsed document; the answers asked on every property access
// (hierarchies, property descriptions, unique keys) are cached per run-time
// class for the life of the reader.
//
//   auto* sdef = app::scripting::KIVOQKScriptSDEF::sharedSDEF();   // null: none
//   auto* d = sdef->descriptionOfProperty("enabled", "KIVOQKScriptDynamicScheduler");
//   d->type;   // {"boolean"}
//
// Attributes of the namespace "kivo.specification" are found through the
// document's own xmlns declarations, whatever prefix they bind. Main thread
// only: the reader and its caches take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/setting.h"
#include "local/error.h"

namespace app::scripting {

// The folder of the application's resources: its Info.plist and the
// scripting definition it names.
inline base::Setting<std::string> ResourcesFolder{std::string()};

// The namespace of the definition's own attributes.
inline constexpr std::string_view kSpecificationNamespace = "kivo.specification";

// A scripting type: its kind ("boolean", "integer", "real", "string",
// "date", "dictionary", "enumeration" + name, "class" + run-time class name,
// "array" + item type), or a type no conversion accepts.
using ScriptingType = std::vector<std::string>;

using Element = pugi::xml_node;
using Heirachy = std::vector<Element>;

// One property or element of a class: its text entries in the order they
// were set ("kvo", "access", "name", the namespace attributes, "observe")
// and its scripting type.
struct PropertyDescription {
  std::vector<std::pair<std::string, std::string>> entries;
  ScriptingType type;

  const std::string* get(std::string_view key) const;
  void set(std::string key, std::string value);
  // The property key ("kvo").
  const std::string& kvo() const;
};

using PropertyDescriptions = std::map<std::string, PropertyDescription>;

class KIVOQKScriptSDEF {
 public:
  // +sharedSDEF:  made on first use from ResourcesFolder; null when that
  // fails (logged), and the next call tries again.
  static KIVOQKScriptSDEF* sharedSDEF();
  // Drops the shared reader: the next sharedSDEF() reads the document again
  // (a test's new definition).
  static void resetSharedSDEF();
  // init:  the definition of the resources folder (logged failures: no
  // entry, no file, a document that is not well-formed).
  static std::unique_ptr<KIVOQKScriptSDEF> load(const std::string& resourcesFolder);
  // A reader of a document already parsed.
  explicit KIVOQKScriptSDEF(std::unique_ptr<pugi::xml_document> sdef);

  const pugi::xml_document& sdef() const { return *sdef_; }

  // Queries. An error is a malformed query.
  base::Result<std::vector<Element>> elementsForXPath(const std::string& query) const;
  std::optional<std::string> attribute(const char* name, const std::string& query, base::Error* error) const;
  static std::optional<std::string> attribute(Element node, const char* name, const std::string& query,
                                              base::Error* error);
  static Element firstElementFrom(const std::vector<Element>& nodes, const std::string& query, base::Error* error);

  // classHeirachyForClass:error:  the class elements that declare the
  // run-time class, each followed by its ancestors' hierarchy; cached.
  base::Result<Heirachy> classHeirachyForClass(const std::string& className);
  // Every property key of the hierarchy (duplicates stay).
  std::vector<std::string> propertyNamesFromHeirachy(const Heirachy& heirachy) const;
  // The description of the first (most derived) element declaring key.
  std::optional<PropertyDescription> descriptionOfProperty(const std::string& key, const Heirachy& heirachy) const;
  PropertyDescriptions propertyDescriptionsFromHeirachy(const Heirachy& heirachy) const;
  // Cached; null when the hierarchy fails (logged).
  const PropertyDescriptions* propertyDescriptionsForClass(const std::string& className);
  const PropertyDescription* descriptionOfProperty(const std::string& key, const std::string& className);
  // Constant properties: name → the fixed value; an ancestor replaces a
  // derived class's value of the same name.
  std::map<std::string, std::string> constantPropertiesFromHeirachy(const Heirachy& heirachy) const;
  // Not cached; none when the hierarchy fails (logged).
  std::optional<std::map<std::string, std::string>> constantPropertiesForClass(const std::string& className);
  // The key of the property marked unique; cached once found.
  std::optional<std::string> uniquePropertyForClass(const std::string& className);

  // classForProperties:withBaseClass:  the direct subclass of the base
  // whose constants all match the properties (the most constants, first in
  // the document on a tie); else the base.
  // A constant matches a text value of the same name.
  std::string classForProperties(const local::Dictionary& properties, const std::string& baseClass);

  // kvoPropertiesFromRawProperties:forClass:  the daemon's fields renamed
  // to property keys (by "specname", else "name"; the name in lower case
  // when the name itself is absent); other fields dropped.
  local::Dictionary kvoPropertiesFromRawProperties(const local::Dictionary& raw, const std::string& className);

  // typeWithDescribingElement:  the scripting type of a property, element,
  // parameter or result element; none when it has no type (logged).
  std::optional<ScriptingType> typeWithDescribingElement(Element element) const;

  // Enumerations: name → four-character code (0 when not exactly one
  // enumerator of a four-character code), and back.
  uint32_t osTypeForValue(const std::string& value, const std::string& enumeration) const;
  std::optional<std::string> stringValueForOSType(uint32_t code, const std::string& enumeration) const;
  std::optional<std::string> stringValueForNumber(int64_t number, const std::string& enumeration) const;
  // Each apostrophe preceded by a backslash.
  static std::string quoteForXPath(std::string_view text);

  // The attributes of the element in the specification namespace, by local
  // name, in document order.
  static std::vector<std::pair<std::string, std::string>> specificationAttributes(Element element);
  // One of them; none when absent.
  static std::optional<std::string> specificationAttribute(Element element, std::string_view localName);
  // An element's XML (log lines).
  static std::string describe(Element element);

  // Caches (read-only views, for inspection).
  const std::map<std::string, Heirachy>& cachedClassHeirachyForClass() const { return heirachies_; }
  const std::map<std::string, PropertyDescriptions>& cachedPropertyDescriptionsForClass() const {
    return descriptions_;
  }
  const std::map<std::string, std::string>& cachedUniquePropertyForClass() const { return unique_; }

 private:
  base::Result<Heirachy> heirachy(const std::string& className, int depth);

  std::unique_ptr<pugi::xml_document> sdef_;
  std::map<std::string, Heirachy> heirachies_;
  std::map<std::string, PropertyDescriptions> descriptions_;
  std::map<std::string, std::string> unique_;
};

// A four-character code from its text (first character in the most
// significant byte); none unless the text has four characters.
std::optional<uint32_t> osTypeFromString(std::string_view text);
std::string stringFromOSType(uint32_t code);

}  // namespace app::scripting
