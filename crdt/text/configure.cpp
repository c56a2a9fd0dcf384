/*
 * Turns expand codes into style flag bits, prints those bits, looks up a key's expand code, and
 * builds a settings object with freshly allocated cells and a filled style table.
 */
#include "crdt/text/configure.h"

#include <bitset>

namespace vorn {

TextStyleInfo TextStyleInfo::from_expand(ExpandCode code) {
  switch (code) {
    case ExpandCode::Before: return {kExpandBefore};
    case ExpandCode::After: return {kExpandAfter};
    case ExpandCode::Both: return {kExpandBefore | kExpandAfter};
    case ExpandCode::None: break;
  }
  return {0};
}

std::string TextStyleInfo::debug_text() const {
  std::string bits = std::bitset<8>(data).to_string();
  // Strips leading zeros but keeps at least one digit: 00000100 becomes 100, while for 0 `find`
  // gives npos and the cap of size - 1 leaves a single 0.
  bits.erase(0, std::min(bits.find('1'), bits.size() - 1));
  return "TextStyleInfo { data: 0b" + bits + ", expand_before: " + (expand_before() ? "true" : "false") +
         ", expand_after: " + (expand_after() ? "true" : "false") + " }";
}

std::optional<ExpandCode> StyleConfigMap::get(const InternalString& key) const {
  // A key stored as ExpandCode::None still counts as found, so the default does not replace it.
  if (auto it = map.find(key); it != map.end()) return it->second;
  return default_style;
}

StyleConfigMap StyleConfigMap::default_rich_text() {
  StyleConfigMap m;
  for (const char* k : {"bold", "italic", "underline"}) m.map.emplace(k, ExpandCode::After);
  for (const char* k : {"link", "highlight", "comment", "code"}) m.map.emplace(k, ExpandCode::None);
  return m;
}

Configure Configure::new_default() {
  Configure c;
  // The cell has to exist before the next line writes the table through it.
  c.text_style_config = std::make_shared<SharedStyleConfig>();
  c.text_style_config->config = StyleConfigMap::default_rich_text();
  c.record_timestamp = std::make_shared<std::atomic<bool>>(false);
  c.merge_interval = std::make_shared<std::atomic<std::int64_t>>(1000);
  c.detached_editing = std::make_shared<std::atomic<bool>>(false);
  c.config_set_cell = std::make_shared<Locked<std::unordered_set<ContainerID, ContainerIdHash>>>();
  c.config_flag_cell = std::make_shared<std::atomic<bool>>(false);
  c.config_number_cell = std::make_shared<std::atomic<std::size_t>>(2048);
  return c;
}

}  // namespace vorn
