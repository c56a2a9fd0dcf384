/*
 * Reads and changes variables of the process environment, with an empty optional standing for one
 * that is not set.
 */
#include "core/platform/environment.h"

#include <stdlib.h>

namespace tw::platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* v = ::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_var_nonempty(std::string_view name) {
  auto v = env_var(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void set_env_var(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  if (value) {
    ::setenv(key.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(key.c_str());
  }
}

// The old value is read in the initializer list, before the body overwrites it; if there was none,
// the destructor removes the variable.
ScopedEnvVar::ScopedEnvVar(std::string_view name, std::optional<std::string> value)
    : name_(name), before_(env_var(name)) {
  set_env_var(name_, value);
}

ScopedEnvVar::~ScopedEnvVar() { set_env_var(name_, before_); }

}  // namespace tw::platform
