/*
 * Walks a list in memory through an index-based handle and hands its elements out one per Next.
 * The position idx_ is moved by Next and put back by RestoreAfter, while text, default expansion
 * and encoding cover the list whatever the position. The bound max_ is taken when the collection
 * is made, so the list must keep its length afterwards.
 */
#include "common/specification/runtime/core/slice_iterator.h"

#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"

namespace common::specification::runtime {

// The codecs meet the collection behind Iterator pointers (operation results).
QK_DEFINE_RECORD(SliceIterator)

base::Result<Element> SliceIterator::Next(const base::Context&) {
  if (!slice_ || idx_ >= max_) return Element();
  Element e = slice_->At(static_cast<size_t>(idx_));
  // A none in the list is the end, for this call and every later one: the
  // position stays on it.
  if (!e.IsNil()) ++idx_;
  return e;
}

base::Error SliceIterator::Close() {
  if (unlock_) return unlock_();
  return {};
}

std::string SliceIterator::String() const {
  std::string out;
  bool first = true;
  // No null check is needed here: max_ is 0 whenever slice_ is null, so At is not reached.
  for (int64_t i = 0; i < max_; ++i) {
    Element e = slice_->At(static_cast<size_t>(i));
    if (e.IsNil()) continue;
    if (!first) out += ", ";
    first = false;
    out += e.Text().value_or("?");
  }
  return out;
}

base::Error SliceIterator::ExpandDefaults_(const base::Context& ctx) {
  std::vector<base::Error> errs;
  for (int64_t i = 0; i < max_; ++i) {
    Element e = slice_->At(static_cast<size_t>(i));
    // Elements without defaults are passed over, and a failing one does not keep later ones from
    // being expanded.
    if (auto d = e.Cast<ExpandableDefaults>()) {
      if (base::Error err = d->ExpandDefaults_(ctx)) errs.push_back(std::move(err));
    }
  }
  if (errs.empty()) return {};
  return base::Join(errs);
}

base::Error SliceIterator::RestoreAfter(const base::Context&, const std::function<base::Error(Iterator&)>& fn) {
  // The position is saved, not reset: with idx_ at 2, fn starts reading at element 2, and the next
  // read after the restore gives element 2 again.
  int64_t at = idx_;
  base::Error err = fn(*this);
  idx_ = at;
  return err;
}

base::Error SliceIterator::unsupported() const {
  return base::New("slice iterator: the list's elements can not be encoded");
}

base::Result<std::string> SliceIterator::MarshalJSON() const {
  if (!slice_) return std::string("[]");
  base::reflect::Ref list = slice_->Value();
  if (!list.IsValid()) return std::unexpected(unsupported());
  return base::json::Marshal(list);
}

base::Result<base::reflect::Any> SliceIterator::MarshalPlist() const {
  if (!slice_) return base::reflect::Any(std::vector<base::reflect::Any>());
  base::reflect::Ref list = slice_->Value();
  if (!list.IsValid()) return std::unexpected(unsupported());
  return base::reflect::Any::Copy(list);
}

base::Error SliceIterator::MarshalXML(base::xml::Encoder& e, const base::xml::StartElement&) const {
  if (!slice_) return {};
  base::reflect::Ref list = slice_->Value();
  if (!list.IsValid()) return unsupported();
  return e.Encode(list);
}

base::Result<Element> StringsIterator::Next(const base::Context&) {
  if (idx_ >= 0 && idx_ < static_cast<int64_t>(Strings.size())) return Element(Strings[static_cast<size_t>(idx_++)]);
  return Element();
}

base::Error StringsIterator::Close() {
  // One beyond the end, which the range check in Next refuses: with 3 texts idx_ becomes 4.
  idx_ = static_cast<int64_t>(Strings.size()) + 1;
  return {};
}

}  // namespace common::specification::runtime
