/*
 * Turns a typed twelve-word recovery phrase into 128 bits and back. Decoding lower-cases the text
 * and reduces everything else to blanks, splits it, looks each word up in the sorted list, packs
 * the 11-bit indices into bytes and compares the last four bits with a SHA-256 checksum. Encoding
 * runs the same packing the other way. The word views point into the normalised text, so that text
 * is wiped only after their last use, on the error paths too.
 */
#include "core/tarnwick-core/e2e/recovery_words.h"

#include <openssl/sha.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/kdf.h"

namespace tw::core {
namespace {

constexpr std::string_view kEnglishRecoveryWords[] = {
#include "recovery_words_english.inc"
};
// 2048 is 2 to the power 11, so an index fills exactly 11 bits and the mask 0x7FF cannot reach
// past the list.
static_assert(std::size(kEnglishRecoveryWords) == 2048);

constexpr size_t kRecoveryWordCount = 12;

// A letter of a typed phrase: an ASCII letter, or an alphabetic character above the Latin-1
// signs, so accented and other scripts' letters stay in a word while digits and punctuation
// separate words.
bool is_phrase_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c <= 0xA9) return false;
  // Combining marks are in none of these categories, so an accent typed as a separate mark ends
  // the word.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL: return true;
    default: return false;
  }
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Letters lower-cased; every other character (a malformed byte included) one blank.
std::string normalise_phrase(std::string_view text) {
  std::string out;
  // Output for an ASCII phrase is no longer than its input, so it stays in this one buffer, which
  // is the one wiped later.
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (c && is_phrase_letter(*c)) {
      for (char32_t l : schema::lower_form(*c)) append_utf8(out, l);
      continue;
    }
    // A failed decode consumes nothing, so one byte is dropped here or the loop would not end.
    // Runs of separators become one blank: "1. Legal, WINNER" gives " legal winner".
    if (!c) text.remove_prefix(1);
    if (out.empty() || out.back() != ' ') out.push_back(' ');
  }
  return out;
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The binary search needs the list in ascending byte order; a word out of place might not be
// found.
std::optional<uint16_t> word_index(std::string_view word) {
  auto list = recovery_word_list();
  auto it = std::lower_bound(list.begin(), list.end(), word);
  if (it == list.end() || *it != word) return std::nullopt;
  return static_cast<uint16_t>(it - list.begin());
}

// The one list word that begins with the word's first four characters, when exactly one does.
std::optional<std::string> suggest_word(std::string_view word) {
  std::string_view rest = word;
  size_t chars = 0;
  // Counts characters, not bytes, with a malformed byte as one. "yellw" gives the prefix "yell"
  // and so "yellow", provided no other list word starts that way. A shorter word is used whole.
  while (!rest.empty() && chars < 4) {
    if (!schema::decode_utf8(rest)) rest.remove_prefix(1);
    ++chars;
  }
  std::string_view prefix = word.substr(0, word.size() - rest.size());
  auto list = recovery_word_list();
  auto first = std::lower_bound(list.begin(), list.end(), prefix);
  auto last = first;
  while (last != list.end() && last->starts_with(prefix)) ++last;
  if (last - first != 1) return std::nullopt;
  return std::string(*first);
}

// The first four bits of SHA-256 over the 16 bytes: the checksum twelve words carry.
uint8_t checksum_nibble(const uint8_t* bits16) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bits16, 16, digest.data());
  uint8_t nibble = static_cast<uint8_t>(digest[0] >> 4);
  wipe_bytes(digest);
  return nibble;
}

void wipe_phrase_text(std::string& text) {
  wipe_bytes(platform::as_writable_bytes(text));
}

void wipe_word_indices(std::array<uint16_t, kRecoveryWordCount>& indices) {
  wipe_bytes(std::span(reinterpret_cast<uint8_t*>(indices.data()), sizeof(indices)));
}

}  // namespace

std::span<const std::string_view> recovery_word_list() { return kEnglishRecoveryWords; }

// Reports the first problem it meets: a wrong number of words, then an unknown word with its
// position counted from 1 and perhaps a suggestion, then a checksum that does not fit.
std::expected<WordsBits, E2eError> recovery_words_to_bits(std::string_view text) {
  std::string normal = normalise_phrase(text);
  auto words = split_blanks(normal);
  if (words.size() != kRecoveryWordCount) {
    E2eError error = E2eError::of(E2eError::Kind::WordCount);
    error.wanted = kRecoveryWordCount;
    error.given = static_cast<uint32_t>(std::min<size_t>(words.size(), UINT32_MAX));
    wipe_phrase_text(normal);
    return std::unexpected(error);
  }
  std::array<uint16_t, kRecoveryWordCount> indices{};
  for (size_t i = 0; i < words.size(); ++i) {
    auto index = word_index(words[i]);
    if (!index) {
      E2eError error = E2eError::with_detail(E2eError::Kind::UnknownWord, std::string(words[i]));
      error.position = static_cast<uint32_t>(i + 1);
      // The suggestion and the error's detail are both made before the wipe, as words[i] is a view
      // into the wiped text.
      error.suggestion = suggest_word(words[i]);
      wipe_phrase_text(normal);
      wipe_word_indices(indices);
      return std::unexpected(error);
    }
    indices[i] = *index;
  }
  wipe_phrase_text(normal);
  // 12 words of 11 bits: 128 bits of entropy, then a 4-bit checksum.
  WordsBits bits;
  uint32_t acc = 0;
  int acc_bits = 0;
  size_t out = 0;
  uint8_t checksum = 0;
  for (uint16_t index : indices) {
    // At most 7 bits are left over from the word before, so acc holds no more than 18. The first
    // word gives one byte and leaves 3 bits; the second makes 14, gives one byte and leaves 6; the
    // third makes 17, gives two and leaves 1.
    acc = (acc << 11) | index;
    acc_bits += 11;
    while (acc_bits >= 8 && out < 16) {
      bits.bytes[out++] = static_cast<uint8_t>(acc >> (acc_bits - 8));
      acc_bits -= 8;
    }
    // Clears the bits already written out. After the twelfth word exactly the four checksum bits
    // remain.
    acc &= (1u << acc_bits) - 1;
  }
  // Twelve words always give 16 bytes and four checksum bits, so the decoding's other failures
  // ("not recovery words", "not 128 bits") cannot arise here.
  checksum = static_cast<uint8_t>(acc);
  acc = 0;
  wipe_word_indices(indices);
  if (checksum != checksum_nibble(bits.data())) return std::unexpected(E2eError::of(E2eError::Kind::WordsDoNotFit));
  return bits;
}

std::string recovery_words_from_bits(const WordsBits& bits) {
  uint8_t nibble = checksum_nibble(bits.data());
  std::string out;
  uint32_t acc = 0;
  int acc_bits = 0;
  size_t words = 0;
  // At most 10 bits are waiting when 8 more arrive, so a call completes one word at most.
  auto add_bits = [&](uint32_t value, int count) {
    acc = (acc << count) | value;
    acc_bits += count;
    while (acc_bits >= 11) {
      if (words++ > 0) out.push_back(' ');
      out.append(recovery_word_list()[(acc >> (acc_bits - 11)) & 0x7FF]);
      acc_bits -= 11;
      acc &= (1u << acc_bits) - 1;
    }
  };
  for (uint8_t byte : bits.bytes) add_bits(byte, 8);
  // The 16 bytes give eleven words (121 bits) and leave 7 bits; these four complete the twelfth.
  add_bits(nibble, 4);
  acc = 0;
  return out;
}

}  // namespace tw::core
