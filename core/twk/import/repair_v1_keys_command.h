// twk repair-v1-keys: says which v1 binding keys are left in card layouts and what would replace
// them; with --apply makes every change as one change group that twk undo takes back.
#pragma once

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

inline constexpr std::string_view kRepairNote = "repair v1 keys in card layouts (twk repair-v1-keys)";

Result<json::Value> cmd_repair_v1_keys(core::Engine& engine, bool apply);

}  // namespace tw::cli
