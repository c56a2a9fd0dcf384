/*
 * Decides from environment variables whether a request goes direct or through a proxy, and splits
 * the proxy's address into its parts. A variable is picked by scheme, the host is checked against
 * the list of exceptions, and only then is the proxy text parsed, so a listed host goes direct
 * even when the proxy named could not be used. Nothing is kept between calls: the environment is
 * read through the lookup passed in.
 */
#include "core/sync-client/https_module/proxy_choice.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstring>

namespace tw::sync_client {
namespace {

std::string proxy_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view proxy_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A variable set to an empty text counts as set and ends the search, so an empty "https_proxy"
// means direct even when "all_proxy" names a proxy.
const char* proxy_first_set(const EnvironmentLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = env(name);
    if (value != nullptr) return value;
  }
  return nullptr;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "50%" stays "50%", while "%40"
    // gives 4 * 16 + 0 = 64, an "@".
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      const auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10; };
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// An address in network order: 4 bytes for IPv4, 16 for IPv6; none for a name.
struct ProxyAddress {
  std::array<unsigned char, 16> bytes{};
  int size = 0;
};

ProxyAddress address_of(std::string_view text) {
  ProxyAddress out;
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) {
    out.size = 4;
  } else if (::inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) {
    out.size = 16;
  }
  return out;
}

bool same_prefix(const ProxyAddress& a, const ProxyAddress& b, int bits) {
  if (a.size != b.size || bits < 0 || bits > a.size * 8) return false;
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), size_t(whole)) != 0) return false;
  const int rest = bits % 8;
  // This must come before the masked compare: a 128-bit prefix has 16 whole bytes, and there is no
  // byte at index 16 to read.
  if (rest == 0) return true;
  const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a.bytes[size_t(whole)] & mask) == (b.bytes[size_t(whole)] & mask);
}

// One "no_proxy" entry without its port: "[::1]:443" -> "::1", "example.com:80" -> "example.com";
// an IPv6 address without brackets keeps its colons.
std::string_view entry_host(std::string_view entry) {
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    return close == std::string_view::npos ? entry.substr(1) : entry.substr(1, close - 1);
  }
  const size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
    return entry.substr(0, colon);
  return entry;
}

bool listed_in_no_proxy(std::string_view list, std::string_view host) {
  const std::string name = proxy_lower(host);
  const ProxyAddress address = address_of(name);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = proxy_trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Stays -1 when the entry has no prefix length, which later means that the full address must
    // match.
    int bits = -1;
    if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
      bits = 0;
      for (char c : entry.substr(slash + 1)) {
        // The limit is tested before each multiplication, so a long run of digits cannot overflow;
        // same_prefix refuses a length too long for the address family.
        if (!std::isdigit(static_cast<unsigned char>(c)) || bits > 128) {
          bits = -2;
          break;
        }
        bits = bits * 10 + (c - '0');
      }
      if (bits < 0) continue;
      entry = entry.substr(0, slash);
    }
    std::string listed = proxy_lower(entry_host(entry));
    // Addresses are compared as bytes, not as text, so "::1" also matches "0:0:0:0:0:0:0:1".
    if (address.size != 0) {
      const ProxyAddress other = address_of(listed);
      if (other.size == address.size && same_prefix(address, other, bits < 0 ? address.size * 8 : bits)) return true;
      continue;
    }
    if (bits >= 0) continue;  // a prefix length belongs to an address, never to a name
    // "*.example.com" loses its star here and its dot on the next line, so it lists example.com
    // itself too.
    if (listed.starts_with("*.")) listed.erase(0, 1);
    if (listed.starts_with('.')) listed.erase(0, 1);
    if (listed.empty()) continue;
    if (name == listed) return true;
    // The dot before the ending keeps the match to whole labels: "example.com" covers
    // "api.example.com" but not "notexample.com".
    if (name.size() > listed.size() && name.ends_with(listed) && name[name.size() - listed.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::optional<ProxyChoice> proxy_for(std::string_view scheme, std::string_view host, const EnvironmentLookup& env) {
  const char* named = scheme == "https" ? proxy_first_set(env, {"https_proxy", "HTTPS_PROXY"})
                                        : proxy_first_set(env, {"http_proxy"});
  if (named == nullptr) named = proxy_first_set(env, {"all_proxy", "ALL_PROXY"});
  if (named == nullptr) return std::nullopt;
  std::string_view text = proxy_trim(named);
  if (text.empty()) return std::nullopt;
  if (const char* list = proxy_first_set(env, {"no_proxy", "NO_PROXY"}); list != nullptr && listed_in_no_proxy(list, host))
    return std::nullopt;

  ProxyChoice choice;
  if (const size_t sep = text.find("://"); sep != std::string_view::npos) {
    if (proxy_lower(text.substr(0, sep)) != "http") choice.unusable = true;
    text.remove_prefix(sep + 3);
  }
  // Cutting the path off first keeps an "@" or ":" in it from being read as part of the login or
  // port.
  text = text.substr(0, text.find_first_of("/?#"));
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at);
    // The first colon splits the login, and decoding comes after the split, so "user:p%3Aq" gives
    // the password "p:q".
    const size_t colon = userinfo.find(':');
    choice.user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) choice.password = percent_decoded(userinfo.substr(colon + 1));
    text.remove_prefix(at + 1);
  }
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      choice.unusable = true;
      return choice;
    }
    choice.host = std::string(text.substr(1, close - 1));
    std::string_view after = text.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
  } else {
    const size_t colon = text.rfind(':');
    choice.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  // An absent or empty port leaves the default in place; zero, a non-digit or a value above 65535
  // makes the choice unusable.
  if (!port.empty()) {
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
        value = -1;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 65535) choice.unusable = true;
    else choice.port = value;
  }
  if (choice.host.empty()) choice.unusable = true;
  return choice;
}

}  // namespace tw::sync_client
