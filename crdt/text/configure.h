// A document's settings, each in its own shared cell so that the op log, the state and the
// handlers see one value: copying a `Configure` copies the references, never the values. The
// text-style table maps a style key to an expand code; `TextStyleInfo` is the flag byte every
// style carries, whose bits say on which side of a style's edge new text lands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crdt/common/hashing.h"
#include "crdt/common/ids.h"

namespace vorn {

// Expand codes of the style table, stored as given.
enum class ExpandCode : std::uint8_t { Before = 0, After = 1, Both = 2, None = 3 };

struct TextStyleInfo {
  static constexpr std::uint8_t kExpandBefore = 0b010;
  static constexpr std::uint8_t kExpandAfter = 0b100;
  std::uint8_t data = 0;

  bool expand_before() const { return data & kExpandBefore; }
  bool expand_after() const { return data & kExpandAfter; }
  // The one conversion of a table's expand code into style bits: Before sets expand_before, After
  // expand_after, Both both, None neither; an unknown code expands on neither side.
  static TextStyleInfo from_expand(ExpandCode code);
  // TextStyleInfo { data: 0b100, expand_before: false, expand_after: true }
  std::string debug_text() const;
  friend bool operator==(const TextStyleInfo&, const TextStyleInfo&) = default;
};

struct StyleConfigMap {
  std::unordered_map<InternalString, ExpandCode, InternalStringHash> map;
  std::optional<ExpandCode> default_style;
  // The code of a key, falling back to the default style; none when neither is set.
  std::optional<ExpandCode> get(const InternalString& key) const;
  static StyleConfigMap default_rich_text();
};

template <class T>
struct Locked {
  mutable std::mutex lock;
  T value;
};
struct SharedStyleConfig {
  mutable std::shared_mutex lock;
  StyleConfigMap config;
};

struct Configure {
  std::shared_ptr<SharedStyleConfig> text_style_config;
  std::shared_ptr<std::atomic<bool>> record_timestamp;
  std::shared_ptr<std::atomic<std::int64_t>> merge_interval;
  std::shared_ptr<std::atomic<bool>> detached_editing;
  std::shared_ptr<Locked<std::unordered_set<ContainerID, ContainerIdHash>>> config_set_cell;
  std::shared_ptr<std::atomic<bool>> config_flag_cell;
  std::shared_ptr<std::atomic<std::size_t>> config_number_cell;

  // Seven fresh cells: the default style table, false, 1000, false, an empty set, false, 2048.
  static Configure new_default();
};

}  // namespace vorn
