#include "core/json/lex.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/platform/utf8.h"

namespace tw::json {
namespace {

// The number of bytes of a valid UTF-8 sequence starting at p (0 when it is not valid).
size_t utf8_sequence_width(const unsigned char* p, const unsigned char* end) {
  return platform::check_utf8_sequence(p, static_cast<size_t>(end - p)).width;
}

// What a byte is inside a string, for the plain run: everything but these four goes on.
enum class StringByte : uint8_t { Plain, Quote, Backslash, Control, NonAscii };

constexpr std::array<StringByte, 256> kStringByteKind = [] {
  std::array<StringByte, 256> kinds{};
  for (size_t c = 0; c < 0x20; ++c) kinds[c] = StringByte::Control;
  for (size_t c = 0x80; c < 0x100; ++c) kinds[c] = StringByte::NonAscii;
  kinds['"'] = StringByte::Quote;
  kinds['\\'] = StringByte::Backslash;
  return kinds;
}();

// The bytes before a string's next quote are tested all together, with no early exit, so that
// the compiler checks them side by side; the quote is looked for within a window of this many
// bytes. Longer plain runs (base64 texts, notes) are passed over a block at a time by the same
// kind of test, a long block summing its counts before it looks at them once.
constexpr size_t kShortRun = 8;
constexpr size_t kQuoteWindow = 64;
constexpr size_t kPlainBlock = 16;
constexpr size_t kLongPlainBlock = 128;

template <size_t kBlock>
bool block_ends_plain_run(const unsigned char* p);

// Whether any of the `n` bytes at p ends a plain run: whole blocks by the block test, all of
// them looked at. A range of at least a block ends with one more block laid over the last bytes,
// inside the range, so no byte is left to a look of its own; a shorter range goes by the table.
bool range_ends_plain_run(const unsigned char* p, size_t n) {
  if (n < kPlainBlock) {
    bool ends = false;
    for (size_t j = 0; j < n; ++j) ends |= kStringByteKind[p[j]] != StringByte::Plain;
    return ends;
  }
  for (size_t j = 0; j + kPlainBlock <= n; j += kPlainBlock) {
    if (block_ends_plain_run<kPlainBlock>(p + j)) return true;
  }
  return n % kPlainBlock != 0 && block_ends_plain_run<kPlainBlock>(p + n - kPlainBlock);
}

template <size_t kBlock>
bool block_ends_plain_run(const unsigned char* p) {
  static_assert(kBlock < 256, "the count of a block must fit its byte");
  unsigned char ends = 0;
  for (size_t j = 0; j < kBlock; ++j) {
    const unsigned char c = p[j];
    ends = static_cast<unsigned char>(ends + ((c < 0x20) | (c == '"') | (c == '\\') | (c >= 0x80)));
  }
  return ends != 0;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<LexFault> lex_hex4(std::string_view s, size_t& i, uint32_t& cp) {
  if (s.size() - i < 4) {
    i = s.size();
    return LexFault{"EOF while parsing a string", i};
  }
  cp = 0;
  bool ok = true;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hex_digit_value(s[i + k]);
    if (d < 0) ok = false;
    cp = (cp << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  i += 4;
  if (!ok) return LexFault{"invalid escape", i};
  return std::nullopt;
}

}  // namespace

size_t plain_string_run(std::string_view s, size_t i) {
  const auto* us = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  // Member names and other very short strings end within their first few bytes: one test over
  // those bytes tells whether one of them ends the run, and only then is each looked up in the
  // table. Past those, the C library's search finds the next quote within a short window (ids
  // and clocks end there), and one test over the bytes before it tells whether they are all
  // plain; only when one is not are they looked at one by one. The window bounds what a string
  // with many such bytes (text in another script) pays for each search. A longer run goes on a
  // block at a time while none of its bytes ends the run, then one table look per byte.
  if (size - i < kShortRun || block_ends_plain_run<kShortRun>(us + i)) {
    const size_t short_end = size - i < kShortRun ? size : i + kShortRun;
    while (i < short_end && kStringByteKind[us[i]] == StringByte::Plain) ++i;
    if (i < short_end) return i;
  } else {
    i += kShortRun;
  }
  const size_t window = size - i < kQuoteWindow ? size - i : kQuoteWindow;
  if (const void* quote = window == 0 ? nullptr : std::memchr(us + i, '"', window)) {
    const size_t end = static_cast<size_t>(static_cast<const unsigned char*>(quote) - us);
    if (!range_ends_plain_run(us + i, end - i)) return end;
    // The quote at `end` ends the run at the latest.
    while (kStringByteKind[us[i]] == StringByte::Plain) ++i;
    return i;
  }
  if (range_ends_plain_run(us + i, window)) {
    // A byte inside the window ends the run, before the window's end.
    while (kStringByteKind[us[i]] == StringByte::Plain) ++i;
    return i;
  }
  i += window;
  while (i + kLongPlainBlock <= size && !block_ends_plain_run<kLongPlainBlock>(us + i)) i += kLongPlainBlock;
  while (i + kPlainBlock <= size && !block_ends_plain_run<kPlainBlock>(us + i)) i += kPlainBlock;
  while (i < size && kStringByteKind[us[i]] == StringByte::Plain) ++i;
  return i;
}

// Faults are placed "at" the offset after what was consumed, or one past it ("peek").
std::optional<LexFault> lex_number(std::string_view s, size_t& i, Node& node) {
  auto at = [&](std::string_view msg) { return LexFault{msg, i}; };
  auto peek = [&](std::string_view msg) { return LexFault{msg, i + 1}; };
  const size_t start = i;
  const bool negative = s[i] == '-';
  if (negative) ++i;
  if (i >= s.size()) return at("EOF while parsing a value");
  // The common number, an integer of up to 18 digits with neither a fraction nor an exponent, is
  // done in the one pass that scans it, with or without its sign.
  if (uint64_t sum = 0; lex_short_unsigned(s, i, sum)) {
    node.end = static_cast<uint32_t>(i);
    if (!negative) {
      node.kind = NodeKind::UInt;
      node.u = sum;
    } else if (sum == 0) {  // "-0" is a double
      node.kind = NodeKind::Float;
      node.d = -0.0;
    } else {
      node.kind = NodeKind::Int;
      node.i = -static_cast<int64_t>(sum);
    }
    return std::nullopt;
  }
  const char first = s[i++];
  if (first == '0') {
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') return peek("invalid number");
  } else if (first < '1' || first > '9') {
    return at("invalid number");
  }
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool is_float = false;
  if (i < s.size() && s[i] == '.') {
    is_float = true;
    ++i;
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return i < s.size() ? peek("invalid number") : peek("EOF while parsing a value");
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    is_float = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size()) return at("EOF while parsing a value");
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      return at("invalid number");
    }
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  const char* b = s.data() + start;
  const char* e = s.data() + i;
  node.kind = NodeKind::UInt;
  node.end = static_cast<uint32_t>(i);
  if (!is_float) {
    // An integer of 19 digits or more: the library's reading tells whether it fits.
    if (!negative) {
      uint64_t u = 0;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc()) {
        node.u = u;
        return std::nullopt;
      }
    } else {
      int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc()) {
        if (v == 0) {  // "-0" is a double
          node.kind = NodeKind::Float;
          node.d = -0.0;
        } else {
          node.kind = NodeKind::Int;
          node.i = v;
        }
        return std::nullopt;
      }
    }
  }
  // A fraction, an exponent, or an integer outside both 64-bit ranges: a double.
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is refused.
    const std::string_view digits(b, static_cast<size_t>(e - b));
    auto epos = digits.find_first_of("eE");
    bool tiny = epos != std::string_view::npos && epos + 1 < digits.size() && digits[epos + 1] == '-';
    if (!tiny) return at("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  node.kind = NodeKind::Float;
  node.d = d;
  return std::nullopt;
}

std::optional<LexFault> lex_string(std::string_view s, size_t& i, std::string& buf, bool surrogate_end_message,
                                   uint32_t& off, uint32_t& len, bool& owned) {
  auto at = [&](std::string_view msg) { return LexFault{msg, i}; };
  const size_t begin = i;
  const size_t size = s.size();
  const auto* us = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = us + size;
  // The plain runs are walked with a local offset; `i` is set once they end.
  size_t k = i;
  while (true) {
    k = plain_string_run(s, k);
    if (k >= size) {
      i = size;
      return at("EOF while parsing a string");
    }
    switch (kStringByteKind[us[k]]) {
      case StringByte::Quote:
        off = static_cast<uint32_t>(begin);
        len = static_cast<uint32_t>(k - begin);
        owned = false;
        i = k + 1;
        return std::nullopt;
      case StringByte::Control:
        i = k + 1;
        return at("control character (\\u0000-\\u001F) found while parsing a string");
      case StringByte::NonAscii: {
        const size_t w = utf8_sequence_width(us + k, end);
        if (w == 0) {
          i = k + 1;
          return at("invalid unicode code point");
        }
        k += w;
        continue;
      }
      case StringByte::Plain:
      case StringByte::Backslash: break;
    }
    break;  // a backslash: the string has escapes
  }
  i = k;
  // Escapes: decode from the start of the string.
  const size_t out_start = buf.size();
  buf.append(s.data() + begin, i - begin);
  while (true) {
    if (i >= s.size()) return at("EOF while parsing a string");
    unsigned char c = us[i];
    if (c == '"') {
      ++i;
      break;
    }
    if (c < 0x20) {
      ++i;
      return at("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      if (c < 0x80) {
        buf.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      size_t w = utf8_sequence_width(us + i, end);
      if (w == 0) {
        ++i;
        return at("invalid unicode code point");
      }
      buf.append(s.data() + i, w);
      i += w;
      continue;
    }
    ++i;
    if (i >= s.size()) return at("EOF while parsing a string");
    char e = s[i++];
    switch (e) {
      case '"': buf.push_back('"'); break;
      case '\\': buf.push_back('\\'); break;
      case '/': buf.push_back('/'); break;
      case 'b': buf.push_back('\b'); break;
      case 'f': buf.push_back('\f'); break;
      case 'n': buf.push_back('\n'); break;
      case 'r': buf.push_back('\r'); break;
      case 't': buf.push_back('\t'); break;
      case 'u': {
        uint32_t cp = 0;
        if (auto f = lex_hex4(s, i, cp)) return f;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed by an escaped trailing one.
          for (char expect : {'\\', 'u'}) {
            if (i >= s.size()) return at("EOF while parsing a string");
            if (s[i++] != expect) {
              return at(surrogate_end_message ? "unexpected end of hex escape" : "lone leading surrogate in hex escape");
            }
          }
          uint32_t low = 0;
          if (auto f = lex_hex4(s, i, low)) return f;
          if (low < 0xDC00 || low > 0xDFFF) return at("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return at("lone leading surrogate in hex escape");
        }
        platform::append_utf8(buf, cp);
        break;
      }
      default: return at("invalid escape");
    }
  }
  off = static_cast<uint32_t>(out_start);
  len = static_cast<uint32_t>(buf.size() - out_start);
  owned = true;
  return std::nullopt;
}

}  // namespace tw::json
