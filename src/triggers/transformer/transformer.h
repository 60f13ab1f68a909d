// Trigger transformers: each turns a trigger of its type into the next
// concrete form for a reference time (the environment's): daily, duration,
// cron and sun triggers become "once" triggers with a date, a cron reboot
// expression becomes a "start up" trigger, and a once trigger's scatter is
// applied. Each works on a copy; the input is never changed. An absent
// result with no error means no further occurrence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "events/events.h"
#include "specification/inmemory/records_fwd.h"

namespace cron {
struct Expression;
}  // namespace cron

namespace triggers::transformer {

using TriggerRecord = std::shared_ptr<specification::inmemory::Trigger>;

class Transformer {
 public:
  virtual ~Transformer() = default;
  virtual base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                                    const events::Environment& env) = 0;
  // Whether CreateTrigger gives trigger's form unchanged: a copy that
  // writes the same JSON (a caller comparing the two texts may take them as
  // equal).
  virtual bool KeepsForm(const TriggerRecord&) const { return false; }
};

// Applies a scatter: the time moved by a whole number of seconds drawn
// uniformly from -scatter to +scatter; 0 leaves it.
base::Time scatterTime(const base::Time& t, int64_t scatter);

// The draw behind scatterTime: given the scatter, the shift in seconds.
using ScatterDraw = std::function<int64_t(int64_t scatter)>;
// For tests: scatterTime takes its shifts from draw from now on; an empty
// function puts the random draw back. Safe from any thread.
void SetScatterDraw(ScatterDraw draw);

class DateTransformer final : public Transformer {
 public:
  base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                            const events::Environment& env) override;
  // Without a scatter the form is only copied.
  bool KeepsForm(const TriggerRecord& trigger) const override;
};

class DurationTransformer final : public Transformer {
 public:
  base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                            const events::Environment& env) override;
};

class DailyTransformer final : public Transformer {
 public:
  base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                            const events::Environment& env) override;
};

class CronTransformer final : public Transformer {
 public:
  base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                            const events::Environment& env) override;

 private:
  // The expression of a text, parsed once: a restore queues every cron
  // trigger at once, and many share their texts.
  base::Result<std::shared_ptr<const cron::Expression>> parse(const std::string& text);

  std::mutex mu_;
  // The texts parsed lately, each with its expression; emptied when full.
  std::unordered_map<std::string, std::shared_ptr<const cron::Expression>> parsed_;
};

class SunTransformer final : public Transformer {
 public:
  base::Result<TriggerRecord> CreateTrigger(const base::Context& ctx, const TriggerRecord& trigger,
                                            const events::Environment& env) override;
};

}  // namespace triggers::transformer
