// Three texts of one document as the app and a person in the folder may have left them: the
// input is the base, the app's text and the file's text, split at the first two 0xFF bytes (a
// byte that UTF-8 never holds, so every text stays possible). Whatever the bytes, the merge ends
// without a crash and keeps its promises: an equal app and file give the app's text, an
// untouched file gives the app's text, an untouched app gives the file's text, the same inputs
// give the same merge, and no word that the app added is lost or glued onto another (each
// non-blank token the app's text holds more often than the base is in the result at least that
// many more times), nor one the file added when the merge met no conflict (where it did, the
// file's whole text is kept aside by the caller, and its clashing words are not in the result).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/folder/worker/merge3.h"

namespace {

using tw::folder::merge3;

std::map<std::string_view, long> merge3_fuzz_words(std::string_view text) {
  std::map<std::string_view, long> n;
  for (std::string_view t : tw::folder::split_tokens(text))
    if (!tw::folder::is_blank_token(t)) ++n[t];
  return n;
}

void check_side_words_kept(const std::map<std::string_view, long>& base, std::string_view side,
                           const std::map<std::string_view, long>& merged) {
  for (const auto& [word, count] : merge3_fuzz_words(side)) {
    const auto b = base.find(word);
    const auto m = merged.find(word);
    if ((m == merged.end() ? 0 : m->second) < count - (b == base.end() ? 0 : b->second)) std::abort();
  }
}

void check_split(std::string_view text) {
  std::string joined;
  for (std::string_view t : tw::folder::split_tokens(text)) {
    if (t.empty()) std::abort();
    joined += t;
  }
  if (joined != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\xFF');
  if (first == std::string_view::npos) return 0;
  const size_t second = input.find('\xFF', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view base = input.substr(0, first), app = input.substr(first + 1, second - first - 1),
                         file = input.substr(second + 1);

  for (std::string_view text : {base, app, file}) check_split(text);
  if (merge3(base, app, app).text != app) std::abort();
  if (merge3(base, app, base).text != app) std::abort();
  if (merge3(base, base, file).text != file) std::abort();

  const tw::folder::Merge3Result merged = merge3(base, app, file);
  if (merge3(base, app, file) != merged) std::abort();
  const auto in_base = merge3_fuzz_words(base), in_merged = merge3_fuzz_words(merged.text);
  check_side_words_kept(in_base, app, in_merged);
  if (merged.conflicts == 0) check_side_words_kept(in_base, file, in_merged);
  return 0;
}
