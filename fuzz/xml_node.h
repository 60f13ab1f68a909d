// The record the XML decoding target reads into; also written by the seed
// program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/xml/xml.h"

namespace fuzzrec {
struct Node {
  base::xml::Name XMLName;
  std::string ID;
  std::optional<std::string> Name;
  std::optional<int64_t> Count;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::vector<std::shared_ptr<Node>>> Children;
  std::string Text;
};
QK_RECORD(Node, QK_FIELD(XMLName, "xml:\"node\""), QK_FIELD(ID, "xml:\"id,attr\""),
          QK_FIELD(Name, "xml:\"name,omitempty\""), QK_FIELD(Count, "xml:\"count,omitempty\""),
          QK_FIELD(Tags, "xml:\"tag,omitempty\""), QK_FIELD(Children, "xml:\"children>node,omitempty\""),
          QK_FIELD(Text, "xml:\",chardata\""))
}  // namespace fuzzrec
