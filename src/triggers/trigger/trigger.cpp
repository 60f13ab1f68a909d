#include "triggers/trigger/trigger.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "base/check.h"
#include "base/strconv.h"

namespace triggers::trigger {

const base::Error ErrDuplicateIdentifier = base::New("duplicate trigger identifier");
const base::Error ErrUnexpectedTriggerType = base::New("unexpected trigger type");
const base::Error ErrEndWalk = base::New("end walk");

std::string unknownIdentifierError::Message() const { return op + ": unknown trigger identifier: " + base::Quote(id.value); }

namespace {

base::Error unknownIdentifier(std::string op, const specification::UniqueID& id) {
  return base::MakeError<unknownIdentifierError>(std::move(op), id);
}

constexpr std::array<std::string_view, 5> kNames = {kAdded, kChanged, kInvalid, kRemoved, kTriggered};

}  // namespace

// The queued triggers' order as labels that grow along the list, in a
// balanced tree. A new entry takes a label between its neighbours'; when none
// is left there, the entries of the smallest aligned range of labels about the
// gap that is sparse enough are spaced evenly over it (ranges of 2^i labels
// may hold (2/1.5)^i entries: a crowded gap spreads its neighbours, never the
// whole list). However the entries arrive (each at the front, all into one
// gap), an insertion so relabels O(log n) entries on average.
struct Base::orderIndex {
  // Each entry's list position, its key where the kind orders by key, and
  // its label in the index (changed when it is relabelled).
  struct slot {
    std::list<Identified>::iterator at;
    OrderKey key;
    uint64_t* label;
  };
  using Tree = __gnu_pbds::tree<uint64_t, slot>;
  static constexpr uint64_t kSpacing = uint64_t{1} << 32;
  static constexpr uint64_t kMiddle = uint64_t{1} << 63;

  Tree tree;

  // A free label for an entry inserted before next (end: after every one),
  // or nothing when its neighbours' labels are adjacent. Label 0 is never
  // given: it stands for the place before the first entry.
  //
  // The first entry takes the middle label, and an entry after the last or
  // before the first steps kSpacing beyond it while there is room: entries
  // arriving in order, rising or falling (a restore of dates that fall as
  // the IDs rise puts each at the front), take 2^31 labels each way before
  // any entry is relabelled.
  std::optional<uint64_t> Before(Tree::iterator next) const {
    if (tree.empty()) return kMiddle;
    uint64_t lo = next == tree.begin() ? 0 : std::prev(next)->first;
    uint64_t hi = std::numeric_limits<uint64_t>::max();
    if (next == tree.end()) {
      if (lo <= hi - kSpacing) return lo + kSpacing;
    } else {
      hi = next->first;
      if (next == tree.begin() && hi > kSpacing) return hi - kSpacing;
    }
    if (hi - lo < 2) return std::nullopt;
    return lo + (hi - lo) / 2;
  }

  // Makes room before next; gives next again (its label may have changed).
  Tree::iterator Respace(Tree::iterator next) {
    using Wide = unsigned __int128;
    const uint64_t at = next == tree.begin() ? 0 : std::prev(next)->first;
    // The entries whose labels lie in the range: [first, last).
    Tree::iterator first = next == tree.begin() ? next : std::prev(next);
    Tree::iterator last = next;
    size_t count = next == tree.begin() ? 0 : 1;
    double allowed = 1;  // (2/1.5)^i
    for (int i = 1; i <= 64; ++i) {
      allowed *= 4.0 / 3.0;
      const Wide size = Wide{1} << i;
      const uint64_t base = i == 64 ? 0 : at & ~static_cast<uint64_t>(size - 1);
      const Wide end = Wide{base} + size;
      while (first != tree.begin() && std::prev(first)->first >= base) {
        --first;
        ++count;
      }
      while (last != tree.end() && last->first < end) {
        ++last;
        ++count;
      }
      // At least 4 labels apart after, room for the new one on each side.
      const bool sparse = Wide{count + 1} * 4 <= size && static_cast<double>(count + 1) <= allowed;
      if (!sparse && i < 64) continue;
      uint64_t* const nextLabel = next == tree.end() ? nullptr : next->second.label;
      std::vector<slot> slots;
      slots.reserve(count);
      while (first != last) {
        slots.push_back(std::move(first->second));
        first = tree.erase(first);
      }
      const Wide spacing = size / (count + 1);
      Wide label = base;
      for (slot& s : slots) {
        label += spacing;
        *s.label = static_cast<uint64_t>(label);
        tree.insert({*s.label, std::move(s)});
      }
      return nextLabel == nullptr ? tree.end() : tree.find(*nextLabel);
    }
    return next;  // not reached: the last range holds every label
  }
};

Base::Base(broadcast::BroadcastController& broadcast, base::Logger logger)
    : Broadcast(broadcast), Logger(std::move(logger)), order_(std::make_unique<orderIndex>()) {}

Base::~Base() = default;

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Base>(broadcast, std::move(logger));
}

base::Error Base::Add(const base::Context& ctx, const specification::UniqueID& id, TriggerPtr trigger) {
  QK_DCHECK(reading_ == 0);
  if (index_.contains(id.value)) return ErrDuplicateIdentifier;
  Identified added{id, std::move(trigger)};
  // Inserted after every queued trigger it is not before: the order a stable
  // sort gives. A trigger not before the last one (a dated kind's next date,
  // as a rule) goes to the end after one comparison; any other is placed by a
  // descent of the tree, so that queueing many triggers at spread dates (a
  // restore) costs n log n comparisons.
  using Tree = orderIndex::Tree;
  Tree& tree = order_->tree;
  OrderKey key;
  if (Key) key = Key(added.T);
  auto compare = [&](const orderIndex::slot& other) {
    LessAnswer answer;
    if (Key) {
      answer.err = key.err ? key.err : other.key.err;
      answer.less = !answer.err && key.value < other.key.value;
    } else {
      answer = Less(added, *other.at);
    }
    if (answer.err) {
      Logger.Error(ctx, "sort", "lhs", added.ID, "op", "<", "rhs", other.at->ID, "error", answer.err);
    }
    return answer.less;
  };
  Tree::iterator next = tree.end();  // the first entry the new one is before
  if ((Key || Less) && !tree.empty() && compare(std::prev(tree.end())->second)) {
    const uint64_t last = std::prev(tree.end())->first;
    for (auto node = tree.node_begin(); node != tree.node_end();) {
      Tree::iterator here(*node);
      if (here->first == last || compare(here->second)) {
        next = here;
        node = node.get_l_child();
      } else {
        node = node.get_r_child();
      }
    }
  }
  std::optional<uint64_t> label = order_->Before(next);
  if (!label) {
    next = order_->Respace(next);
    label = order_->Before(next);
  }
  auto it = triggers_.insert(next == tree.end() ? triggers_.end() : next->second.at, std::move(added));
  auto indexed = index_.emplace(id.value, entry{it, *label}).first;
  tree.insert({*label, orderIndex::slot{it, std::move(key), &indexed->second.label}});

  if (DidCreate && triggers_.size() == 1) {
    if (base::Error err = DidCreate(ctx)) return err;
  }
  if (DidAdd) return DidAdd(ctx, id, it->T);
  return {};
}

base::Error Base::Remove(const base::Context& ctx, const specification::UniqueID& id) {
  QK_DCHECK(reading_ == 0);
  auto found = index_.find(id.value);
  if (found == index_.end()) return unknownIdentifier("remove", id);
  order_->tree.erase(found->second.label);
  triggers_.erase(found->second.at);
  index_.erase(found);
  if (DidRemove) {
    if (base::Error err = DidRemove(ctx, id)) return err;
  }
  if (DidRelease && triggers_.empty()) return DidRelease(ctx);
  return {};
}

base::Result<bool> Base::Cancel(const base::Context&, const specification::UniqueID&) { return false; }

base::Result<bool> Base::Reset(const base::Context&, const specification::UniqueID&) { return false; }

base::Error Base::Validate(const base::Context&, const TriggerPtr&) { return {}; }

base::Result<TriggerPtr> Base::ParametersWithTriggerID(const specification::UniqueID& id) {
  auto found = index_.find(id.value);
  if (found == index_.end()) return std::unexpected(unknownIdentifier("parameters", id));
  return found->second.at->T;
}

base::Result<TriggerPtr> Base::QueuedWithTriggerID(const base::Context& ctx, const specification::UniqueID& id) {
  TriggerPtr trigger = QK_TRY(ParametersWithTriggerID(id));
  if (CreateQueued) return CreateQueued(ctx, id, trigger);
  return trigger;
}

std::optional<Identified> Base::First() const {
  if (triggers_.empty()) return std::nullopt;
  return triggers_.front();
}

base::Error Base::Walk(const Walker& walker) {
  for (const Identified& t : snapshot()) {
    base::Error err = walker(t.ID, t.T);
    if (err == ErrEndWalk) return {};
    if (err) return err;
  }
  return {};
}

template <class Range>
base::Error Base::walkQueued(const base::Context& ctx, const Range& triggers, const Walker& walker) {
  std::vector<base::Error> errs;
  for (const Identified& t : triggers) {
    // The queued record itself unless a form is made: no copy of the
    // pointer per trigger (a walk may meet thousands).
    TriggerPtr made;
    if (CreateQueued) {
      auto created = CreateQueued(ctx, t.ID, t.T);
      if (!created) {
        Logger.Error(ctx, "creating queued trigger failed", "error", created.error(), "trigger id", t.ID);
        errs.push_back(created.error());
        continue;
      }
      if (*created == nullptr) continue;
      made = std::move(*created);
    }
    base::Error err = walker(t.ID, CreateQueued ? made : t.T);
    if (err == ErrEndWalk) break;
    if (err) {
      errs.push_back(err);
      break;
    }
  }
  return base::Join(errs);
}

base::Error Base::WalkQueued(const base::Context& ctx, const Walker& walker) {
  return walkQueued(ctx, snapshot(), walker);
}

base::Error Base::ReadQueued(const base::Context& ctx, const Walker& walker) {
  ++reading_;
  base::Error err = walkQueued(ctx, triggers_, walker);
  --reading_;
  return err;
}

base::Error Base::NotifyAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, std::string_view name,
                           const specification::UniqueID& id) {
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return broadcast::ErrUnexpectedNotification;
  // A trigger removed meanwhile (by an observer of an earlier post, say) has
  // nothing left to fire or to invalidate: nobody could relay it.
  if ((name == kTriggered || name == kInvalid) && !index_.contains(id.value)) {
    Logger.Debug(ctx, "not posting for a removed trigger", "notification", name, "trigger id", id);
    return {};
  }
  Broadcast.Post(ctx, broadcaster, name, broadcast::Info{{std::string(kTriggerIDKey), id}});
  if (name == kTriggered) Logger.Info(ctx, "triggered", "trigger id", id);
  return {};
}

base::Error Base::NotifyAllAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, std::string_view name) {
  std::vector<base::Error> errs;
  for (const Identified& t : snapshot()) {
    if (base::Error err = NotifyAs(ctx, broadcaster, name, t.ID)) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Result<specification::UniqueID> TriggerID(const broadcast::Info& info) {
  // An info map is never absent: an empty one stands for none.
  if (info.size() == 0) return std::unexpected(base::New("require info"));
  const std::any* v = info.Find(kTriggerIDKey);
  if (v == nullptr) return std::unexpected(base::New("require trigger ID"));
  if (const auto* id = std::any_cast<specification::UniqueID>(v)) return *id;
  return std::unexpected(base::Errorf("require string: %s", broadcast::ValueTypeName(*v)));
}

Observer::Observer(broadcast::BroadcastController& broadcast, broadcast::Broadcaster from, std::string notification,
                   base::Logger logger)
    : Base(broadcast, std::move(logger)),
      ScopedObserver(broadcast),
      from_(from),
      notification_(std::move(notification)) {
  DidCreate = [this](const base::Context&) -> base::Error {
    Broadcast.AddObserver(this, from_, {notification_});
    return {};
  };
  DidRelease = [this](const base::Context&) -> base::Error {
    Broadcast.RemoveObserver(this, from_, {notification_});
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const TriggerPtr&) {
    return NotifyAs(ctx, Identity(*this), kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, Identity(*this), kRemoved, id);
  };
}

base::Error Observer::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                           broadcast::Broadcaster broadcaster, std::string_view name,
                                           const broadcast::Info&) {
  if (broadcaster != from_ || name != notification_) return broadcast::ErrUnexpectedNotification;
  return NotifyAllAs(ctx, Identity(*this), kTriggered);
}

std::unique_ptr<Observer> NewObserver(broadcast::BroadcastController& broadcast, broadcast::Broadcaster from,
                                      std::string notification, base::Logger logger) {
  return std::make_unique<Observer>(broadcast, from, std::move(notification), std::move(logger));
}

}  // namespace triggers::trigger
