/*
 * Finds ids by testing characters, without parsing Markdown or JSON. uuid_at judges one position;
 * any_uuid in the header walks the text with it, and find_uuids and any_text_holds_uuid differ in
 * the callback they hand to that walk. The link functions rest on ids_after_prefix instead, which
 * takes an id of any length behind a fixed prefix.
 */
#include "core/tarnwick-core/storage/text_links.h"

namespace tw::core {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

}  // namespace

bool uuid_at(std::string_view text, size_t pos) {
  // Has to come first: the loop below reads 36 characters from pos without further bounds checks.
  if (pos + 36 > text.size()) return false;
  if (pos > 0 && (text[pos - 1] == '-' || is_hex(text[pos - 1]))) return false;
  if (pos + 36 < text.size() && (text[pos + 36] == '-' || is_hex(text[pos + 36]))) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = text[pos + i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!is_hex(c)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> find_uuids(std::string_view text) {
  std::vector<std::string_view> out;
  any_uuid(text, [&](std::string_view id) {
    out.push_back(id);
    // False keeps any_uuid going, so every run is collected.
    return false;
  });
  return out;
}

std::vector<std::string> ids_after_prefix(std::string_view text, std::string_view prefix) {
  std::vector<std::string> out;
  // An empty prefix is found at every position, and at a character outside the id set pos would
  // never move on, so the loop would not end.
  if (prefix.empty()) return out;
  size_t pos = 0;
  while ((pos = text.find(prefix, pos)) != std::string_view::npos) {
    size_t end = pos + prefix.size();
    while (end < text.size() && is_id_char(text[end])) ++end;
    const size_t start = pos + prefix.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    // Goes on behind the id just read, so a prefix inside that id is not looked at again.
    pos = end;
  }
  return out;
}

std::vector<std::string> attachment_links_in_markdown(std::string_view markdown) {
  std::vector<std::string> out = ids_after_prefix(markdown, "twk://attachment/");
  for (auto& id : ids_after_prefix(markdown, "tarnwick-attachment:")) out.push_back(std::move(id));
  return out;
}

bool any_markdown_links_attachment(std::span<const std::string> texts, std::string_view attachment_id) {
  for (const std::string& text : texts) {
    for (const std::string& id : attachment_links_in_markdown(text)) {
      if (id == attachment_id) return true;
    }
  }
  return false;
}

bool any_text_holds_uuid(std::span<const std::string> texts, std::string_view id) {
  if (id.size() != 36) return false;
  for (const std::string& text : texts) {
    if (any_uuid(text, [&](std::string_view found) { return found == id; })) return true;
  }
  return false;
}

}  // namespace tw::core
