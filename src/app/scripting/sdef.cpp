#include "app/scripting/sdef.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/log.h"
#include "common/plist/unmarshal.h"

namespace app::scripting {

namespace {

// Inheritance deeper than this is taken for a cycle, which the definition
// must not contain.
constexpr int kMaxHeirachyDepth = 32;

std::unique_ptr<KIVOQKScriptSDEF>& sharedReader() {
  static std::unique_ptr<KIVOQKScriptSDEF> reader;
  return reader;
}

base::Result<pugi::xpath_node_set> select(Element node, const std::string& query) {
  try {
    pugi::xpath_query compiled(query.c_str());
    if (!compiled) return std::unexpected(base::New(compiled.result().description()));
    pugi::xpath_node_set found = node.select_nodes(compiled);
    found.sort();
    return found;
  } catch (const pugi::xpath_exception& e) {
    return std::unexpected(base::New(e.what()));
  }
}

void logXPathError(std::string_view format, const std::string& query, const base::Error& error) {
  base::LogPrintf(format, query, error.Message());
}

std::string lowerASCII(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::string> attributeOf(Element element, const char* name) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

std::optional<std::string> readDefinitionName(const std::string& folder) {
  std::ifstream in(folder + "/Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  local::Dictionary info;
  if (common::plist::Unmarshal(bytes.str(), info).err) return std::nullopt;
  auto found = info.find("OSAScriptingDefinition");
  if (found == info.end()) return std::nullopt;
  const std::string* name = found->second.As<std::string>();
  if (name == nullptr) return std::nullopt;
  return *name;
}

}  // namespace

const std::string* PropertyDescription::get(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

void PropertyDescription::set(std::string key, std::string value) {
  for (auto& [k, v] : entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries.emplace_back(std::move(key), std::move(value));
}

const std::string& PropertyDescription::kvo() const {
  static const std::string none;
  const std::string* key = get("kvo");
  return key != nullptr ? *key : none;
}

std::optional<uint32_t> osTypeFromString(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  uint32_t code = 0;
  for (char c : text) code = (code << 8) | static_cast<uint8_t>(c);
  return code;
}

std::string stringFromOSType(uint32_t code) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
  return text;
}

KIVOQKScriptSDEF::KIVOQKScriptSDEF(std::unique_ptr<pugi::xml_document> sdef) : sdef_(std::move(sdef)) {}

KIVOQKScriptSDEF* KIVOQKScriptSDEF::sharedSDEF() {
  std::unique_ptr<KIVOQKScriptSDEF>& reader = sharedReader();
  if (!reader) reader = load(ResourcesFolder.Get());
  return reader.get();
}

void KIVOQKScriptSDEF::resetSharedSDEF() { sharedReader().reset(); }

std::unique_ptr<KIVOQKScriptSDEF> KIVOQKScriptSDEF::load(const std::string& resourcesFolder) {
  std::optional<std::string> name = readDefinitionName(resourcesFolder);
  if (!name) {
    base::LogPrint("missing OSAScriptingDefinition in Info.plist");
    return nullptr;
  }
  // A resource is a file of the folder itself, never a path leading out.
  std::error_code ec;
  std::filesystem::path file = std::filesystem::path(resourcesFolder) / *name;
  if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == ".." ||
      !std::filesystem::is_regular_file(file, ec)) {
    base::LogPrintf("missing OSAScriptingDefinition file: %s", *name);
    return nullptr;
  }
  auto document = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result parsed = document->load_file(file.c_str());
  if (!parsed) {
    base::LogPrintf("unable to read SDEF: %s at offset %d", parsed.description(), parsed.offset);
    return nullptr;
  }
  return std::make_unique<KIVOQKScriptSDEF>(std::move(document));
}

base::Result<std::vector<Element>> KIVOQKScriptSDEF::elementsForXPath(const std::string& query) const {
  auto found = select(*sdef_, query);
  if (!found) return std::unexpected(found.error());
  std::vector<Element> elements;
  for (const pugi::xpath_node& node : *found)
    if (node.node().type() == pugi::node_element) elements.push_back(node.node());
  return elements;
}

std::optional<std::string> KIVOQKScriptSDEF::attribute(const char* name, const std::string& query,
                                                       base::Error* error) const {
  return attribute(*sdef_, name, query, error);
}

std::optional<std::string> KIVOQKScriptSDEF::attribute(Element node, const char* name, const std::string& query,
                                                       base::Error* error) {
  auto found = select(node, query);
  if (!found) {
    if (error != nullptr) *error = found.error();
    return std::nullopt;
  }
  if (found->empty()) return std::nullopt;
  Element first = found->first().node();
  if (first.type() != pugi::node_element) return std::nullopt;
  return attributeOf(first, name);
}

Element KIVOQKScriptSDEF::firstElementFrom(const std::vector<Element>& nodes, const std::string& query,
                                           base::Error* error) {
  for (Element node : nodes) {
    auto found = select(node, query);
    if (!found) {
      if (error != nullptr) *error = found.error();
      return {};
    }
    for (const pugi::xpath_node& n : *found)
      if (n.node().type() == pugi::node_element) return n.node();
  }
  return {};
}

base::Result<Heirachy> KIVOQKScriptSDEF::classHeirachyForClass(const std::string& className) {
  return heirachy(className, 0);
}

base::Result<Heirachy> KIVOQKScriptSDEF::heirachy(const std::string& className, int depth) {
  if (auto cached = heirachies_.find(className); cached != heirachies_.end()) return cached->second;
  if (depth > kMaxHeirachyDepth)
    return std::unexpected(base::New("class inheritance too deep (a cycle?) at " + className));
  auto classes = elementsForXPath("//class/cocoa[@class='" + className + "']/..");
  if (!classes) return std::unexpected(classes.error());
  Heirachy list;
  for (Element element : *classes) {
    list.push_back(element);
    std::string inherits = element.attribute("inherits").value();
    if (inherits.empty()) continue;
    base::Error error;
    std::optional<std::string> parent =
        attribute(element, "class", "//class[@name='" + inherits + "']/cocoa[@class]", &error);
    if (error) return std::unexpected(error);
    if (!parent || parent->empty()) continue;
    auto ancestors = heirachy(*parent, depth + 1);
    if (!ancestors) return std::unexpected(ancestors.error());
    list.insert(list.end(), ancestors->begin(), ancestors->end());
  }
  heirachies_[className] = list;
  return list;
}

std::vector<std::string> KIVOQKScriptSDEF::propertyNamesFromHeirachy(const Heirachy& heirachy) const {
  static const std::string query = "./descendant::cocoa[@key]";
  std::vector<std::string> keys;
  for (Element element : heirachy) {
    auto found = select(element, query);
    if (!found) {
      logXPathError("[SDEF] XPath '%s' error: %s", query, found.error());
      continue;
    }
    for (const pugi::xpath_node& node : *found) {
      if (node.node().type() != pugi::node_element) {
        base::LogPrintf("[SDEF] Malformed Cocoa node: %s", describe(node.node()));
        continue;
      }
      keys.emplace_back(node.node().attribute("key").value());
    }
  }
  return keys;
}

std::optional<PropertyDescription> KIVOQKScriptSDEF::descriptionOfProperty(const std::string& key,
                                                                           const Heirachy& heirachy) const {
  Element element = firstElementFrom(heirachy, "./descendant::cocoa[@key='" + key + "']/..", nullptr);
  if (!element) return std::nullopt;
  PropertyDescription description;
  description.set("kvo", key);
  if (auto access = attributeOf(element, "access")) description.set("access", *access);
  std::string_view kind = element.name();
  if (kind == "element") {
    description.set("name", key);
  } else if (kind == "property") {
    if (auto name = attributeOf(element, "name")) description.set("name", *name);
  }
  description.type = typeWithDescribingElement(element).value_or(ScriptingType{});
  for (auto& [name, value] : specificationAttributes(element)) description.set(name, value);
  if (description.get("observe") == nullptr)
    if (const std::string* get = description.get("get")) description.set("observe", *get);
  return description;
}

PropertyDescriptions KIVOQKScriptSDEF::propertyDescriptionsFromHeirachy(const Heirachy& heirachy) const {
  PropertyDescriptions descriptions;
  for (const std::string& key : propertyNamesFromHeirachy(heirachy)) {
    if (descriptions.contains(key)) continue;
    if (auto description = descriptionOfProperty(key, heirachy)) descriptions.emplace(key, std::move(*description));
  }
  return descriptions;
}

const PropertyDescriptions* KIVOQKScriptSDEF::propertyDescriptionsForClass(const std::string& className) {
  if (auto cached = descriptions_.find(className); cached != descriptions_.end()) return &cached->second;
  auto heirachy = classHeirachyForClass(className);
  if (!heirachy) {
    base::LogPrintf("[SDEF] Property descriptions for '%s': %s", className, heirachy.error().Message());
    return nullptr;
  }
  return &descriptions_.emplace(className, propertyDescriptionsFromHeirachy(*heirachy)).first->second;
}

const PropertyDescription* KIVOQKScriptSDEF::descriptionOfProperty(const std::string& key,
                                                                   const std::string& className) {
  const PropertyDescriptions* descriptions = propertyDescriptionsForClass(className);
  if (descriptions == nullptr) return nullptr;
  auto found = descriptions->find(key);
  return found == descriptions->end() ? nullptr : &found->second;
}

std::map<std::string, std::string> KIVOQKScriptSDEF::constantPropertiesFromHeirachy(const Heirachy& heirachy) const {
  static const std::string query = "./property[@name]/cocoa[@string-value]/..";
  std::map<std::string, std::string> constants;
  for (Element element : heirachy) {
    auto found = select(element, query);
    if (!found) {
      logXPathError("[SDEF] XPath '%s' on class error: %s", query, found.error());
      continue;
    }
    for (const pugi::xpath_node& node : *found) {
      Element property = node.node();
      std::optional<std::string> name = attributeOf(property, "name");
      std::optional<std::string> value = attributeOf(property.child("cocoa"), "string-value");
      if (!name || !value) {
        base::LogPrintf("[SDEF] Malformed constant property: %s", describe(property));
        continue;
      }
      constants[*name] = *value;
    }
  }
  return constants;
}

std::optional<std::map<std::string, std::string>> KIVOQKScriptSDEF::constantPropertiesForClass(
    const std::string& className) {
  auto heirachy = classHeirachyForClass(className);
  if (!heirachy) {
    base::LogPrintf("[SDEF] Constant properties for '%s': %s", className, heirachy.error().Message());
    return std::nullopt;
  }
  return constantPropertiesFromHeirachy(*heirachy);
}

std::optional<std::string> KIVOQKScriptSDEF::uniquePropertyForClass(const std::string& className) {
  if (auto cached = unique_.find(className); cached != unique_.end()) return cached->second;
  auto heirachy = classHeirachyForClass(className);
  if (!heirachy) return std::nullopt;
  for (const auto& [key, description] : propertyDescriptionsFromHeirachy(*heirachy)) {
    const std::string* unique = description.get("unique");
    if (unique != nullptr && *unique == "true") {
      unique_[className] = key;
      return key;
    }
  }
  return std::nullopt;
}

std::string KIVOQKScriptSDEF::classForProperties(const local::Dictionary& properties, const std::string& baseClass) {
  if (properties.empty()) return baseClass;
  std::string query = "//class[@name]/cocoa[@class='" + baseClass + "']/..";
  base::Error error;
  std::optional<std::string> name = attribute("name", query, &error);
  if (error) {
    logXPathError("[SDEF] XPath '%s' error: %s", query, error);
    return baseClass;
  }
  query = "//class[@inherits='" + name.value_or("") + "']/cocoa[@class]";
  auto subclasses = elementsForXPath(query);
  if (!subclasses) {
    logXPathError("[SDEF] XPath '%s' error: %s", query, subclasses.error());
    return baseClass;
  }
  std::string answer = baseClass;
  size_t best = 0;
  for (Element cocoa : *subclasses) {
    std::string subclass = cocoa.attribute("class").value();
    auto constants = constantPropertiesForClass(subclass);
    if (!constants || constants->empty()) continue;
    size_t matches = 0;
    for (const auto& [constant, value] : *constants) {
      auto given = properties.find(constant);
      const std::string* text = given == properties.end() ? nullptr : given->second.As<std::string>();
      if (text != nullptr && *text == value) ++matches;
    }
    // Qualifies only when every constant matches; a later subclass wins
    // only with strictly more.
    if (matches == constants->size() && matches > best) {
      best = matches;
      answer = subclass;
    }
  }
  return answer;
}

local::Dictionary KIVOQKScriptSDEF::kvoPropertiesFromRawProperties(const local::Dictionary& raw,
                                                                  const std::string& className) {
  local::Dictionary out;
  const PropertyDescriptions* descriptions = propertyDescriptionsForClass(className);
  if (descriptions == nullptr) return out;
  for (const auto& [key, description] : *descriptions) {
    const std::string* rawName = description.get("specname");
    if (rawName == nullptr) rawName = description.get("name");
    if (rawName == nullptr) {
      base::LogPrintf("missing raw name for KVO property: %s", key);
      continue;
    }
    auto found = raw.find(*rawName);
    if (found == raw.end()) found = raw.find(lowerASCII(*rawName));
    if (found != raw.end()) out[key] = found->second;
  }
  return out;
}

std::optional<ScriptingType> KIVOQKScriptSDEF::typeWithDescribingElement(Element element) const {
  ScriptingType type;
  if (std::string_view(element.name()) == "element") type.emplace_back("array");
  std::optional<std::string> name = attributeOf(element, "type");
  if (!name) {
    Element child = element.child("type");
    if (!child) {
      base::LogPrintf("Missing SDEF type information for: %s", describe(element));
      return std::nullopt;
    }
    name = child.attribute("type").value();
    if (std::string_view(child.attribute("list").value()) == "yes") type.emplace_back("array");
  }
  static const std::map<std::string, std::string, std::less<>> builtIn{
      {"text", "string"}, {"record", "dictionary"}, {"boolean", "boolean"},
      {"integer", "integer"}, {"real", "real"},      {"date", "date"}};
  if (auto mapped = builtIn.find(*name); mapped != builtIn.end()) {
    type.push_back(mapped->second);
    return type;
  }
  std::string query = "//enumeration[@name='" + *name + "']";
  auto enumerations = select(element, query);
  if (!enumerations) {
    logXPathError("[SDEF] XPath '%s' error: %s", query, enumerations.error());
    return std::nullopt;
  }
  if (!enumerations->empty()) {
    type.emplace_back("enumeration");
    type.push_back(*name);
    return type;
  }
  query = "//class[@name='" + *name + "']/cocoa[@class]";
  auto classes = select(element, query);
  if (!classes) {
    logXPathError("[SDEF] XPath '%s' error: %s", query, classes.error());
    return std::nullopt;
  }
  if (!classes->empty()) {
    type.emplace_back("class");
    type.emplace_back(classes->first().node().attribute("class").value());
    return type;
  }
  base::LogPrintf("[SDEF] Can not describe type '%s'", *name);
  type.push_back(*name);
  return type;
}

uint32_t KIVOQKScriptSDEF::osTypeForValue(const std::string& value, const std::string& enumeration) const {
  std::string query = "//enumeration[@name='" + quoteForXPath(enumeration) + "']/enumerator[@name='" +
                      quoteForXPath(value) + "']";
  std::string code;
  auto found = elementsForXPath(query);
  if (!found) {
    base::LogPrintf("SDEF query failed: %s: %s", query, found.error().Message());
  } else if (found->size() != 1) {
    base::LogPrintf("SDEF query failed: %s: %d elements found", query, found->size());
  } else {
    code = found->front().attribute("code").value();
    if (auto type = osTypeFromString(code)) return *type;
  }
  base::LogPrintf("OSA enumeration code '%s' is malformed; must be 4 characters.", code);
  return 0;
}

std::optional<std::string> KIVOQKScriptSDEF::stringValueForOSType(uint32_t code,
                                                                  const std::string& enumeration) const {
  std::string text = stringFromOSType(code);
  // A code with a zero byte has no text.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::string query = "//enumeration[@name='" + quoteForXPath(enumeration) + "']/enumerator[@code='" +
                      quoteForXPath(text) + "']";
  auto found = elementsForXPath(query);
  if (!found) {
    base::LogPrintf("SDEF query failed: %s: %s", query, found.error().Message());
    return std::nullopt;
  }
  if (found->size() != 1) {
    base::LogPrintf("SDEF query failed: %s: %d elements found", query, found->size());
    return std::nullopt;
  }
  return attributeOf(found->front(), "name");
}

std::optional<std::string> KIVOQKScriptSDEF::stringValueForNumber(int64_t number,
                                                                  const std::string& enumeration) const {
  return stringValueForOSType(static_cast<uint32_t>(number), enumeration);
}

std::string KIVOQKScriptSDEF::quoteForXPath(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> KIVOQKScriptSDEF::specificationAttributes(Element element) {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_attribute attribute : element.attributes()) {
    std::string_view name = attribute.name();
    size_t colon = name.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view prefix = name.substr(0, colon);
    if (prefix == "xmlns") continue;
    // The nearest declaration of the prefix, on the element or above.
    std::string declaration = "xmlns:" + std::string(prefix);
    for (Element scope = element; scope; scope = scope.parent()) {
      pugi::xml_attribute declared = scope.attribute(declaration.c_str());
      if (!declared) continue;
      if (declared.value() == kSpecificationNamespace)
        out.emplace_back(std::string(name.substr(colon + 1)), attribute.value());
      break;
    }
  }
  return out;
}

std::optional<std::string> KIVOQKScriptSDEF::specificationAttribute(Element element, std::string_view localName) {
  for (auto& [name, value] : specificationAttributes(element))
    if (name == localName) return value;
  return std::nullopt;
}

std::string KIVOQKScriptSDEF::describe(Element element) {
  std::ostringstream out;
  element.print(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace app::scripting
