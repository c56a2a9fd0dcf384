// The front-matter writer. A text stays plain only when nothing in it could make a YAML reader
// see something else: no indicator first, no blank or ":" last, no ": " or " #", no character
// that must be escaped, no flow indicator inside lists and maps, and not a word or number that
// any common reader would take for null, true, false, a number or a timestamp: the YAML 1.2
// core schema our own reader keeps to, and the YAML 1.1 types many other readers still resolve
// ("yes", "off", "1_000", "1:20", "2024-01-02", "<<"). Everything else is double-quoted with
// every character outside YAML's printable set escaped, and the characters YAML 1.1 takes for
// line breaks (U+2028, U+2029) too, so every reader reads the same text. Inside lists and maps a
// "?" anywhere is quoted too: the YAML library we read with takes it for a key indicator there.
//
// Only a pair marked as a date keeps a timestamp plain: it is a date, and a reader that knows
// timestamps reads the same moment from it.
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/folder/format/front_matter.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/json/write.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

// A key YAML reads without a "? " in front is at most this many bytes as written.
constexpr size_t kMaxImplicitKeyBytes = 1024;

enum : uint8_t {
  kControlByte = 1,    // U+0000 to U+001F and U+007F
  kFlowByte = 2,       // , [ ] { } and ?, which the reader takes for a key inside a list or map
  kIndicatorByte = 4,  // may not begin a plain text
};

constexpr std::array<uint8_t, 128> kYamlByteClasses = [] {
  std::array<uint8_t, 128> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kControlByte;
  classes[0x7F] = kControlByte;
  for (char c : std::string_view(",[]{}?")) classes[static_cast<unsigned char>(c)] |= kFlowByte;
  for (char c : std::string_view("-?:,[]{}#&*!|>'\"%@`")) classes[static_cast<unsigned char>(c)] |= kIndicatorByte;
  return classes;
}();

// C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
bool is_c1_control(const unsigned char* p, size_t width) { return width == 2 && p[0] == 0xC2 && p[1] < 0xA0; }

// U+FFFE and U+FFFF, which YAML allows nowhere.
bool is_non_character(const unsigned char* p, size_t width) {
  return width == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE;
}

// U+2028 and U+2029, which YAML 1.1 readers take for line breaks, even between quotes.
bool is_yaml11_line_break(const unsigned char* p, size_t width) {
  return width == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}

// U+FEFF, which a plain text may not hold (a reader may take it for a byte order mark).
bool is_byte_order_mark(const unsigned char* p, size_t width) {
  return width == 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool yaml_text_starts_blank(std::string_view text) {
  std::string_view rest = text;
  const auto c = schema::decode_utf8(rest);
  return c && schema::is_unicode_white_space(*c);
}

bool yaml_text_ends_blank(std::string_view text) {
  size_t start = text.size() - 1;
  // Back over continuation bytes to the start of the last character.
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::string_view last = text.substr(start);
  const auto c = schema::decode_utf8(last);
  return c && last.empty() && schema::is_unicode_white_space(*c);
}

// `date` keeps a timestamp plain (see the top of this file).
bool stays_plain(std::string_view text, bool in_flow, bool date) {
  if (text.empty()) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (b[0] < 0x80) {
    if (b[0] == ' ' || (kYamlByteClasses[b[0]] & (kIndicatorByte | kControlByte)) != 0) return false;
  } else if (yaml_text_starts_blank(text)) {
    return false;
  }
  if (b[n - 1] < 0x80) {
    if (b[n - 1] == ' ' || b[n - 1] == ':') return false;
  } else if (yaml_text_ends_blank(text)) {
    return false;
  }
  const uint8_t refused = in_flow ? (kControlByte | kFlowByte) : kControlByte;
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      if ((kYamlByteClasses[c] & refused) != 0) return false;
      if (c == ':' && i + 1 < n && b[i + 1] == ' ') return false;
      if (c == '#' && i > 0 && b[i - 1] == ' ') return false;
      ++i;
      continue;
    }
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(b + i, n - i);
    if (seq.width == 0 || is_c1_control(b + i, seq.width) || is_non_character(b + i, seq.width) ||
        is_byte_order_mark(b + i, seq.width) || is_yaml11_line_break(b + i, seq.width)) {
      return false;
    }
    i += seq.width;
  }
  return plain_scalar_kind(text) == PlainScalarKind::String && !typed_by_other_readers(text) &&
         (date || !is_yaml11_timestamp(text));
}

void append_u_escape(std::string& out, uint32_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(buf, 6);
}

// The text between double quotes: a quote, a backslash and the C0 controls escaped as JSON
// escapes them, DEL, the C1 controls, U+2028, U+2029, U+FFFE and U+FFFF as \u escapes, and each
// malformed UTF-8 sequence as U+FFFD (a YAML file holds Unicode text only).
void append_yaml_quoted(std::string& out, std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      if (json::kEscapeLetters[c] == 0 && c != 0x7F) {
        ++i;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (c == 0x7F) {
        append_u_escape(out, c);
      } else {
        char escaped[json::kMaxEscapeText];
        out.append(escaped, json::write_escape(escaped, c));
      }
      run = ++i;
      continue;
    }
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(b + i, n - i);
    if (seq.width != 0 && !is_c1_control(b + i, seq.width) && !is_non_character(b + i, seq.width) &&
        !is_yaml11_line_break(b + i, seq.width)) {
      i += seq.width;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (seq.width == 0) {
      out += "\xEF\xBF\xBD";
      i += seq.bad_length;
    } else if (seq.width == 2) {
      append_u_escape(out, b[i + 1]);  // C2 80..9F is U+0080..U+009F
      i += 2;
    } else if (b[i] == 0xE2) {
      append_u_escape(out, b[i + 2] == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
    } else {
      append_u_escape(out, b[i + 2] == 0xBE ? 0xFFFE : 0xFFFF);
      i += 3;
    }
    run = i;
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

void append_yaml_scalar(std::string& out, std::string_view text, bool in_flow, bool date = false) {
  if (stays_plain(text, in_flow, date)) {
    out += text;
  } else {
    append_yaml_quoted(out, text);
  }
}

void append_yaml_number(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(x)).ptr);
    return;
  }
  out += json::float_for_message(x);
}

void append_yaml_value(std::string& out, const json::Value& value, bool nested);

// A map's key, always quoted; one too long for YAML to read as a key gets the explicit "? ".
void append_map_key(std::string& out, std::string_view key) {
  const size_t at = out.size();
  append_yaml_quoted(out, key);
  if (out.size() - at > kMaxImplicitKeyBytes) out.insert(at, "? ");
}

// A value inside a map: every text quoted, at any depth.
void append_flow_value(std::string& out, const json::Value& value) {
  if (value.is_string()) {
    append_yaml_quoted(out, value.as_string());
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const json::Value& item : value.as_array()) {
      if (!first) out += ", ";
      first = false;
      append_flow_value(out, item);
    }
    out += ']';
  } else {
    append_yaml_value(out, value, true);
  }
}

void append_yaml_value(std::string& out, const json::Value& value, bool nested) {
  switch (value.kind()) {
    case json::Value::Kind::Null:
      if (nested) out += "null";
      return;
    case json::Value::Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float:
      append_yaml_number(out, value.as_number());
      return;
    case json::Value::Kind::String:
      append_yaml_scalar(out, value.as_string(), nested);
      return;
    case json::Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const json::Value& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_yaml_value(out, item, true);
      }
      out += ']';
      return;
    }
    case json::Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        append_map_key(out, key);
        out += ": ";
        append_flow_value(out, member);
      }
      out += '}';
      return;
    }
    case json::Value::Kind::Raw: {
      json::Value expanded = value;
      json::expand_raw(expanded);
      append_yaml_value(out, expanded, nested);
      return;
    }
  }
}

// A pair's key at the start of its line, where "... " would end the document; gives whether it
// was too long for an implicit key and so got the explicit "? " (its value then goes on the next
// line).
bool append_line_key(std::string& out, std::string_view key) {
  const size_t at = out.size();
  if (key.starts_with("... ")) {
    append_yaml_quoted(out, key);
  } else {
    append_yaml_scalar(out, key, true);
  }
  if (out.size() - at <= kMaxImplicitKeyBytes) return false;
  out.insert(at, "? ");
  return true;
}

}  // namespace

void append_front_matter(std::string& out, const FrontMatter& pairs) {
  for (const FrontPair& pair : pairs) {
    if (append_line_key(out, pair.key)) out += '\n';
    out += ':';
    const size_t value_at = out.size();
    out += ' ';
    if (pair.date && pair.value.is_string()) {
      append_yaml_scalar(out, pair.value.as_string(), false, true);
    } else {
      append_yaml_value(out, pair.value, false);
    }
    if (out.size() == value_at + 1) out.pop_back();
    out += '\n';
  }
}

std::string write_front_matter(const FrontMatter& pairs) {
  std::string out;
  append_front_matter(out, pairs);
  return out;
}

std::string yaml_value_text(const json::Value& value, bool nested) {
  std::string out;
  append_yaml_value(out, value, nested);
  return out;
}

std::string yaml_scalar(std::string_view text, bool in_flow) {
  std::string out;
  append_yaml_scalar(out, text, in_flow);
  return out;
}

std::string number_text(double x) {
  std::string out;
  append_yaml_number(out, x);
  return out;
}

}  // namespace tw::folder
