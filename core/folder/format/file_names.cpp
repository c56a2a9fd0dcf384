/*
 * Builds legal file stems from titles and reads meaning back out of existing stems. safe_file_name
 * sends a title through name_chars_of, trims and cuts the scalar values, and encodes them as UTF-8
 * only at the end, so a cut cannot split an encoded character. name_candidates adds tails from
 * id_hex_tail to such a name; name_matches compares against those same stems, and strip_id_suffix
 * rebuilds the tails to take one off. conflict_copy_of works apart from these, trying one naming
 * pattern after another until the first match. The functions share no state.
 */
#include "core/folder/format/file_names.h"

#include <utf8proc.h>

#include <vector>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tools/lists/text_lists.h"

namespace tw::folder {
namespace {

bool is_name_forbidden_char(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<':
    case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return false;
  }
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

// The title as scalar values with the characters no file system takes replaced, and white
// space runs made one space with none at either end. A byte that is not valid UTF-8 becomes
// U+FFFD, so the name is always valid text.
std::vector<char32_t> name_chars_of(std::string_view title) {
  std::vector<char32_t> out;
  out.reserve(title.size());
  bool pending_space = false;
  while (!title.empty()) {
    // decode_utf8 has to shorten the view itself when it succeeds, as nothing else here moves past
    // a valid character; after a failure one byte is dropped by hand, which keeps the loop finite.
    std::optional<char32_t> decoded = schema::decode_utf8(title);
    char32_t c = U'\uFFFD';
    if (decoded) {
      c = *decoded;
    } else {
      title.remove_prefix(1);
    }
    if (is_name_forbidden_char(c)) c = U'-';
    if (c < 0x20 || schema::is_unicode_white_space(c)) {
      // A space is only noted here and written when a further character arrives, so a run at the
      // end leaves none. At the start `out` is still empty and nothing is noted.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

size_t utf8_width(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// How many of `chars` fit the name limits, cut where a person sees a character end (an
// extended grapheme cluster boundary), so a letter keeps its combining marks and an emoji
// sequence stays whole. When even the first cluster is too long, the cut falls between
// scalar values instead.
size_t name_cut(const std::vector<char32_t>& chars) {
  size_t bytes = 0;
  size_t last_boundary = 0;
  size_t fit = 0;
  utf8proc_int32_t state = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    // `state` carries over from pair to pair, so the neighbours must be fed in order. The boundary
    // is noted before the limits are checked: when character i does not fit but starts a new
    // cluster, everything before it is kept. With 3-byte characters, 66 take 198 bytes, the 67th
    // would make 201, and the cut is 66.
    if (i > 0 && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(chars[i - 1]),
                                                   static_cast<utf8proc_int32_t>(chars[i]), &state)) {
      last_boundary = i;
    }
    bytes += utf8_width(chars[i]);
    if (i + 1 > kMaxNameChars || bytes > kMaxNameBytes) {
      return last_boundary > 0 ? last_boundary : fit;
    }
    fit = i + 1;
  }
  return chars.size();
}

// Only the part before the first dot counts, in any letter case: "nul.tar.gz" is judged as "NUL".
// A port name needs exactly one digit, so "COM10" and "LPT" are ordinary names.
bool is_device_name(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  for (char& c : head) c = ascii_upper_char(c);
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && is_ascii_digit(head[3]);
}

// Dashes do not count towards the length, and a lower-case letter or a space rules the tail out,
// so ordinary hyphenated words do not pass for a machine name.
bool is_onedrive_machine_tail(std::string_view rest) {
  std::string letters;
  for (char c : rest) {
    if (c != '-') letters.push_back(c);
  }
  if (letters.size() <= 3) return false;
  for (char c : letters) {
    if (!is_ascii_digit(c) && !(c >= 'A' && c <= 'Z')) return false;
  }
  return rest.starts_with("DESKTOP") || rest.starts_with("LAPTOP") || rest.find("PC") != std::string_view::npos;
}

}  // namespace

std::string safe_file_name(std::string_view title) {
  std::vector<char32_t> chars = name_chars_of(title);
  while (!chars.empty() && (chars.back() == U' ' || chars.back() == U'.')) chars.pop_back();
  size_t lead = 0;
  while (lead < chars.size() && chars[lead] == U'.') ++lead;
  chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(lead));
  size_t keep = name_cut(chars);
  // A cut can bring a dot to the end that stood inside the title before, so dots are trimmed a
  // second time.
  if (keep < chars.size()) {
    chars.resize(keep);
    while (!chars.empty() && chars.back() == U'.') chars.pop_back();
  }
  std::string name;
  name.reserve(chars.size());
  for (char32_t c : chars) platform::append_utf8(name, c);
  if (name.empty()) name = "Untitled";
  if (is_device_name(name)) name += '_';
  return name;
}

std::string id_hex_tail(std::string_view id, size_t n) {
  std::string digits;
  for (char c : id) {
    if (is_ascii_hex(c)) digits.push_back(ascii_lower_char(c));
  }
  return digits.size() <= n ? digits : digits.substr(digits.size() - n);
}

std::array<std::string, 6> name_candidates(std::string_view safe_name, std::string_view id) {
  std::array<std::string, 6> out;
  out[0] = std::string(safe_name);
  constexpr std::array<size_t, 5> kTailLengths = {4, 6, 8, 12, 32};
  // Slot i + 1 takes tail i, so the array holds one more than the number of lengths, and
  // strip_id_suffix lists the same lengths on its own; all of these have to change together. An id
  // with few digits repeats a stem: "AB-CD" gives "abcd" at every length.
  for (size_t i = 0; i < kTailLengths.size(); ++i) {
    std::string& candidate = out[i + 1];
    candidate = safe_name;
    candidate += ' ';
    candidate += id_hex_tail(id, kTailLengths[i]);
  }
  return out;
}

bool name_matches(std::string_view existing_stem, std::string_view safe_name, std::string_view id) {
  for (const std::string& candidate : name_candidates(safe_name, id)) {
    if (tools::equals_ascii_nocase(existing_stem, candidate)) return true;
  }
  return false;
}

std::string strip_id_suffix(std::string_view stem, std::optional<std::string_view> id) {
  if (!id) return std::string(stem);
  for (size_t n : {32, 12, 8, 6, 4}) {
    std::string suffix(1, ' ');
    suffix += id_hex_tail(*id, n);
    // The strict size test spares a stem that is nothing but the suffix and keeps the subtraction
    // from wrapping below zero. As the suffix starts with its space, a 4-digit tail does not match
    // the end of a 12-digit one.
    if (suffix.size() < stem.size() &&
        tools::equals_ascii_nocase(stem.substr(stem.size() - suffix.size()), suffix)) {
      return std::string(stem.substr(0, stem.size() - suffix.size()));
    }
  }
  return std::string(stem);
}

std::string_view cloud_drive_name(CloudDrive drive) {
  switch (drive) {
    case CloudDrive::syncthing: return "Syncthing";
    case CloudDrive::dropbox: return "Dropbox";
    case CloudDrive::google_drive: return "Google Drive";
    case CloudDrive::icloud: return "iCloud";
    case CloudDrive::onedrive: return "OneDrive";
  }
  return "";
}

std::optional<ConflictCopy> conflict_copy_of(std::string_view stem) {
  // Lower-casing only ASCII keeps byte positions the same in both texts; every mark looked
  // for is ASCII.
  const std::string lower = ascii_lower(stem);
  if (size_t at = lower.find(".sync-conflict-"); at != std::string::npos) {
    return ConflictCopy{CloudDrive::syncthing, std::string(stem.substr(0, at))};
  }
  if (size_t at = lower.find(" ("); at != std::string::npos) {
    std::string_view from_there = std::string_view(lower).substr(at);
    if (from_there.find("conflicted copy") != std::string_view::npos) {
      return ConflictCopy{CloudDrive::dropbox, std::string(stem.substr(0, at))};
    }
    std::string_view inner = from_there;
    while (inner.starts_with(" (")) inner.remove_prefix(2);
    while (inner.ends_with(")")) inner.remove_suffix(1);
    // Starting from false for an empty `inner` keeps "Report ()" out. The closing bracket is
    // tested again on the stem because the stripping above would also leave "12" from an unclosed
    // "Report (12".
    bool all_digits = !inner.empty();
    for (char c : inner) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits && stem.ends_with(")")) {
      return ConflictCopy{CloudDrive::google_drive, std::string(stem.substr(0, at))};
    }
  }
  // Dashes are tried from the left, so the longest tail that reads as a machine name is removed
  // whole. In "Q3-report-MYPC1" the tail "report-MYPC1" fails on its small letters, then "MYPC1"
  // passes and "Q3-report" is left. The original stem is searched, not `lower`, because the
  // capitals decide.
  for (size_t at = stem.find('-'); at != std::string_view::npos; at = stem.find('-', at + 1)) {
    if (is_onedrive_machine_tail(stem.substr(at + 1))) {
      return ConflictCopy{CloudDrive::onedrive, std::string(stem.substr(0, at))};
    }
  }
  if (size_t space = stem.rfind(' '); space != std::string_view::npos) {
    std::string_view tail = stem.substr(space + 1);
    // The length is tested first, so a stem ending in a space, with an empty tail, never reaches
    // tail[0]. Numbers of three digits or more are taken as part of the title.
    bool digits = (tail.size() == 1 || tail.size() == 2) && is_ascii_digit(tail[0]) &&
                  is_ascii_digit(tail.back());
    if (digits && tail != "0" && tail != "1") {
      return ConflictCopy{CloudDrive::icloud, std::string(stem.substr(0, space))};
    }
  }
  return std::nullopt;
}

}  // namespace tw::folder
