// Running a check as on a machine that has no locales besides "C": for the texts that must not
// depend on the C library's locale data (case mappings above all).
#pragma once

#include <functional>
#include <string>

namespace tw::testing {

enum class LocaleRequest {
  Unset,    // LANG, LANGUAGE and every LC_ variable cleared
  Missing,  // LC_ALL names a locale no system has, and the C library is asked for it
};

// For a child process only (such as the statement of a death test run in the "threadsafe"
// style, which starts the program afresh): leaves the process in the "C" locale after the
// request, then, where the process is allowed to, hides the system's compiled locales
// (/usr/lib/locale) behind an empty folder in a mount namespace of its own, so that not even
// "C.UTF-8" can be loaded. Gives whether the compiled locales were hidden.
bool keep_only_the_c_locale(LocaleRequest request);

// Runs `check` after keep_only_the_c_locale(request) and ends the process: status 0 when
// `check` gives no complaint (the empty text), else 1 with the complaint on standard error.
// Use as the statement of EXPECT_EXIT(..., ExitedWithCode(0), "") in the "threadsafe" style.
[[noreturn]] void exit_with_check_in_c_locale(LocaleRequest request, const std::function<std::string()>& check);

}  // namespace tw::testing
