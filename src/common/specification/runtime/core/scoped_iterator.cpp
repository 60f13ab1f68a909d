#include "common/specification/runtime/core/scoped_iterator.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/cast.h"
#include "base/format.h"
#include "base/json/direct.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scoped_iterator_json.h"
#include "common/specification/runtime/core/scoped_list.h"
#include "common/specification/runtime/unique/unique.h"

namespace common::specification::runtime {

std::atomic<int64_t> DefaultPageSize{30};

namespace {

const base::Error ErrSourceNil = base::New("source iterator is nil");

constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();

// A page number as the request gives it: a decimal whole number with an
// optional sign. Anything else is the client's fault (400).
base::Result<int64_t> ParsePage(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || digits.starts_with("+") || end != digits.data() + digits.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::unexpected(NewHTTPError(400, base::Errorf("strconv.Atoi: parsing %q: invalid syntax", text)));
  }
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(NewHTTPError(400, base::Errorf("strconv.Atoi: parsing %q: value out of range", text)));
  return n;
}

link::ParameterPtr Entry(std::string name, std::string value, bool contributed, link::Role role) {
  return std::make_shared<link::Parameter>(link::Parameter{std::move(name), std::move(value), contributed, role});
}

// The elements read ahead, taken from the front. (A list is made for
// every collection a call reads: a deque's first block would be most of
// its cost.)
class readAhead {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  const Element& front() const { return items_[head_]; }
  void push(Element e) { items_.push_back(std::move(e)); }
  Element take() {
    Element e = std::move(items_[head_++]);
    if (empty()) {
      items_.clear();
      head_ = 0;
    }
    return e;
  }

 private:
  std::vector<Element> items_;
  size_t head_ = 0;
};

// The last two elements taken, oldest first: each an impression, or the
// element itself while its impression is still to be made.
class lastTwo {
 public:
  struct Taken {
    link::LinkablePtr linkable;
    bool impressed = false;
  };
  size_t size() const { return n_; }
  Taken& operator[](size_t i) { return items_[i]; }
  void push(Taken t) {
    if (n_ < 2) {
      items_[n_++] = std::move(t);
      return;
    }
    items_[0] = std::move(items_[1]);
    items_[1] = std::move(t);
  }

 private:
  std::array<Taken, 2> items_;
  size_t n_ = 0;
};

class scopedIterator final : public link::Linker,
                             public ScopedIterator,
                             public std::enable_shared_from_this<scopedIterator> {
 public:
  scopedIterator(base::Context ctx, LineLoggerPtr l, annotation::AnnotatorPtr a, std::shared_ptr<Iterator> src,
                 IndirectValue f)
      : ctx_(std::move(ctx)), l_(std::move(l)), a_(std::move(a)), src_(std::move(src)), f_(std::move(f)) {
    if (!f_) f_ = [](const Element& e) -> base::Result<Element> { return e; };
    int64_t size = DefaultPageSize.load();
    if (auto* hook = base::DynamicCast<const PageSize>(src_.get())) size = hook->PerPage(ctx_);
    // A page holds at least one element: a smaller size would make every
    // page empty and each one claim a next.
    pageItems_ = size < 1 ? 1 : size;
  }

  AnnotationsResult Annotations() const override { return {a_, {}}; }

  void CopyLink(const link::Linkable& other) override { Linker::CopyLink(other); }
  void LinkSetContributes(std::string_view name, std::string value, link::Role role) override {
    Linker::LinkSetContributes(name, std::move(value), role);
  }
  void LinkSetParameter(std::string_view name, std::string value, link::Role role) override {
    Linker::LinkSetParameter(name, std::move(value), role);
  }

  base::Error CapNext(int64_t n) override {
    capped_ = n;
    return {};
  }

  base::Result<Element> Next() override {
    if (base::Error err = ctx_.Err()) return std::unexpected(err);
    if (capped_) {
      if (*capped_ <= 0) return Element();
      --*capped_;
    }
    Element e;
    std::shared_ptr<link::Linkable> linkable;
    if (!preloaded_.empty()) {
      e = preloaded_.take();
      linkable = e.Cast<link::Linkable>();
    } else {
      e = QK_TRY(next(&linkable));
    }
    if (linkable) QK_RETURN_IF_ERROR(appendPast(std::move(linkable)));
    return e;
  }

  CountResult Preload(int64_t n) override {
    if (n == 0) return {};
    if (!preloaded_.empty()) {
      int64_t have = static_cast<int64_t>(preloaded_.size());
      if (n <= have) return {n, {}};
      return {0, base::Errorf("extending preloads are unsupported; already preloaded %d, asked for %d items.", have,
                              n)};
    }
    for (int64_t i = 0; i < n; ++i) {
      base::Result<Element> e = next();
      if (!e) return {static_cast<int64_t>(preloaded_.size()), e.error()};
      if (e->IsNil()) break;
      preloaded_.push(std::move(*e));
    }
    return {static_cast<int64_t>(preloaded_.size()), {}};
  }

  base::Result<Element> Peek() override {
    if (preloaded_.empty()) {
      if (base::Error err = Preload(1).err) return std::unexpected(base::Errorf("peek: %w", err));
    }
    if (preloaded_.empty()) return Element();
    return preloaded_.front();
  }

  base::Result<bool> IsEmpty() override {
    Element e = QK_TRY(Peek());
    return e.IsNil();
  }

  base::Result<int64_t> Count() override {
    int64_t n = 0;
    for (;;) {
      Element e = QK_TRY(Next());
      if (e.IsNil()) return n;
      ++n;
    }
  }

  CountResult SkipNext(int64_t n) override {
    int64_t i = 0;
    while (i < n) {
      base::Result<Element> e = Next();
      if (!e) return {i, e.error()};
      if (e->IsNil()) break;
      ++i;
    }
    return {i, {}};
  }

  // A walk reads the list in one go: the elements it takes are impressed
  // for PreviousLink only when it ends (or when PreviousLink asks).
  base::Error Walk(const std::function<base::Error(const Element&)>& fn) override {
    return deferringImpressions([&]() -> base::Error {
      for (;;) {
        base::Result<Element> e = Next();
        if (!e) return e.error();
        if (e->IsNil()) return {};
        if (base::Error err = fn(*e)) return err == ErrStopWalk ? base::Error() : err;
      }
    });
  }

  base::Result<base::Chan<Element>> Channel() override {
    if (!src_) return std::unexpected(ErrSourceNil);
    // The elements are read here, on the request's thread, which is the
    // only one that may touch the model. The reader takes them from a
    // buffered, closed channel and may stop at any point: nothing waits
    // for it.
    std::vector<Element> got;
    base::Error err;
    try {
      err = Walk([&got](const Element& e) -> base::Error {
        got.push_back(e);
        return {};
      });
    } catch (const std::exception& ex) {
      Printf(l_ ? l_ : StandardLog(), "[channel] %s", ex.what());
    } catch (...) {
      Printf(l_ ? l_ : StandardLog(), "[channel] %s", "unknown failure");
    }
    if (err) Printf(l_, "[channel] %s", err);
    base::Chan<Element> ch(got.size());
    for (Element& e : got) ch.TrySend(std::move(e));
    ch.Close();
    return ch;
  }

  base::Result<Element> UniqueWithIdentifier(std::string_view identifier) override {
    Element kept;
    base::Error err = Walk([&](const Element& e) -> base::Error {
      base::Result<bool> match = IsUniqueWithIdentifier(identifier, e);
      if (!match) return match.error();
      if (!*match) return {};
      kept = e;
      return ErrStopWalk;
    });
    if (err) return std::unexpected(err);
    return kept;
  }

  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc& reader) override {
    std::string u = QK_TRY(link::ParameterFor(*this, reader, "_unique"));
    std::string g = QK_TRY(link::ParameterFor(*this, reader, "_range"));
    bool paged = !g.empty() && g != "-";
    if (!u.empty()) LinkSetContributes("_unique", u, link::Role::kRegular);
    if (paged) {
      LinkSetParameter("_range", g, link::Role::kRegular);
      LinkSetParameter("_range", "", link::Role::kCanonical);
      LinkSetContributes("_range", g, link::Role::kRegular);
      LinkSetContributes("_range", "-", link::Role::kCanonical);
    }
    if (!u.empty()) {
      Element e = QK_TRY(UniqueWithIdentifier(u));
      if (e.IsNil()) return std::unexpected(NewHTTPError(404, base::Errorf("unknown identifier: %s", u)));
      return e.Cast<link::Linkable>();
    }
    int64_t page = paged ? QK_TRY(ParsePage(g)) : 1;
    QK_RETURN_IF_ERROR(paginate(page));
    return link::LinkablePtr(shared_from_this());
  }

  base::Result<link::LinkablePtr> Range(std::string_view page) override {
    std::string text(page);
    return DistilLink(ctx_, [text](std::string_view name) -> base::Result<std::string> {
      return name == "_range" ? text : std::string();
    });
  }

  base::Error FirstPage() override { return paginate(1); }

  base::Result<link::LinkablePtr> NextLink() override {
    base::Result<Element> e = Peek();
    if (!e) return std::unexpected(base::Errorf("nextlink: %w", e.error()));
    if (e->IsNil()) return nullptr;
    std::shared_ptr<link::Linkable> l = e->Cast<link::Linkable>();
    if (!l) return std::unexpected(base::New("must be linkable"));
    return link::LinkablePtr(QK_TRY(link::NewImpression(*l)));
  }

  base::Result<link::LinkablePtr> PreviousLink() override {
    if (past_.size() < 2) return nullptr;
    lastTwo::Taken& previous = past_[0];
    if (!previous.impressed) {
      previous.linkable = QK_TRY(link::NewImpression(*previous.linkable));
      previous.impressed = true;
    }
    return previous.linkable;
  }

  base::Result<link::LinkablePtr> NextPageLink() override {
    if (pageNumberNext_ == 0) return nullptr;
    return pageLink(pageNumberNext_);
  }

  base::Result<link::LinkablePtr> PreviousPageLink() override {
    if (pageNumber_ <= 1) return nullptr;
    return pageLink(pageNumber_ - 1);
  }

  base::Result<int64_t> PageNumber() override { return pageNumber_; }

  base::Error Close() override {
    if (auto* c = base::DynamicCast<IteratorCloser>(src_.get())) return c->Close();
    return {};
  }

  // The elements as one array, written into the encoder's kept buffer.
  base::Result<std::string> MarshalJSON() override {
    return base::json::MarshalAppended([this](std::string& out) { return AppendJSON(out); });
  }

  // The remaining elements as one JSON array appended to out, written a few
  // at a time as they are read and then let go (only the last two stay, for
  // PreviousLink). The errors are those of reading the whole list first and
  // writing it after: a failed read, then an element that cannot be
  // encoded, then the first encoding error.
  //
  // Taking an element (its view made and linked) and encoding one each run
  // through much code and data of their own; alternating them element by
  // element would have each push the other out of the processor's caches,
  // so the elements are taken kTaken at a time, then written, then let go.
  // Items that ItemView turns into views that write their records are
  // written as those records, and only the views the collection keeps are
  // made (takeWritten).
  base::Error AppendJSON(std::string& out) {
    static constexpr size_t kTaken = 8;
    const detail::itemFunction* views = f_.target<detail::itemFunction>();
    if (views && !views->items->WritesRecord()) views = nullptr;
    writtenViews written;
    base::Error unwritable, failed;
    bool first = true;
    std::array<Element, kTaken> taken;
    std::array<bool, kTaken> record{};
    size_t n = 0;
    auto write = [&] {
      for (size_t i = 0; i < n && !unwritable; ++i) {
        base::reflect::Ref ref = taken[i].Ref();
        if (!ref.IsValid()) {
          unwritable = unencodable(taken[i]);
          break;
        }
        if (failed) continue;
        if (!first) out += ',';
        first = false;
        // A record stands where its view would: inside the view's pointer
        // and the view.
        failed = base::json::AppendListElement(out, ref, record[i] ? 2 : 0);
      }
      for (size_t i = 0; i < n; ++i) taken[i] = Element();
      n = 0;
    };
    out += '[';
    base::Error read = deferringImpressions([&]() -> base::Error {
      for (;;) {
        base::Result<Element> e = views ? takeWritten(*views->items, written, record[n]) : Next();
        if (!e) return e.error();
        if (e->IsNil()) return {};
        taken[n++] = std::move(*e);
        if (n == kTaken) write();
      }
    });
    write();
    keepWritten(written);
    if (read) return read;
    if (unwritable) return unwritable;
    if (failed) return failed;
    out += ']';
    return {};
  }

  base::Result<base::reflect::Any> MarshalPlist() override { return base::reflect::Any(QK_TRY(values())); }

 private:
  // The remaining elements, each as the value an encoder writes.
  base::Result<std::vector<base::reflect::Any>> values() {
    std::vector<Element> list;
    QK_RETURN_IF_ERROR(readAll([&list](const Element& e) { list.push_back(e); }));
    std::vector<base::reflect::Any> out;
    out.reserve(list.size());
    for (const Element& e : list) {
      base::reflect::Ref ref = e.Ref();
      if (!ref.IsValid()) return std::unexpected(unencodable(e));
      out.push_back(base::reflect::Any::Copy(ref));
    }
    return out;
  }

  static base::Error unencodable(const Element& e) {
    return base::Errorf("scoped iterator: an element of type %s can not be encoded", e.TypeName());
  }

  // What a writing walk keeps of the items it wrote as records: one view
  // that answers the annotations of all (made from the first item), and
  // the last two items, whose views are made and kept when the walk ends
  // (keepWritten).
  struct writtenViews {
    bool made = false;
    link::LinkablePtr prototype;  // null when the views are not linkable
    std::array<Element, 2> last;
    size_t kept = 0;
  };

  // Next for a walk that writes its elements: the same checks, errors and
  // order, but an item of the source comes back as the record its view
  // would write (record set), checked as that view would be, and kept in
  // written in place of the view.
  base::Result<Element> takeWritten(const detail::viewItems& items, writtenViews& written, bool& record) {
    record = false;
    if (base::Error err = ctx_.Err()) return std::unexpected(err);
    if (capped_) {
      if (*capped_ <= 0) return Element();
      --*capped_;
    }
    if (!preloaded_.empty()) {
      Element e = preloaded_.take();
      if (std::shared_ptr<link::Linkable> linkable = e.Cast<link::Linkable>())
        QK_RETURN_IF_ERROR(appendPast(std::move(linkable)));
      return e;
    }
    if (!src_) return std::unexpected(ErrSourceNil);
    base::Result<Element> got = src_->Next(ctx_);
    if (!got) return got;
    if (got->IsNil()) return Element();
    Element r = QK_TRY(items.Record(*got));
    if (!written.made) {
      written.prototype = QK_TRY(items.View(*got)).Cast<link::Linkable>();
      written.made = true;
    }
    if (written.prototype) {
      if (base::Error err = written.prototype->Annotations().err)
        return std::unexpected(base::Errorf("impression: %w", err));
      if (written.kept < 2) {
        written.last[written.kept++] = std::move(*got);
      } else {
        written.last[0] = std::move(written.last[1]);
        written.last[1] = std::move(*got);
      }
    }
    record = true;
    return r;
  }

  // The views of the last items written as records, made and linked as
  // Next makes them and kept for PreviousLink (their check was made as
  // they were taken). They are the last elements taken.
  void keepWritten(writtenViews& written) {
    for (size_t i = 0; i < written.kept; ++i) {
      base::Result<Element> view = f_(written.last[i]);
      if (!view) continue;  // (the item gave its record, so it gives its view)
      if (std::shared_ptr<link::Linkable> linkable = link(*view)) past_.push({std::move(linkable), false});
    }
    written.kept = 0;
  }

  // The next element, linked; linkable, when given, is set to what it is
  // as a linkable object (null for none).
  base::Result<Element> next(std::shared_ptr<link::Linkable>* linkable = nullptr) {
    if (!src_) return std::unexpected(ErrSourceNil);
    Element e = QK_TRY(indirect(src_->Next(ctx_)));
    std::shared_ptr<link::Linkable> linked = link(e);
    if (linkable) *linkable = std::move(linked);
    return e;
  }

  base::Result<Element> indirect(base::Result<Element> got) {
    if (!got) return got;
    if (got->IsNil()) return Element();
    return f_(*got);
  }

  // Gives a linkable element its link below this collection: the entries
  // every element's link starts with, then its identifier. A linker shares
  // them (SharedLink) and makes its own list only when it is asked for.
  // Gives the element as a linkable object (null when it is none).
  std::shared_ptr<link::Linkable> link(const Element& e) {
    std::shared_ptr<link::Linkable> target = e.Cast<link::Linkable>();
    if (!target) return target;
    auto [u, linker] = linkableFaces(target.get());
    const link::SharedLinkPtr& start = elementLink(u != nullptr);
    std::optional<std::string> identifier;
    if (u) identifier = std::move(u->UniqueIdentifierValue().second);
    if (linker) {
      linker->SetLink(start, std::move(identifier));
      return target;
    }
    link::Parameters list;
    start->AppendTo(list, identifier ? Entry(start->prefix, std::move(*identifier), false, link::Role::kRegular)
                                     : nullptr);
    target->SetLink(start->origin, start->prefix, &list);
    return target;
  }

  // What a linkable element also is: its identifier, its link state (each
  // null when it is none). The object is polymorphic, so a cross-cast finds
  // what the element's own cast would; the elements of a collection are
  // mostly of one class, whose answers are kept: objects with the same
  // virtual table pointer in their linkable part cast alike.
  struct faces {
    const unique::UniqueIdentifier* unique;
    link::Linker* linker;
  };
  faces linkableFaces(link::Linkable* l) {
    const void* table = *reinterpret_cast<const void* const*>(l);
    if (table != faces_.table) {
      auto* u = base::DynamicCast<const unique::UniqueIdentifier>(l);
      auto* k = base::DynamicCast<link::Linker>(l);
      auto offset = [l](const void* p) {
        return p ? reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(l) : kNoFace;
      };
      faces_ = {table, offset(u), offset(k)};
    }
    char* at = reinterpret_cast<char*>(l);
    return {faces_.unique == kNoFace ? nullptr : reinterpret_cast<const unique::UniqueIdentifier*>(at + faces_.unique),
            faces_.linker == kNoFace ? nullptr : reinterpret_cast<link::Linker*>(at + faces_.linker)};
  }
  static constexpr std::ptrdiff_t kNoFace = PTRDIFF_MIN;
  struct keptFaces {
    const void* table = nullptr;
    std::ptrdiff_t unique = kNoFace, linker = kNoFace;
  };

  // The start of every element's link: the collection's origin and
  // entries, then its range ("-", regular unless it has one, and
  // canonical), each as SetLink appends it (Contributed cleared); the
  // prefix is the collection's, or its "_unique" for an element with an
  // identifier. Made again only when the collection's link has changed (a
  // link's list only grows or is replaced, and its entries never change:
  // the start names the list and how many of its entries are the
  // collection's).
  struct ElementLink {
    link::ParametersPtr own;  // the collection's list they were made from
    size_t ownSize = 0;
    std::string origin;
    std::string prefix;
    link::SharedLinkPtr plain, keyed;
  };

  const link::SharedLinkPtr& elementLink(bool keyed) {
    const std::string& prefix = ownLinkPrefix();  // a collection's LinkPrefix is its linker's
    link::ParametersPtr own = LinkParameters();
    size_t size = own ? own->Entries().size() : 0;
    // The collection represents nothing unless someone made it: then its
    // origin is asked for as a link asks for it.
    std::string asked;
    const std::string& origin = LinkRepresents() ? (asked = LinkOrigin()) : ownLinkOrigin();
    if (!elementLink_ || elementLink_->own != own || elementLink_->ownSize != size || elementLink_->prefix != prefix ||
        elementLink_->origin != origin) {
      elementLink_ = ElementLink{own, size, origin, prefix, nullptr, nullptr};
    }
    link::SharedLinkPtr& made = keyed ? elementLink_->keyed : elementLink_->plain;
    if (made) return made;
    auto start = std::make_shared<link::SharedLink>();
    start->origin = origin;
    start->prefix = keyed ? link::Join(prefix, "_unique") : prefix;
    start->list = own;
    start->size = size;
    start->range = link::Join(prefix, "_range");
    start->rangeGiven = own && own->Contains(start->range);
    made = std::move(start);
    return made;
  }

  // Keeps the last two linkable elements taken, for PreviousLink, each
  // impressed as it is taken. While the list is read in one go (a walk),
  // the elements are only checked as an impression would check them (their
  // annotations): the one PreviousLink asks for, if it ever does, is
  // impressed then.
  base::Error appendPast(std::shared_ptr<link::Linkable> l) {
    if (deferring_) {
      if (base::Error err = l->Annotations().err) return base::Errorf("impression: %w", err);
      past_.push({std::move(l), false});
      return {};
    }
    link::ImpressionPtr imp = QK_TRY(link::NewImpression(*l));
    past_.push({std::move(imp), true});
    return {};
  }

  // Runs read with impressions deferred (appendPast).
  template <class F>
  base::Error deferringImpressions(F&& read) {
    if (deferring_) return read();
    deferring_ = true;
    struct End {
      bool& deferring;
      ~End() { deferring = false; }
    } end{deferring_};
    return read();
  }

  base::Error paginate(int64_t page) {
    if (page < 1) return NewHTTPError(400, base::Errorf("paginate passed invalid page %d", page));
    if (pageNumber_ != 0) return NewHTTPError(500, base::New("already paginated"));
    pageNumber_ = page;
    int64_t skip = 0;
    // No collection holds as many elements as an overflowing page asks to
    // skip.
    if (__builtin_mul_overflow(page - 1, pageItems_, &skip))
      return NewHTTPError(404, base::Errorf("invalid page %d", page));
    pageStarts_ = skip + 1;
    CountResult skipped = SkipNext(skip);
    if (skipped.err) return skipped.err;
    if (skipped.n < skip) return NewHTTPError(404, base::Errorf("invalid page %d", page));
    CountResult preloaded = Preload(pageItems_ < kMaxInt ? pageItems_ + 1 : kMaxInt);
    if (preloaded.err) return preloaded.err;
    capped_ = pageItems_;
    if (preloaded.n > pageItems_ && page < kMaxInt) pageNumberNext_ = page + 1;
    return {};
  }

  base::Result<link::LinkablePtr> pageLink(int64_t page) {
    link::ImpressionPtr imp = QK_TRY(link::NewImpression(*this));
    imp->LinkSetParameter("_range", page > 1 ? base::Sprintf("%d", page) : std::string(), link::Role::kRegular);
    return link::LinkablePtr(imp);
  }

  // Reads the remaining elements to the end in one go (a walk), each
  // handed to take; a failed read ends it.
  base::Error readAll(const std::function<void(const Element&)>& take) {
    return Walk([&take](const Element& e) -> base::Error {
      take(e);
      return {};
    });
  }

  base::Context ctx_;
  LineLoggerPtr l_;
  annotation::AnnotatorPtr a_;
  std::shared_ptr<Iterator> src_;
  IndirectValue f_;
  std::optional<int64_t> capped_;
  readAhead preloaded_;
  lastTwo past_;
  std::optional<ElementLink> elementLink_;
  keptFaces faces_;
  bool deferring_ = false;
  int64_t pageItems_ = 30;
  int64_t pageNumber_ = 0;
  [[maybe_unused]] int64_t pageStarts_ = 0;  // position of the page's first element, from 1
  int64_t pageNumberNext_ = 0;
};

}  // namespace

base::Result<bool> AppendJSON(ScopedIterator& list, std::string& out) {
  auto* own = dynamic_cast<scopedIterator*>(&list);
  if (!own) return false;
  QK_RETURN_IF_ERROR(own->AppendJSON(out));
  return true;
}

ScopedIteratorPtr NewScopedIterator(base::Context ctx, LineLoggerPtr logger, annotation::AnnotatorPtr annotator,
                                    std::shared_ptr<Iterator> src, IndirectValue f) {
  return std::make_shared<scopedIterator>(std::move(ctx), std::move(logger), std::move(annotator), std::move(src),
                                          std::move(f));
}

std::shared_ptr<Iterator> IteratorWithScoped(ScopedIteratorPtr si) {
  return std::make_shared<iteratorWithScoped>(std::move(si));
}

}  // namespace common::specification::runtime
