// The person at the browser during a sign-in test: it reads what the sign-in shows, takes the
// link to the cloud's link page from it, opens that page over HTTPS (trusting the test CA) and
// clicks Approve or Deny there, as a person would. It acts once, on the first link it sees.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::testing {

enum class BrowserChoice : uint8_t { Approve, Deny, Ignore };

// The first "https://…/link-cli?code=…" link in the text, up to the end of its line or a space.
std::optional<std::string> link_in_text(std::string_view text);

class ScriptedBrowser {
 public:
  ScriptedBrowser(std::filesystem::path ca_file, BrowserChoice choice);

  // Takes what the sign-in shows, piece by piece; once a whole line holds a link it opens the
  // page and makes its choice (Ignore only opens the page).
  void read(std::string_view text);

  // Opens the link page and makes the choice: the page's and the click's statuses must be 200,
  // else the text of what went wrong.
  std::expected<void, std::string> open(std::string_view link, BrowserChoice choice);

  // The link it opened, and the outcome of doing so (set once it acted).
  const std::optional<std::string>& link() const { return link_; }
  const std::optional<std::expected<void, std::string>>& outcome() const { return outcome_; }
  // The link page's body as the browser got it.
  const std::string& page() const { return page_; }

 private:
  std::filesystem::path ca_file_;
  BrowserChoice choice_;
  std::string seen_;
  std::optional<std::string> link_;
  std::optional<std::expected<void, std::string>> outcome_;
  std::string page_;
};

}  // namespace tw::testing
