// The criteria of a block: which documents it applies to, and once for each
// consistent binding of the variables its queries name.
//
//   {"must": ["event.actions[n].type=\"sleep\""], "should": ["event.actions[n].seconds"]}
//
// Must queries must reach a node that exists, should queries any node,
// never queries no node that exists. They are evaluated must first, then
// never, then should, each with the bindings of the queries before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/specification/editor/query/query.h"

namespace common::specification::editor::block {

namespace flatten = ::common::specification::runtime::flatten;

// "empty query": a criterion without text.
extern const base::Error ErrEmptyQuery;

// One query of the criteria: its text as written (blanks included) and its
// parsed form. In JSON a plain string.
class MatchQuery {
 public:
  // Fails with "empty query" for a blank text (nothing changes), else keeps
  // the text and parses it; the parse failure is returned.
  base::Error Set(std::string_view text);
  // The parsed query; nullptr when the text did not parse.
  const query::Query* Query() const { return query_ ? &*query_ : nullptr; }
  const std::string& String() const { return text; }
  base::Result<std::string> MarshalText() const { return text; }
  base::Error UnmarshalText(std::string_view t) { return Set(t); }

  // The text as written; set it through Set, which parses it.
  std::string text;

 private:
  std::optional<query::Query> query_;
};
QK_NAMED(MatchQuery, text)

enum class criteriaRequires { kMust, kShould, kNever };

// One parsed query with what it requires.
struct criteriaQuery {
  criteriaRequires requires_;
  const MatchQuery* query;

  base::Result<query::Query::IdentifierList> Identifiers() const { return query->Query()->Identifiers(); }
  const query::Pattern& Pattern() const { return query->Query()->GetPattern(); }
  std::string String() const { return query->Query()->String(); }
};

// One match of a block's criteria: the place reached (none when only never
// queries that reached nothing were passed) and the queries passed.
class Matched final : public query::Attributed, public query::HasVariables {
 public:
  Matched() = default;
  Matched(std::optional<query::Matched> match, std::vector<criteriaQuery> queries)
      : match_(std::move(match)), queries_(std::move(queries)) {}

  const std::optional<query::Matched>& Match() const { return match_; }
  const std::vector<criteriaQuery>& Queries() const { return queries_; }

  // The query match's own answers; without a place: no attributes, no
  // variables, no weights.
  std::optional<query::AttributeValue> ValueForAttribute(std::string_view name) const override;
  std::optional<int64_t> Variable(std::string_view name) const override;
  std::string String() const override;
  query::VariableIndexes MatchedVariables() const;
  std::optional<flatten::State> State() const;
  std::optional<std::vector<int64_t>> SortWeights() const;
  void SetSortWeights(std::optional<std::vector<int64_t>> sort);
  // By the matches' sort weights; a match without a place first.
  int Compare(const Matched& other) const;

 private:
  std::optional<query::Matched> match_;
  std::vector<criteriaQuery> queries_;
};

struct MatchCriteria {
  std::vector<MatchQuery> Must;
  std::vector<MatchQuery> Should;
  std::vector<MatchQuery> Never;

  // Every consistent binding of the queries' variables in doc, in order.
  // An evaluation that asks for an attribute a place lacks is no result;
  // any other failure is returned.
  base::Result<std::vector<Matched>> Matches(const base::Context& ctx, const flatten::Flatten& doc) const;
  // Every expression identifier must be "exists", "value", "length" or a
  // variable bound by its query or an earlier one: "unknown identifier %q
  // in %q", one line per offence.
  base::Error Verify() const;
  // Criteria that match nothing: must ":false".
  base::Error Disable();
  bool IsDisabled() const;

  // must, then never, then should, each in written order.
  std::vector<criteriaQuery> queries() const;
};
QK_RECORD(MatchCriteria, QK_FIELD(Must, "json:\"must,omitempty\""), QK_FIELD(Should, "json:\"should,omitempty\""),
          QK_FIELD(Never, "json:\"never,omitempty\""))

// -1, 0, 1: fewer must, then never, then should queries first; then the
// texts as written, must then never then should, byte order.
int CompareMatchCriteria(const MatchCriteria& a, const MatchCriteria& b);

}  // namespace common::specification::editor::block
