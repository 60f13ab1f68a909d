// Block documents: one reusable piece of an editor form, written as
//
//   ---
//   {"id": "event-name", "match": {"should": ["event.name"]}, "claim": ["event.name"]}
//   ---
//   <label id="name">Name</label>{{with $.Value "event.name"}}...{{end}}
//
// a delimiter line of three equal bytes, a JSON header up to the same line
// again, and an HTML template to the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/htmltemplate/htmltemplate.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/reflect/reflect.h"
#include "common/specification/editor/block/criteria.h"
#include "common/webform/fs.h"

namespace common::specification::editor::block {

// "unexpected deliminator length", "unexpected deliminator format": a first
// line that is not three equal bytes and a line feed.
extern const base::Error ErrDelimiterLength;
extern const base::Error ErrDelimiterFormat;

struct Deprecated {
  std::string Since;
  std::string Reason;
  std::string URL;
  bool operator==(const Deprecated&) const = default;
};
QK_RECORD(Deprecated, QK_FIELD(Since, "json:\"since\""), QK_FIELD(Reason, "json:\"reason\""),
          QK_FIELD(URL, "json:\"url\""))

// What the task catalogue shows of a task template; kept flat in the
// header.
struct Catalogue {
  std::optional<std::string> Title;
  std::optional<std::string> Description;
  std::optional<std::string> Group;
  std::optional<std::string> Keywords;
  // The event record that creating the task starts from.
  std::optional<base::json::RawMessage> Template;
  std::optional<block::Deprecated> Deprecated;
};
QK_RECORD(Catalogue, QK_FIELD(Title, "json:\"title,omitempty\""),
          QK_FIELD(Description, "json:\"description,omitempty\""), QK_FIELD(Group, "json:\"group,omitempty\""),
          QK_FIELD(Keywords, "json:\"keywords,omitempty\""), QK_FIELD(Template, "json:\"template,omitempty\""),
          QK_FIELD(Deprecated, "json:\"deprecated,omitempty\""))

struct Header {
  std::string ID;
  MatchCriteria Match;
  // The paths the block renders and takes over.
  std::vector<std::string> Claim;
  std::optional<std::string> Sort;
  std::optional<std::string> Anchor;
  block::Catalogue Catalogue;
};
QK_RECORD(Header, QK_FIELD(ID, "json:\"id\""), QK_FIELD(Match, "json:\"match\""),
          QK_FIELD(Claim, "json:\"claim,omitempty\""), QK_FIELD(Sort, "json:\"sort,omitempty\""),
          QK_FIELD(Anchor, "json:\"anchor,omitempty\""), QK_EMBED(Catalogue))

// When a document's body is parsed: as it is read, or on its first use
// (for documents known to parse, compiled in and read by a test, of which
// a window shows a few: the parsed templates of all are megabytes).
enum class Templates { kParse, kDefer };

class Block {
 public:
  Header header;

  const std::string& Contents() const { return contents_; }
  // The parsed body; nullptr until set, or after a parse failure. A
  // deferred body is parsed by the first call (of this or
  // ExecuteContents), once, whichever threads call.
  const base::htmltemplate::Template* Template() const;

  // Parses body as a template named by the block's identifier, in a clone
  // of base (so no block's templates meet another's), and keeps both.
  base::Error SetContents(const base::htmltemplate::Template& base, std::string_view body);
  // Keeps body and parses it as SetContents would on its first use; a
  // failure is then that use's error.
  void DeferContents(const base::htmltemplate::Template& base, std::string_view body);
  // Renders the template with data; its failure unchanged.
  base::Error ExecuteContents(base::io::Writer& w, const base::htmltemplate::Value& data) const;
  const std::string& String() const { return header.ID; }
  base::Error Verify() const { return header.Match.Verify(); }
  // The document form: "---", the header as indented JSON, "---", the body.
  base::Result<std::string> MarshalText() const;
  // Decodes the catalogue's template record into target; an absent one
  // leaves target unchanged.
  base::Error UnmarshalCatalogueTemplate(base::reflect::Ref target) const;

 private:
  // The body's template, parsed once from base; copies of a block share it.
  struct parsed;
  std::string contents_;
  std::shared_ptr<parsed> tmpl_;
};

// Reads one document; name prefixes a template failure (of a parse as it
// is read).
base::Result<Block> Read(const base::htmltemplate::Template& base, base::io::Reader& r, std::string_view name,
                         Templates templates = Templates::kParse);

// Reads every ".block" document of the tree, depth first from ".", each
// folder's entries in name order, skipping folders whose names begin with
// "_". A failing document fails the whole read ("read %q: %w"). A block
// without an identifier takes its file's base name.
base::Result<std::vector<Block>> ReadFS(const base::htmltemplate::Template& base, common::webform::FS& fsys,
                                        Templates templates = Templates::kParse);

}  // namespace common::specification::editor::block
