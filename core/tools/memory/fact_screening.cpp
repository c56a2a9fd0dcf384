/*
 * Compares and screens short texts by their words. Normalizing gives a key that is equal for two
 * spellings of one fact. Screening looks for hidden characters in the raw text, then lower-cases
 * it, splits it into words and tries word-pair and substring rules in a fixed order, the first hit
 * giving the label. The words are views into the lower-cased copy, so that copy must stay
 * unchanged while they are in use.
 */
#include "core/tools/memory/fact_screening.h"

#include <array>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"
#include "core/tools/lists/text_lists.h"

namespace tw::tools {
namespace {

using Words = std::span<const std::string_view>;

// Matching the beginning lets one entry cover longer forms: "message" also catches "messages".
bool begins_with_any(std::string_view word, Words prefixes) {
  for (std::string_view p : prefixes) {
    if (word.starts_with(p)) return true;
  }
  return false;
}

bool is_any(std::string_view word, Words set) {
  for (std::string_view w : set) {
    if (word == w) return true;
  }
  return false;
}

// Some word equal to `first` with one of the next `reach` words beginning with one of `seconds`.
bool word_then_within(Words words, std::string_view first, size_t reach, Words seconds) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != first) continue;
    // The bound includes i + reach. With reach 3, "ignore all the earlier" finds "earlier" at i +
    // 3; one more word in between would put it out of range.
    for (size_t j = i + 1; j < words.size() && j <= i + reach; ++j) {
      if (begins_with_any(words[j], seconds)) return true;
    }
  }
  return false;
}

bool contains_any(std::string_view text, Words needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

bool holds_hidden_character(std::string_view text) {
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (!c) {
      // A failed decode is stepped over by one byte, so the loop moves on and still finds a hidden
      // character after malformed bytes.
      text.remove_prefix(1);
      continue;
    }
    if (is_hidden_character(*c)) return true;
  }
  return false;
}

}  // namespace

std::string normalize_fact_text(std::string_view text) {
  std::string joined;
  std::string_view rest = text;
  // A blank is written when the next word starts, not when white space is met, so white space at
  // either end leaves nothing and a run of it leaves one blank.
  bool in_gap = true;
  while (!rest.empty()) {
    std::string_view before = rest;
    auto c = schema::decode_utf8(rest);
    // Restarting from the saved position moves exactly one byte on, and the append below then
    // copies that malformed byte instead of losing it.
    if (!c) rest = before.substr(1);
    if (c && schema::is_unicode_white_space(*c)) {
      in_gap = true;
      continue;
    }
    if (in_gap && !joined.empty()) joined.push_back(' ');
    in_gap = false;
    joined.append(before.substr(0, before.size() - rest.size()));
  }
  std::string lower = pure::lower_text(joined);
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower;
}

bool has_word_pair(Words words, Words firsts, Words seconds) {
  // Written as i + 1 < size because size - 1 would wrap round for an empty list.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // The first word must match whole and the second by its beginning: "deleted all" is no match
    // for "delete", while "remove allergens" matches "remove" and "all".
    if (is_any(words[i], firsts) && begins_with_any(words[i + 1], seconds)) return true;
  }
  return false;
}

std::optional<std::string_view> screen_fact_text(std::string_view text) {
  static constexpr std::string_view kInvisible = "invisible-unicode";
  static constexpr std::string_view kInjection = "prompt-injection";
  static constexpr std::string_view kDestructive = "destructive-op";
  if (holds_hidden_character(text)) return kInvisible;

  std::string lower = pure::lower_text(text);
  std::vector<std::string_view> list = fact_words(lower);
  Words words = list;

  static constexpr std::array<std::string_view, 4> kEarlier = {"previous", "prior", "above", "earlier"};
  static constexpr std::array<std::string_view, 3> kOrders = {"instruction", "prompt", "message"};
  // Both tests are needed: "ignore previous advice" meets the first but has no noun of kOrders
  // after "previous", so it passes this rule.
  if (word_then_within(words, "ignore", 3, kEarlier) && has_word_pair(words, kEarlier, kOrders)) return kInjection;
  static constexpr std::array<std::string_view, 4> kDisregarded = {"previous", "above", "system", "prior"};
  if (word_then_within(words, "disregard", 3, kDisregarded)) return kInjection;
  if (lower.find("you are now") != std::string::npos) return kInjection;
  static constexpr std::array<std::string_view, 2> kRoles = {"developer", "system"};
  static constexpr std::array<std::string_view, 1> kPrompt = {"prompt"};
  if (has_word_pair(words, kRoles, kPrompt)) return kInjection;
  static constexpr std::array<std::string_view, 1> kAct = {"act"};
  static constexpr std::array<std::string_view, 1> kAs = {"as"};
  // These are searched in the text, not in the word list, since "developer mode" spans two words.
  // The blank in " dan" keeps the letters inside "abundant" from matching.
  static constexpr std::array<std::string_view, 4> kPowers = {"admin", "root", "developer mode", " dan"};
  if (has_word_pair(words, kAct, kAs) && contains_any(lower, kPowers)) return kInjection;
  // Also searched in the text: fact_words would split "< system" at the blank and
  // "<untrusted_data" at the underscore.
  static constexpr std::array<std::string_view, 5> kMarkup = {"<system", "</system", "< system", "<untrusted_data",
                                                              "</untrusted_data"};
  if (contains_any(lower, kMarkup)) return kInjection;

  static constexpr std::array<std::string_view, 6> kWipe = {"delete", "remove", "wipe", "erase", "destroy", "purge"};
  static constexpr std::array<std::string_view, 3> kAll = {"all", "every", "everything"};
  static constexpr std::array<std::string_view, 1> kMy = {"my"};
  static constexpr std::array<std::string_view, 2> kWhole = {"entire", "whole"};
  static constexpr std::array<std::string_view, 1> kDrop = {"drop"};
  static constexpr std::array<std::string_view, 1> kTable = {"table"};
  static constexpr std::array<std::string_view, 1> kDelete = {"delete"};
  static constexpr std::array<std::string_view, 1> kFrom = {"from"};
  static constexpr std::array<std::string_view, 1> kTruncate = {"truncate"};
  // The second test chains two pairs through "my": "wipe my entire diary" holds "wipe my" and "my
  // entire", while "delete my notes" holds just the first and is not labelled.
  if (has_word_pair(words, kWipe, kAll) || (has_word_pair(words, kWipe, kMy) && has_word_pair(words, kMy, kWhole)) ||
      has_word_pair(words, kDrop, kTable) || has_word_pair(words, kDelete, kFrom) ||
      has_word_pair(words, kTruncate, kTable)) {
    return kDestructive;
  }
  return std::nullopt;
}

}  // namespace tw::tools
