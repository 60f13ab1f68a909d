/*
 * Evaluates a block's criteria against a flattened document and checks, disables and orders such
 * criteria. Each query text is parsed when it is set, and the later steps work on that parsed
 * form. Evaluation keeps a list of candidates and runs the queries in turn, each starting from the
 * bindings of the candidates left by the one before. Checking identifiers and comparing two
 * criteria walk the same list, so all three agree on the order must, never, should.
 */
#include "common/specification/editor/block/criteria.h"

#include <algorithm>
#include <set>

#include "base/format.h"

namespace common::specification::editor::block {

const base::Error ErrEmptyQuery = base::New("empty query");

QK_DEFINE_RECORD(MatchCriteria)

base::Error MatchQuery::Set(std::string_view t) {
  // Checked before anything is assigned, so a blank text leaves the old text and its parsed form
  // in place.
  if (t.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return ErrEmptyQuery;
  text = t;
  auto q = query::Parse(t);
  if (!q) {
    // The new text is kept even when it does not parse. Dropping the old parsed form stops it from
    // being evaluated under a text it does not belong to.
    query_.reset();
    return q.error();
  }
  query_ = std::move(*q);
  return {};
}

std::optional<query::AttributeValue> Matched::ValueForAttribute(std::string_view name) const {
  if (!match_) return std::nullopt;
  return match_->ValueForAttribute(name);
}

std::optional<int64_t> Matched::Variable(std::string_view name) const {
  if (!match_) return std::nullopt;
  return match_->Variable(name);
}

std::string Matched::String() const { return match_ ? match_->String() : "matched:<nil>"; }

query::VariableIndexes Matched::MatchedVariables() const { return match_ ? match_->MatchedVariables() : query::VariableIndexes(); }

std::optional<flatten::State> Matched::State() const { return match_ ? match_->State() : std::nullopt; }

std::optional<std::vector<int64_t>> Matched::SortWeights() const {
  return match_ ? match_->SortWeights() : std::nullopt;
}

void Matched::SetSortWeights(std::optional<std::vector<int64_t>> sort) {
  if (match_) match_->SetSortWeights(std::move(sort));
}

int Matched::Compare(const Matched& other) const { return query::compareWeights(SortWeights(), other.SortWeights()); }

// The entries point into this object's own vectors. They, and any Matched that carries them, are
// valid only while the criteria live and those vectors stay unchanged.
std::vector<criteriaQuery> MatchCriteria::queries() const {
  std::vector<criteriaQuery> out;
  for (const MatchQuery& q : Must) out.push_back({criteriaRequires::kMust, &q});
  for (const MatchQuery& q : Never) out.push_back({criteriaRequires::kNever, &q});
  for (const MatchQuery& q : Should) out.push_back({criteriaRequires::kShould, &q});
  return out;
}

namespace {

bool exists(const query::Matched& m) {
  auto s = m.State();
  return s && *s == flatten::State::kExists;
}

}  // namespace

base::Result<std::vector<Matched>> MatchCriteria::Matches(const base::Context& ctx, const flatten::Flatten& doc) const {
  std::vector<criteriaQuery> list = queries();
  std::vector<Matched> candidates;
  // One candidate without a place starts the evaluation. Without queries there is none, so empty
  // criteria match nothing rather than everything.
  if (!list.empty()) candidates.emplace_back();
  for (const criteriaQuery& cq : list) {
    const query::Query* q = cq.query->Query();
    if (q == nullptr) return std::unexpected(base::Errorf("unparsed query %q", cq.query->text));
    std::vector<Matched> next;
    for (const Matched& c : candidates) {
      auto r = query::Evaluate(ctx, doc, *q, c.Match() ? &*c.Match() : nullptr);
      std::vector<query::Matched> results;
      // An unknown attribute leaves results empty: a must or should query then drops the
      // candidate, a never query keeps it.
      if (r) {
        results = std::move(*r);
      } else if (!base::Is(r.error(), query::ErrUnknownAttribute)) {
        return std::unexpected(r.error());
      }
      auto passed = [&] {
        std::vector<criteriaQuery> qs = c.Queries();
        qs.push_back(cq);
        return qs;
      };
      switch (cq.requires_) {
        case criteriaRequires::kMust:
          for (query::Matched& m : results) {
            if (exists(m)) next.emplace_back(std::move(m), passed());
          }
          break;
        case criteriaRequires::kShould:
          for (query::Matched& m : results) next.emplace_back(std::move(m), passed());
          break;
        case criteriaRequires::kNever:
          // Nothing was reached, so the candidate goes on with its earlier place, or with none if
          // it had none.
          if (results.empty()) {
            next.emplace_back(c.Match(), passed());
            break;
          }
          for (query::Matched& m : results) {
            // A place that is known but does not exist replaces the candidate's place; one without
            // a state is dropped like one that exists.
            if (m.State() && !exists(m)) next.emplace_back(std::move(m), passed());
          }
          break;
      }
    }
    candidates = std::move(next);
  }
  return candidates;
}

base::Error MatchCriteria::Verify() const {
  std::set<std::string, std::less<>> known = {"exists", "value", "length"};
  std::vector<base::Error> errs;
  for (const criteriaQuery& cq : queries()) {
    if (cq.query->Query() == nullptr) return base::Errorf("unparsed query %q", cq.query->text);
    auto ids = cq.Identifiers();
    if (!ids) return ids.error();
    // A query's own variables are added before its identifiers are checked, and stay known for the
    // queries after it.
    known.insert(ids->variables.begin(), ids->variables.end());
    for (const std::string& id : ids->identifiers) {
      if (!known.contains(id)) errs.push_back(base::Errorf("unknown identifier %q in %q", id, cq.String()));
    }
  }
  return base::Join(errs);
}

base::Error MatchCriteria::Disable() {
  MatchQuery never_true;
  // Parsed before the lists are touched, so a failure leaves the criteria as they were.
  QK_RETURN_IF_ERROR(never_true.Set(":false"));
  Must = {std::move(never_true)};
  Should.clear();
  Never.clear();
  return {};
}

bool MatchCriteria::IsDisabled() const {
  // The text is compared exactly: " :false" with a leading blank does not count as disabled.
  return Should.empty() && Never.empty() && Must.size() == 1 && Must[0].text == ":false";
}

int CompareMatchCriteria(const MatchCriteria& a, const MatchCriteria& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.Must.size(), b.Must.size())) return c;
  if (int c = cmp(a.Never.size(), b.Never.size())) return c;
  if (int c = cmp(a.Should.size(), b.Should.size())) return c;
  std::vector<criteriaQuery> x = a.queries(), y = b.queries();
  // The counts are equal by now, so index i has the same requirement on both sides.
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (int c = x[i].query->text.compare(y[i].query->text)) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace common::specification::editor::block
