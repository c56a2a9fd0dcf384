// Why the HTTPS transport got no answer, as a value: its callers tell an untrusted certificate,
// a time-out and a module that could not be loaded apart by the cause, never by the words of the
// text (a proxy's or a server's own words could read the same, and a reworded text must not turn
// a damaged install into a missing network). The text is what a log or a message shows; it is
// the same text the transport has always given for each cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tw::sync_client {

// The transport's text when the server's certificate is not trusted here: the one text of every
// HTTPS client of the program (the cloud's and the update feed's).
inline constexpr std::string_view kUntrustedCertificateText =
    "the server's certificate is not trusted on this computer (name the file of the CA that signs it in "
    "SSL_CERT_FILE)";

// The two ends of the text of an HTTPS module that could not be loaded, around the reason.
inline constexpr std::string_view kHttpsModuleRefusedStart = "the HTTPS module could not be loaded (";
inline constexpr std::string_view kHttpsModuleRefusedEnd = "); twk is damaged: reinstall it";

struct TransferFailure {
  // Network: no connection, a lost answer, or any other failure that waiting may mend.
  // TimedOut: the request ran out of its time. Untrusted: the server's certificate is not
  // trusted here. ModuleMissing: the program's own HTTPS module could not be loaded, so nothing
  // was sent; only reinstalling mends it.
  enum class Cause : uint8_t { Network, TimedOut, Untrusted, ModuleMissing };
  Cause cause = Cause::Network;
  std::string text;
  std::string module_fault;  // ModuleMissing only: why the module could not be loaded

  static TransferFailure network(std::string text) { return {Cause::Network, std::move(text), {}}; }
  static TransferFailure timed_out() { return {Cause::TimedOut, "timeout", {}}; }
  static TransferFailure untrusted() { return {Cause::Untrusted, std::string(kUntrustedCertificateText), {}}; }
  // "the HTTPS module could not be loaded ({why}); twk is damaged: reinstall it".
  static TransferFailure module_missing(std::string why) {
    std::string text;
    text.reserve(kHttpsModuleRefusedStart.size() + why.size() + kHttpsModuleRefusedEnd.size());
    text.append(kHttpsModuleRefusedStart).append(why).append(kHttpsModuleRefusedEnd);
    return {Cause::ModuleMissing, std::move(text), std::move(why)};
  }
  bool operator==(const TransferFailure&) const = default;
};

}  // namespace tw::sync_client
