// `twk health`: whether problem reports are on and what switched them off, what waits and what
// was sent, where the state file is and where the list of what is collected lives. "off" and "on"
// store the person's choice (the first-run question stores its answer through them); "copy" gives
// a report for support to paste into a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/twk/health/health_state.h"

namespace tw::core {
class Engine;
}

namespace tw::health {

inline constexpr std::string_view kCollectedDocsAddress =
    "https://tarnwick.com/docs/privacy/what-we-collect-to-fix-problems/";

// The answer of the command for ACTION none, "on", "off" or "copy" (with the preview for "copy").
json::Value cmd_health(const std::optional<std::string>& action, const std::optional<json::Value>& preview);
// The health report that would be made now, never saved, checked or queued.
std::optional<json::Value> health_preview(core::Engine& engine);

}  // namespace tw::health
