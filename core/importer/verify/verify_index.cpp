/*
 * Builds the lookup index over an import's commands and answers questions against it.
 * build_verify_index turns each command into JSON, walks it with index_json_value into the hash
 * sets and the long text buffer, and notes per entry the texts written to it. Exact questions are
 * hash lookups. Substring questions scan the buffer while it is small and otherwise use a suffix
 * array that the first search makes and later ones share, so the index must be complete before it
 * is searched.
 */
#include "core/importer/verify/verify_index.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <limits>
#include <variant>

#include "core/importer/convert/list_ops.h"

namespace tw::importer {

namespace {

// The separator follows even an empty text, so the buffer always ends with one and the next text
// can be appended directly.
void append_separated(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back(kTextSeparator);
}

// The decimal text of n, zero-padded to at least twelve digits; n is at least 0.
std::string order_key_text(int64_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 12) digits.insert(0, 12 - digits.size(), '0');
  return digits;
}

constexpr int64_t kOrderKeyBase = 100000000000;

// The limit is tested before adding because signed overflow is undefined. The base is positive, so
// a very negative n cannot underflow; its negative sum is raised to 0, for example n =
// -200000000000 gives 0.
int64_t saturating_add_base(int64_t n) {
  if (n > std::numeric_limits<int64_t>::max() - kOrderKeyBase) return std::numeric_limits<int64_t>::max();
  const int64_t sum = n + kOrderKeyBase;
  return sum > 0 ? sum : 0;
}

// The entry whose texts a command writes, with the text it writes.
void note_entry_texts(VerifyIndex& index, const core::Command& command) {
  if (const auto* set = std::get_if<core::SetValue>(&command)) {
    // The map entry is made only when there is a text, so an entry that got nothing but numbers
    // stays absent and entry_texts_of returns null for it.
    if (set->value.text) append_separated(index.entry_texts[set->entry_id], *set->value.text);
  } else if (const auto* edit = std::get_if<core::EditDocument>(&command)) {
    if (const auto* replace = std::get_if<core::ReplaceMarkdown>(&edit->edit)) {
      append_separated(index.entry_texts[edit->entry_id], replace->markdown);
    }
  }
}

}  // namespace

bool bytes_contain(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // glibc's memmem is the two-way search: linear in the haystack whatever the needle holds.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool VerifyIndex::has_text(std::string_view text) const { return texts.find(text) != texts.end(); }

bool VerifyIndex::has_folded(std::string_view text) const {
  return folded_texts.find(alphanumeric_key(text)) != folded_texts.end();
}

bool VerifyIndex::has_number(uint64_t key) const { return numbers.contains(key); }

// Below this size a plain scan per search is cheaper than making the suffix array.
constexpr size_t kSuffixArrayBytes = 64 * 1024;

bool VerifyIndex::long_texts_contain(std::string_view text) const {
  if (text.empty()) return true;
  // Offsets in the suffix array are 32 bits wide, so a buffer too large for them falls back to the
  // plain scan as well.
  if (long_texts.size() < kSuffixArrayBytes || long_texts.size() >= std::numeric_limits<uint32_t>::max()) {
    return bytes_contain(long_texts, text);
  }
  // The array is kept in mutable members, so this const method writes on its first call; threads
  // sharing one index must not make that call at the same time.
  if (!long_suffixes_made_) {
    long_suffixes_ = suffix_array(long_texts);
    long_suffixes_made_ = true;
  }
  return suffix_array_contains(long_texts, long_suffixes_, text);
}

// Sorts by the first byte, then doubles the sorted prefix length k each round using the ranks of
// the round before. For "aba" the byte sort gives 0, 2, 1; the round with k = 1 puts 2 before 0,
// because the suffix at 2 ends after its "a", and the result is 2, 0, 1.
std::vector<uint32_t> suffix_array(std::string_view text) {
  const size_t n = text.size();
  std::vector<uint32_t> sa(n);
  std::vector<uint32_t> rank(n);
  std::vector<uint32_t> next(n);
  if (n == 0) return sa;
  size_t classes = 256;
  std::vector<uint32_t> count(std::max<size_t>(classes, n) + 1);
  // Bytes are ranked as unsigned, matching how string_view compares them in the binary search;
  // signed ranks would also index `count` below zero.
  for (size_t i = 0; i < n; ++i) rank[i] = static_cast<unsigned char>(text[i]);
  for (size_t i = 0; i < n; ++i) ++count[rank[i] + 1];
  // After this sum count[c] is the first free slot of class c, and each placement moves it on by
  // one.
  for (size_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) sa[count[rank[i]]++] = static_cast<uint32_t>(i);
  std::vector<uint32_t> by_second(n);
  for (size_t k = 1; k < n; k <<= 1) {
    // Suffixes ordered by their second half: those without one first, then the rest by rank.
    size_t at = 0;
    for (size_t i = n - k; i < n; ++i) by_second[at++] = static_cast<uint32_t>(i);
    for (size_t j = 0; j < n; ++j) {
      // Walking `sa` in order and stepping back k gives the suffixes sorted by their second half
      // with no further comparison.
      if (sa[j] >= k) by_second[at++] = static_cast<uint32_t>(sa[j] - k);
    }
    // A stable counting sort by the first half.
    std::fill(count.begin(), count.begin() + static_cast<std::ptrdiff_t>(classes) + 1, 0);
    for (size_t i = 0; i < n; ++i) ++count[rank[i] + 1];
    for (size_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
    for (size_t j = 0; j < n; ++j) sa[count[rank[by_second[j]]]++] = by_second[j];
    // A suffix with no second half gets -1, below every rank, so it never shares a class with one
    // that continues.
    auto second = [&](uint32_t i) -> int64_t { return i + k < n ? int64_t{rank[i + k]} : -1; };
    next[sa[0]] = 0;
    classes = 1;
    for (size_t j = 1; j < n; ++j) {
      if (rank[sa[j]] != rank[sa[j - 1]] || second(sa[j]) != second(sa[j - 1])) ++classes;
      next[sa[j]] = static_cast<uint32_t>(classes - 1);
    }
    rank.swap(next);
    // Once every suffix has a class of its own, longer prefixes cannot change the order.
    // Repetitive texts need more rounds to get here.
    if (classes == n) break;
  }
  return sa;
}

bool suffix_array_contains(std::string_view text, const std::vector<uint32_t>& suffixes, std::string_view needle) {
  if (needle.empty()) return true;
  // Each suffix is cut to the needle's length before comparing, so those starting with the needle
  // compare equal to it and lower_bound stops at the first of them.
  auto first = std::lower_bound(suffixes.begin(), suffixes.end(), needle, [&](uint32_t start, std::string_view key) {
    return text.substr(start, key.size()) < key;
  });
  return first != suffixes.end() && text.substr(*first, needle.size()) == needle;
}

const std::string* VerifyIndex::entry_texts_of(std::string_view entry_id) const {
  auto found = entry_texts.find(entry_id);
  return found == entry_texts.end() ? nullptr : &found->second;
}

uint64_t number_key(double value) {
  if (value == 0.0) return 0;  // -0.0 meets +0.0
  return std::bit_cast<uint64_t>(value);
}
// Integers beyond 2^53 are rounded, so 9007199254740993 and 9007199254740992 share a key.
uint64_t number_key(int64_t value) { return number_key(static_cast<double>(value)); }
uint64_t number_key(uint64_t value) { return number_key(static_cast<double>(value)); }

std::optional<uint64_t> number_key(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::UInt: return number_key(value.as_uint());
    case json::Value::Kind::Int: return number_key(value.as_int());
    case json::Value::Kind::Float: return number_key(value.as_float());
    default: return std::nullopt;
  }
}

void index_json_value(VerifyIndex& index, const json::Value& value) {
  // This tests whether a key exists, not its value, so the number zero, whose key is 0, is still
  // inserted.
  if (auto key = number_key(value)) {
    index.numbers.insert(*key);
  } else if (value.is_string()) {
    const std::string& text = value.as_string();
    if (text.size() > kLongTextBytes) append_separated(index.long_texts, text);
    index.folded_texts.insert(alphanumeric_key(text));
    index.texts.insert(text);
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array()) index_json_value(index, item);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.as_object()) {
      // Keys go only into the exact texts; they are neither folded nor added to the long texts.
      index.texts.insert(key);
      index_json_value(index, member);
    }
  }
}

VerifyIndex build_verify_index(std::span<const core::Command> commands, std::span<const AttachmentFile> files) {
  VerifyIndex index;
  for (const core::Command& command : commands) {
    json::Value value = core::command_to_value(command);
    // This has to come before indexing, since index_json_value descends only into arrays and
    // objects and passes over kinds it does not know.
    json::expand_raw(value);
    index_json_value(index, value);
    note_entry_texts(index, command);
  }
  for (const AttachmentFile& file : files) index.texts.insert(file.path);
  return index;
}

bool is_order_key_number(const VerifyIndex& index, int64_t n) {
  if (index.has_text(order_key_text(saturating_add_base(n)))) return true;
  // Multiplying as unsigned makes overflow wrap instead of being undefined; the lowest int64_t
  // becomes 0 here.
  const int64_t tenfold = static_cast<int64_t>(static_cast<uint64_t>(n) * 10u);  // wraps, as plain 64-bit
  return index.has_text(order_key_text(saturating_add_base(tenfold)));
}

}  // namespace tw::importer
