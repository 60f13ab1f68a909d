/*
 * Supplies the XML side of the package description: each type registered with QK_RECORD in the
 * header has its definition macro here, the two option structs turn their number into attribute
 * text, and the three list wrappers hand their vector and child name to one shared template. The
 * start element passed in carries the field's name, which becomes the parent of the entries.
 */
#include "common/apple/pkg/info.h"

namespace common::apple::pkg {

QK_DEFINE_RECORD(Bundle)
QK_DEFINE_RECORD(File)
QK_DEFINE_RECORD(BundleList)
QK_DEFINE_RECORD(FileList)
QK_DEFINE_RECORD(GroupList)
QK_DEFINE_RECORD(Payload)
QK_DEFINE_RECORD(ScriptReference)
QK_DEFINE_RECORD(Scripts)
QK_DEFINE_RECORD(PackageInfo)

namespace {

template <class T>
base::Error marshalList(const std::vector<T>& items, std::string_view child, base::xml::Encoder& e,
                        const base::xml::StartElement& start) {
  // Leaving before WriteStart is what keeps an empty list from producing an empty parent element.
  if (items.empty()) return {};
  e.WriteStart(start);
  base::xml::StartElement item;
  // Two entries under a field named groups give one groups element holding two group elements.
  item.name.Local = std::string(child);
  for (const T& v : items) QK_RETURN_IF_ERROR(e.EncodeElement(base::reflect::Ref::Of(v), item));
  e.WriteEnd(start.name);
  return {};
}

}  // namespace

base::Result<std::string> Authentication::MarshalText() const {
  switch (value) {
    case kNone: return std::string("none");
    case kRoot: return std::string("root");
    default: return std::string();
  }
}

base::Result<std::string> PostInstallAction::MarshalText() const {
  switch (value) {
    case kNone: return std::string("none");
    case kLogout: return std::string("logout");
    case kRestart: return std::string("restart");
    case kShutdown: return std::string("shutdown");
    default: return std::string();
  }
}

base::Error BundleList::MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const {
  return marshalList(Bundles, "bundle", e, start);
}

base::Error FileList::MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const {
  return marshalList(Files, "file", e, start);
}

base::Error GroupList::MarshalXML(base::xml::Encoder& e, const base::xml::StartElement& start) const {
  return marshalList(Groups, "group", e, start);
}

}  // namespace common::apple::pkg
