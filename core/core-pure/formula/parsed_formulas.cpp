/*
 * Keeps one process-wide map from formula text to its finished parse. A lookup first searches
 * under a shared lock, so hits do not block each other; on a miss the text is parsed unlocked and
 * stored under the exclusive lock.
 */
#include "core/core-pure/formula/parsed_formulas.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/core-pure/formula/parser.h"

namespace tw::pure {
namespace {

// With std::equal_to<> this lets find take a string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const ParsedFormula>, TextHash, std::equal_to<>> entries;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

std::shared_ptr<const ParsedFormula> parse_now(std::string_view text) {
  auto parsed = std::make_shared<ParsedFormula>(ParsedFormula{parse_formula(text), {}});
  if (parsed->tree) collect_references(*parsed->tree, parsed->references);
  return parsed;
}

}  // namespace

std::shared_ptr<const ParsedFormula> parsed_formula(std::string_view text) {
  Cache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    auto it = c.entries.find(text);
    if (it != c.entries.end()) return it->second;
  }
  // Parsed outside the lock: another thread may parse the same text meanwhile, and the first
  // one stored wins; both results are the same.
  std::shared_ptr<const ParsedFormula> parsed = parse_now(text);
  std::unique_lock lock(c.mutex);
  // Looked up again because another thread may have stored the text between the two locks.
  auto it = c.entries.find(text);
  if (it != c.entries.end()) return it->second;
  // Tested before the insert, so the map never exceeds the limit.
  if (c.entries.size() >= kMaxParsedFormulas) c.entries.clear();
  c.entries.emplace(std::string(text), parsed);
  return parsed;
}

}  // namespace tw::pure
