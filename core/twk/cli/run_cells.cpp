/*
 * Holds one process-wide value in a function-local static, built on first use: run_cells() reads
 * it and set_run_cells() replaces it whole, without a lock. token_for_run() only works out the
 * token text and leaves storing it to its caller.
 */
#include "core/twk/cli/run_cells.h"

#include "core/platform/environment.h"
#include "core/schema/unicode_text.h"

namespace tw::cli {
namespace {
RunCells& cells() {
  static RunCells c;
  return c;
}
}  // namespace

const RunCells& run_cells() { return cells(); }
void set_run_cells(RunCells c) { cells() = std::move(c); }

std::optional<std::string> token_for_run(const std::optional<std::string>& option_value) {
  std::optional<std::string> raw = option_value ? option_value : platform::env_var("TWK_TOKEN");
  if (!raw) return std::nullopt;
  std::string trimmed(schema::trim_unicode_space(*raw));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace tw::cli
