/*
 * Picks "a" or "an" from the first letters of a word, and with_article puts the choice in front of
 * the word. Only "u" needs more than its first letter, since its sound depends on what follows.
 */
#include "core/schema/articles.h"

namespace tw::schema {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `word` is folded, so `prefix` must already be lower case.
bool starts_with_folded(std::string_view word, std::string_view prefix) {
  if (word.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(word[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view indefinite_article(std::string_view word) {
  if (word.empty()) return "a";
  switch (lower_ascii(word.front())) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
      return "an";
    case 'u':
      // A "u" spoken as "you" takes "a": user, URL, unique, usual, utility.
      for (std::string_view you : {"us", "ur", "uni", "uti"}) {
        // "unique id" matches "uni" and takes "a"; "unknown kind" matches none and takes "an".
        if (starts_with_folded(word, you)) return "a";
      }
      return "an";
    default:
      return "a";
  }
}

std::string with_article(std::string_view word, bool capital) {
  std::string out(indefinite_article(word));
  // Both articles begin with a lower-case 'a', so this yields 'A'.
  if (capital) out.front() = static_cast<char>(out.front() - 'a' + 'A');
  out += ' ';
  out += word;
  return out;
}

}  // namespace tw::schema
