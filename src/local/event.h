// One event of the daemon's event stream: its name, data and identifier,
// each absent until a line sets it.
#pragma once

#include <optional>
#include <string>

namespace local {

struct KIVOQKLEvent {
  std::optional<std::string> event;       // the name, from "event"
  std::optional<std::string> data;        // "data" lines joined by line feeds
  std::optional<std::string> identifier;  // from "id"

  // isValid:  the name is present and not empty.
  bool isValid() const { return event && !event->empty(); }
  // description:  "event:%@,data:%@,id:%@", "(null)" for an absent field.
  std::string description() const {
    auto text = [](const std::optional<std::string>& s) { return s.value_or("(null)"); };
    return "event:" + text(event) + ",data:" + text(data) + ",id:" + text(identifier);
  }

  friend bool operator==(const KIVOQKLEvent&, const KIVOQKLEvent&) = default;
};

}  // namespace local
