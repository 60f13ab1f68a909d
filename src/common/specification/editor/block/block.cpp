/*
 * Reads block files, a JSON header between two delimiter lines followed by a template body, and
 * runs their templates. ReadFS walks the folders and hands each file to Read, which fills the
 * header first and then either parses the body at once or leaves that to the first use. Both ways
 * go through parsed, whose parse does the work once and keeps the template or the error for later
 * calls.
 */
#include "common/specification/editor/block/block.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/io/bufio.h"

namespace common::specification::editor::block {

const base::Error ErrDelimiterLength = base::New("unexpected deliminator length");
const base::Error ErrDelimiterFormat = base::New("unexpected deliminator format");

QK_DEFINE_RECORD(Deprecated)
QK_DEFINE_RECORD(Catalogue)
QK_DEFINE_RECORD(Header)

struct Block::parsed {
  std::once_flag once;
  std::optional<base::htmltemplate::Template> base;  // until parsed
  std::string name;
  std::optional<base::htmltemplate::Template> tmpl;
  base::Error err;

  // Later calls return without looking at body, so new contents need a new parsed object, as
  // SetContents and DeferContents make. call_once also makes concurrent first uses wait for one
  // parse.
  void parse(std::string_view body) {
    std::call_once(once, [&] {
      base::htmltemplate::Template t = base->Clone().New(name);
      base.reset();
      if (base::Error failed = t.Parse(body)) {
        err = failed;
        return;
      }
      tmpl = std::move(t);
    });
  }
};

// On failure the block is left with neither template nor contents. The template is named after
// header.ID, so the header has to be filled in before.
base::Error Block::SetContents(const base::htmltemplate::Template& base, std::string_view body) {
  contents_.clear();
  auto p = std::make_shared<parsed>();
  p->base = base;
  p->name = header.ID;
  p->parse(body);
  if (p->err) {
    tmpl_.reset();
    return p->err;
  }
  tmpl_ = std::move(p);
  contents_ = body;
  return {};
}

// An error in the body does not show here: ExecuteContents returns it at the first run, and
// Template gives null.
void Block::DeferContents(const base::htmltemplate::Template& base, std::string_view body) {
  auto p = std::make_shared<parsed>();
  p->base = base;
  p->name = header.ID;
  tmpl_ = std::move(p);
  contents_ = body;
}

// Null stands for both no contents and a failed parse; ExecuteContents tells the two apart.
const base::htmltemplate::Template* Block::Template() const {
  if (!tmpl_) return nullptr;
  tmpl_->parse(contents_);
  return tmpl_->tmpl ? &*tmpl_->tmpl : nullptr;
}

base::Error Block::ExecuteContents(base::io::Writer& w, const base::htmltemplate::Value& data) const {
  if (!tmpl_) return base::Errorf("block %q has no template", header.ID);
  tmpl_->parse(contents_);
  if (tmpl_->err) return tmpl_->err;
  return tmpl_->tmpl->Execute(w, data);
}

// Writes the form that Read takes, with '---' as the delimiter.
base::Result<std::string> Block::MarshalText() const {
  std::string json = QK_TRY(base::json::MarshalIndent(header, "", "  "));
  return "---\n" + json + "\n---\n" + contents_;
}

base::Error Block::UnmarshalCatalogueTemplate(base::reflect::Ref target) const {
  const auto& t = header.Catalogue.Template;
  // Without a template the target is decoded from JSON null.
  std::string text = t ? QK_TRY(t->MarshalJSON()) : std::string("null");
  return base::json::Unmarshal(text, target);
}

base::Result<Block> Read(const base::htmltemplate::Template& base, base::io::Reader& r, std::string_view name,
                         Templates templates) {
  base::io::BufferedReader br(r, 4096);
  std::string delimiter = QK_TRY(br.ReadString('\n'));
  // Three characters and the line feed. A line ending in CR LF has five bytes and is refused.
  if (delimiter.size() != 4) return std::unexpected(ErrDelimiterLength);
  // Any character will do if it is repeated, so '+++' works like '---'.
  if (delimiter[1] != delimiter[0] || delimiter[2] != delimiter[0]) return std::unexpected(ErrDelimiterFormat);

  std::string header;
  while (true) {
    auto line = br.ReadString('\n');
    if (!line) {
      if (base::Is(line.error(), base::io::ErrEOF)) break;  // a last line without line feed is dropped
      return std::unexpected(line.error());
    }
    // The closing line must equal the opening one, line feed included. If it never comes, the
    // header runs to the end of the input and the body is empty.
    if (*line == delimiter) break;
    header += *line;
  }
  // No value at all is the end of the input, as a stream decoder reports it.
  if (header.find_first_not_of(" \t\r\n") == std::string::npos) return std::unexpected(base::io::ErrEOF);
  Block b;
  QK_RETURN_IF_ERROR(base::json::DecodeFirst(header, b.header));
  // Reads on from br and not from r, since the buffer may already hold the start of the body.
  std::string body = QK_TRY(base::io::ReadAll(br));
  if (templates == Templates::kDefer) {
    b.DeferContents(base, body);
  } else if (base::Error err = b.SetContents(base, body)) {
    return std::unexpected(base::Errorf("%s: %w", name, err));
  }
  QK_RETURN_IF_ERROR(b.Verify());
  return b;
}

namespace {

constexpr std::string_view kExtension = ".block";
constexpr int kMaxDepth = 64;

base::Error readDir(const base::htmltemplate::Template& base, common::webform::FS& fsys, const std::string& dir,
                    int depth, Templates templates, std::vector<Block>& out) {
  // The top folder has depth 0, so 64 levels below it are read and the next one fails, which
  // bounds the recursion.
  if (depth > kMaxDepth) return base::Errorf("read %q: folders nest deeper than %d levels", dir, kMaxDepth);
  std::vector<common::webform::DirEntry> entries = QK_TRY(fsys.ReadDir(dir));
  // Sorting makes the order of the blocks independent of the order in which the file system lists
  // them.
  std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.Name() < b.Name(); });
  for (const common::webform::DirEntry& e : entries) {
    std::string name = e.Name();
    std::string path = dir == "." ? name : dir + "/" + name;
    if (e.IsDir()) {
      // Skips folders only; a file whose name starts with an underscore is still read.
      if (name.starts_with("_")) continue;
      QK_RETURN_IF_ERROR(readDir(base, fsys, path, depth + 1, templates, out));
      continue;
    }
    if (!name.ends_with(kExtension)) continue;
    std::shared_ptr<common::webform::File> f = QK_TRY(fsys.Open(path));
    // For 'a/b.block' the name given to Read is 'a/b', while the fallback ID below is just 'b'.
    // The result is checked after the close, so the file is closed on failure too.
    auto b = Read(base, *f, std::string_view(path).substr(0, path.size() - kExtension.size()), templates);
    (void)f->Close();  // read only: nothing to lose
    if (!b) return base::Errorf("read %q: %w", path, b.error());
    if (b->header.ID.empty()) b->header.ID = name.substr(0, name.size() - kExtension.size());
    out.push_back(std::move(*b));
  }
  return {};
}

}  // namespace

base::Result<std::vector<Block>> ReadFS(const base::htmltemplate::Template& base, common::webform::FS& fsys,
                                        Templates templates) {
  // The first failure ends the whole read, and the blocks gathered so far are discarded.
  std::vector<Block> out;
  QK_RETURN_IF_ERROR(readDir(base, fsys, ".", 0, templates, out));
  return out;
}

}  // namespace common::specification::editor::block
