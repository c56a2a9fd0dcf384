/*
 * Defines a function over CommandCases that leaves its argument untouched.
 */
#include "core/tarnwick-core/command_frame.h"
#include "core/tarnwick-core/commands/command_cases.h"

namespace tw::core {

void add_setting_cases(CommandCases&) {}

}  // namespace tw::core
