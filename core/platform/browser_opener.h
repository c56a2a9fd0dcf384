// Opening a link in the person's browser, standing in for the Windows shell's URL handler. On
// this system nothing is started unless a browser program is configured: BROWSER names it (one
// program, run with the link as its only argument, no shell), and TWK_NO_BROWSER (any value,
// empty included) keeps every browser closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// The program that would open a link now, or none (TWK_NO_BROWSER present, BROWSER unset or
// blank).
std::optional<std::string> browser_opener();

// Starts the opener with the link and returns at once; the program is not waited for and every
// failure is ignored (the caller has already shown the link).
void open_in_browser(std::string_view url);

}  // namespace tw::platform
