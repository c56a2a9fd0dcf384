// The three process-wide values of one run, written once by the program's entry before any
// command runs and only read afterwards: the calling AI's key, the working mode given with
// --mode, and the update notice for `twk mcp`. Unset cells (the default, and in tests) mean no
// key, the caller's default mode and no notice.
#pragma once

#include <optional>
#include <string>

#include "core/schema/actor_kind.h"

namespace tw::cli {

struct RunCells {
  std::optional<std::string> token;
  std::optional<schema::AiMode> mode;
  std::optional<std::string> update_note;
};

const RunCells& run_cells();
// Called once, at start-up, before any thread that reads the cells starts.
void set_run_cells(RunCells cells);

// The token from --token when the option was given (even blank), else TWK_TOKEN; trimmed, and
// none when blank.
std::optional<std::string> token_for_run(const std::optional<std::string>& option_value);

}  // namespace tw::cli
