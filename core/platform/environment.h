// The process environment: reading the variables the program is configured by, and changing
// them for the life of a scope (tests, and setting up what a child process inherits).
//
// Values are the bytes the operating system holds, unchanged; nothing here decodes them. A
// variable that is set to the empty text is set: callers that treat the empty text as unset
// say so by using env_var_nonempty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The value, or nothing when the variable is not set.
std::optional<std::string> env_var(std::string_view name);
// The value when the variable is set and not the empty text.
std::optional<std::string> env_var_nonempty(std::string_view name);

// Sets (or, given nothing, removes) a variable of this process.
void set_env_var(std::string_view name, const std::optional<std::string>& value);

// Sets or removes one variable until the value goes, then puts back what was there before.
// The environment is process-wide: scopes on several threads at once must not overlap.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string_view name, std::optional<std::string> value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace tw::platform
