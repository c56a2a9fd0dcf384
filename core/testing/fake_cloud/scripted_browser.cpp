/*
 * Finds a link in text that arrives in pieces and follows it with real HTTPS requests. read()
 * gathers the pieces in seen_ until a finished line holds a link, then open() fetches the page and
 * posts the choice. The result lands in outcome_, which turns later reads into no-ops; a direct
 * call of open() leaves outcome_ unset.
 */
#include "core/testing/fake_cloud/scripted_browser.h"

#include <httplib.h>

#include <utility>

namespace tw::testing {

namespace {

constexpr std::string_view kLinkPagePath = "/link-cli?code=";

// "https://host:port" and "/path?query" of a link.
std::optional<std::pair<std::string, std::string>> split_link(std::string_view link) {
  constexpr std::string_view kScheme = "https://";
  if (!link.starts_with(kScheme)) return std::nullopt;
  size_t slash = link.find('/', kScheme.size());
  if (slash == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(link.substr(0, slash)), std::string(link.substr(slash))};
}

}  // namespace

std::optional<std::string> link_in_text(std::string_view text) {
  size_t at = text.find("https://");
  while (at != std::string_view::npos) {
    size_t end = text.find_first_of(" \t\r\n", at);
    std::string_view link = text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
    if (link.find(kLinkPagePath) != std::string_view::npos) return std::string(link);
    at = text.find("https://", at + 1);
  }
  return std::nullopt;
}

ScriptedBrowser::ScriptedBrowser(std::filesystem::path ca_file, BrowserChoice choice)
    : ca_file_(std::move(ca_file)), choice_(choice) {}

void ScriptedBrowser::read(std::string_view text) {
  if (outcome_) return;
  seen_ += text;
  // Only a whole line counts: the link may arrive in pieces.
  size_t last_break = seen_.rfind('\n');
  if (last_break == std::string::npos) return;
  auto link = link_in_text(std::string_view(seen_).substr(0, last_break));
  if (!link) return;
  // A failed attempt fills outcome_ too, so it is not tried again on later text.
  outcome_ = open(*link, choice_);
}

std::expected<void, std::string> ScriptedBrowser::open(std::string_view link, BrowserChoice choice) {
  link_ = std::string(link);
  auto parts = split_link(link);
  if (!parts) return std::unexpected("not an https link: " + std::string(link));
  const auto& [origin, target] = *parts;
  size_t code_at = target.find(kLinkPagePath);
  if (code_at == std::string::npos) return std::unexpected(std::string("not a link page"));
  // The code runs to the end of the link and goes into the form body unchanged, so any
  // percent-escapes in it stay as they were.
  std::string code = target.substr(code_at + kLinkPagePath.size());

  httplib::Client browser(origin);
  browser.set_ca_cert_path(ca_file_.string());
  browser.enable_server_certificate_verification(true);
  browser.set_connection_timeout(10);
  browser.set_read_timeout(10);
  auto page = browser.Get(target);
  if (!page) return std::unexpected("the page did not open: " + httplib::to_string(page.error()));
  // Kept before the status check, so a test can also read the body of an error page.
  page_ = page->body;
  if (page->status != 200) return std::unexpected("the page answered " + std::to_string(page->status));
  if (choice == BrowserChoice::Ignore) return {};
  std::string action = choice == BrowserChoice::Approve ? "/link-cli/approve" : "/link-cli/deny";
  auto click = browser.Post(action, "code=" + code, "application/x-www-form-urlencoded");
  if (!click) return std::unexpected("the click did not go: " + httplib::to_string(click.error()));
  if (click->status != 200) return std::unexpected("the click answered " + std::to_string(click->status));
  return {};
}

}  // namespace tw::testing
