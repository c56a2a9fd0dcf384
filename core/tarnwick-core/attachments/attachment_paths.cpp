/*
 * Works on attachment paths as plain text and keeps no state between calls. Normalizing and the
 * piece check each make one pass from left to right, cutting the path at its separators, while the
 * app-place test reads fixed offsets. The three public functions do not call each other, so a
 * caller that compares or stores a normal form and also wants it checked makes both calls.
 */
#include "core/tarnwick-core/attachments/attachment_paths.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/attachments/file_types.h"

namespace tw::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && is_digit(upper[3]);
}

bool bad_piece(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return true;
  if (piece.front() == ' ' || piece.back() == ' ' || piece.back() == '.') return true;
  for (std::string_view rest = piece; !rest.empty();) {
    const auto c = schema::decode_utf8(rest);
    // Bytes that do not decode are stepped over one at a time, so broken UTF-8 alone does not make
    // a piece bad. On success decode_utf8 itself moves rest forward.
    if (!c) {
      rest.remove_prefix(1);
      continue;
    }
    if (*c < 32 || (*c >= 127 && *c <= 159)) return true;
    if (*c < 128 && std::string_view("~*:?\"<>|").find(static_cast<char>(*c)) != std::string_view::npos) return true;
  }
  return is_reserved_device_name(piece.substr(0, piece.find('.')));
}

}  // namespace

std::string normalize_attachment_path(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view rest = slashed;
  // Runs after the backslashes are replaced, so "Attachments\" matches too.
  if (rest.starts_with("Attachments/")) rest.remove_prefix(12);
  std::string out;
  while (!rest.empty()) {
    const size_t cut = rest.find('/');
    const std::string_view piece = rest.substr(0, cut);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(piece);
    }
    // Must come before the step below: npos + 1 wraps to 0, and the loop would not advance.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

std::optional<std::string> file_path_problem(std::string_view path) {
  std::string_view rest = path;
  // Loops without an emptiness test so that "" and the end of "2026-10/" still yield an empty
  // piece, which is refused.
  while (true) {
    const size_t cut = rest.find_first_of("/\\");
    const std::string_view piece = rest.substr(0, cut);
    if (bad_piece(piece)) return fmt::format("\"{}\" cannot be part of a file path.", json::shown_in_message(piece));
    if (cut == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(cut + 1);
  }
}

bool is_app_attachment_path(std::string_view path, std::string_view attachment_id) {
  const size_t slash = path.find('/');
  // This also refuses a path with no slash, and it ensures that substr(8) below stays in range.
  if (slash != 7) return false;
  const std::string_view month = path.substr(0, 7);
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (!is_digit(month[i])) return false;
  }
  if (month[4] != '-') return false;
  const std::string_view name = path.substr(8);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.substr(0, dot) != attachment_id) return false;
  return is_attachment_extension(name.substr(dot + 1));
}

}  // namespace tw::core
