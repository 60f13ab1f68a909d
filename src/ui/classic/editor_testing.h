// For the editor tests: one view logic over the embedded block documents
// (reading them is the costly part, so the test binary shares it), its log
// lines, and items written one per line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "common/specification/editor/element/element.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_items.h"
#include "ui/defaults/defaults.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic::testing {

namespace element = ::common::specification::editor::element;

// The view logic without schedule API or access check (the conversions
// need neither), logging at debug level into Log().
class EditorFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (classic_) return;
    ASSERT_FALSE(ui::defaults::SetDynamicDefaults());
    folder_ = std::filesystem::temp_directory_path() / ("editor-items-" + std::to_string(::getpid()));
    // Kept to the end of the process, never destroyed: their logger writes
    // to statics that may be gone by then.
    bc_ = broadcast::NewBroadcastController("test", nullptr, base::Logger()).release();
    base::Logger logger(base::NewTextHandler(
        [](std::string_view line) {
          std::lock_guard lock(mu_);
          log_ += line;
          return base::Error();
        },
        {.level = base::Level::kDebug}));
    auto made = ui::classic::New(*bc_, "1.2.3", "20261016.134205", folder_.string(), nullptr, nullptr, nullptr,
                                 "/uii", logger);
    ASSERT_TRUE(made) << made.error().Message();
    classic_ = new std::shared_ptr<Classic>(*made);
  }
  void SetUp() override {
    std::lock_guard lock(mu_);
    log_.clear();
  }

  static Classic& View() { return **classic_; }
  static std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  static base::Context Ctx() { return base::Background(); }

 private:
  static inline broadcast::BroadcastController* bc_ = nullptr;
  static inline std::shared_ptr<Classic>* classic_ = nullptr;
  static inline std::filesystem::path folder_;
  static inline std::mutex mu_;
  static inline std::string log_;
};

inline element::Element El(std::string id, element::Type type) {
  element::Element e;
  e.ID = std::move(id);
  e.Type = type;
  return e;
}

inline element::Button Btn(std::string label, std::string name) {
  element::Button b;
  b.Label = std::move(label);
  b.Name = std::move(name);
  return b;
}

inline element::Option Opt(std::string id, std::string label) {
  element::Option o;
  o.ID = std::move(id);
  o.Presentation.Label = std::move(label);
  return o;
}

// An item as one line: identifier, type/style ("-" for none), the text in
// quotes, "<" and the leading margin's text, ">" and the trailing one's
// ("*" after a margin with a form; hidden margins left out).
inline std::string Line(const ItemPtr& i) {
  std::string s = i->PrivateId + " " + (i->PrivateType ? i->PrivateType->String() : std::string("-")) + "/" +
                  (i->PrivateStyle ? i->PrivateStyle->String() : std::string("-"));
  if (!i->PrivateText.empty()) s += " \"" + i->PrivateText + "\"";
  for (auto [mark, m] : {std::pair{" <", &i->PrivateLeading}, std::pair{" >", &i->PrivateTrailing}}) {
    if (*m && (*m)->PrivateVisible) s += mark + (*m)->PrivateText + ((*m)->PrivateForm ? "*" : "");
  }
  return s;
}

inline std::vector<std::string> Lines(const std::vector<ItemPtr>& items) {
  std::vector<std::string> out;
  for (const ItemPtr& i : items) out.push_back(Line(i));
  return out;
}

}  // namespace ui::classic::testing
