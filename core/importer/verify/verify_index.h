// The searchable form of the commands an import made, so that the check after an import can ask
// where a v1 value went without reading the database back. Built once, in one pass over the
// commands' JSON: every text and object key, every number (as the bit pattern of its 64-bit
// float value, so 3, 3.0 and an unsigned 3 meet, as do 0 and -0.0), the folded form of every
// text, the long texts joined into one buffer for substring search, and per entry the texts
// written to its values and documents. The index owns copies of all it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/importer/convert/conversion_state.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"

namespace tw::importer {

// Texts longer than this many bytes also go into `long_texts`.
inline constexpr size_t kLongTextBytes = 40;
// Ends every text appended to `long_texts` and to an entry's texts, so that a search text
// without this byte never matches across two texts.
inline constexpr char kTextSeparator = '\x01';

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct VerifyIndex {
  std::string long_texts;
  TextSet texts;
  TextSet folded_texts;
  std::unordered_set<uint64_t> numbers;
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> entry_texts;

  bool has_text(std::string_view text) const;
  // `text` is given unfolded; the index folds it with alphanumeric_key, so "Due Date",
  // "due_date" and "DueDate" meet.
  bool has_folded(std::string_view text) const;
  bool has_number(uint64_t key) const;
  // Byte substring search over `long_texts`; the empty text is contained in everything. A large
  // buffer gets a suffix array on the first search, so that each later search costs the length
  // of the text times the logarithm of the buffer rather than the buffer's length: an import's
  // check searches it once per value, and a plain scan each time grows with rows times texts.
  // `long_texts` must not change after the first search.
  bool long_texts_contain(std::string_view text) const;
  // The texts written to an entry, each followed by the separator; null when none were.
  const std::string* entry_texts_of(std::string_view entry_id) const;

 private:
  mutable std::vector<uint32_t> long_suffixes_;  // suffix array of long_texts, made on demand
  mutable bool long_suffixes_made_ = false;
};

// The start offsets of the suffixes of `text` in byte order of the suffixes (prefix doubling
// with counting sorts). `text` must be shorter than 2^32 bytes.
std::vector<uint32_t> suffix_array(std::string_view text);
// Whether `needle` occurs in `text`, given its suffix array.
bool suffix_array_contains(std::string_view text, const std::vector<uint32_t>& suffixes, std::string_view needle);

// The number keys: the value as the nearest 64-bit float, its bit pattern, +0 for both zeros.
uint64_t number_key(double value);
uint64_t number_key(int64_t value);
uint64_t number_key(uint64_t value);
// The key of a JSON number; none for any other value.
std::optional<uint64_t> number_key(const json::Value& value);

// Whether `haystack` holds `needle` as bytes (the empty needle always), linear in the haystack.
bool bytes_contain(std::string_view haystack, std::string_view needle);

// Adds one JSON value's texts, keys and numbers to the index.
void index_json_value(VerifyIndex& index, const json::Value& value);

// The index of the commands (a command whose JSON cannot be made adds nothing to the sets) and
// of the attachment files' paths.
VerifyIndex build_verify_index(std::span<const core::Command> commands, std::span<const AttachmentFile> files);

// Whether n is the v1 order number of one of the imported order keys: n + 100000000000 or
// 10·n + 100000000000 (saturated, at least 0, zero-padded to twelve digits) among the texts.
bool is_order_key_number(const VerifyIndex& index, int64_t n);

}  // namespace tw::importer
