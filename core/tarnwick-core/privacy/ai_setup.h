// How one AI is set up, as the aiSetup query tells it: which AI, whether it is paired and allowed
// at all, the permission groups and tools that are not simply Allow for it, the working mode the
// caller is in, and whether AI memory is on, with the built-in rules for memory.
//
// A caller that is an AI is always told about itself, whatever it names: an AI never learns how
// another AI is set up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// One choice that is not Allow: kind "group" or "tool", the group id or tool name, its catalogue
// label, "ask" or "never", and the app link to the choice.
struct AiChoiceRow {
  std::string kind;
  std::string id;
  std::string label;
  std::string choice;
  std::string link;
  bool operator==(const AiChoiceRow&) const = default;
};

struct AiSetupAnswer {
  std::string ai_key;
  std::string ai_name;
  bool paired = false;
  bool allowed = true;
  std::vector<AiChoiceRow> choices;
  schema::AiMode mode = schema::AiMode::Auto;
  bool use_memory = true;
  std::string memory_rules;
  bool operator==(const AiSetupAnswer&) const = default;
};

// The rules every AI follows when it decides what to remember; the person adds her own below.
std::string_view ai_memory_rules();

// The answer for the caller's own AI key when it has one, else for the AI `named` (trimmed), else
// for "unpaired" (the AIs without a key). Runs inside the query's read transaction; a failing
// read is the error.
Result<AiSetupAnswer> ai_setup_answer(Connection& conn, const Actor& caller, std::optional<std::string_view> named);

}  // namespace tw::core
