#include "core/schema/permissions/settings_links.h"

#include <fmt/format.h>

#include "core/schema/fnv1a.h"
#include "core/schema/permissions/ai_permissions.h"
#include "core/schema/unicode_text.h"

namespace tw::schema {
namespace {

constexpr std::string_view kAiLinks = "tarnwick://settings/security/ai/";
constexpr size_t kMaxSlug = 40;

bool is_ascii_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

// The name lower-cased, each character that is not an ASCII letter or digit as "-", runs of
// "-" as one, none at either end. Lower-casing matters here only where it lands on ASCII:
// A-Z, KELVIN SIGN (to "k") and CAPITAL I WITH DOT ABOVE (to "i" and a combining dot, which
// then becomes a separator); every other character stays outside ASCII when lower-cased.
std::string program_slug(std::string_view name) {
  std::string slug;
  bool pending_dash = false;
  auto put = [&](char c) {
    if (pending_dash && !slug.empty()) slug += '-';
    pending_dash = false;
    slug += c;
  };
  while (!name.empty()) {
    auto c = decode_utf8(name);
    if (!c) {
      name.remove_prefix(1);  // a byte that does not decode counts as one character
      pending_dash = true;
      continue;
    }
    if (is_ascii_alnum(*c)) {
      put(*c >= U'A' && *c <= U'Z' ? static_cast<char>(*c - U'A' + U'a') : static_cast<char>(*c));
    } else if (*c == 0x212A) {
      put('k');
    } else if (*c == 0x0130) {
      put('i');
      pending_dash = true;
    } else {
      pending_dash = true;
    }
  }
  if (slug.size() > kMaxSlug) slug.resize(kMaxSlug);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

}  // namespace

std::string connected_setting_suffix(std::string_view ai_key) {
  if (ai_key.starts_with("paired:")) return "paired-" + std::string(ai_key.substr(7));
  if (ai_key.starts_with("mcp:")) {
    const std::string_view program = ai_key.substr(4);
    const std::string slug = program_slug(program);
    const uint32_t hash = fnv1a_32(program);
    return slug.empty() ? fmt::format("mcp-{:08x}", hash) : fmt::format("mcp-{}-{:08x}", slug, hash);
  }
  return std::string(ai_key);
}

std::string tool_settings_link(std::string_view tool) { return fmt::format("{}{}", kAiLinks, tool); }

std::string group_settings_link(std::string_view group) { return fmt::format("{}group/{}", kAiLinks, group); }

std::string connected_settings_link(std::string_view ai_key) {
  return fmt::format("{}connected/{}", kAiLinks, percent_encode(ai_key));
}

std::string shared_connected_settings_link(std::string_view ai_key) {
  return connected_settings_link(permission_record_key(ai_key));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace tw::schema
