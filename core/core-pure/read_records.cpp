// Look-ups of an entry's stored values by property id.
#include "core/core-pure/read_records.h"

namespace tw::pure {

namespace {

// Searching by string_view without building a string needs a map with a transparent comparison, as
// ReadEntry's maps have. The pointer leads into the map and ends with its element.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<uint32_t> ValueLayout::position(std::string_view property_id) const {
  auto it = positions_.find(property_id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

uint32_t ValueLayout::add(std::string_view property_id) {
  if (auto known = position(property_id)) return *known;
  // A new id's position is its index in ids_, so both containers must grow together.
  const auto at = static_cast<uint32_t>(ids_.size());
  ids_.emplace_back(property_id);
  positions_.emplace(std::string(property_id), at);
  return at;
}

const ValueData* ReadEntry::value(std::string_view property_id) const {
  if (layout != nullptr) {
    if (auto at = layout->position(property_id)) {
      // The layout may have grown since this entry was last written; a position past the end of
      // flat_index means no value.
      const uint32_t slot = *at < flat_index.size() ? flat_index[*at] : 0;
      return slot == 0 ? nullptr : &flat_values[slot - 1];
    }
  }
  return find_in(values, property_id);
}

const ValueData* ReadEntry::value(const ReadProperty& property) const {
  // Equal layouts make the stored position valid here and save the search by id.
  if (layout != nullptr && property.layout == layout) {
    const uint32_t slot = property.position < flat_index.size() ? flat_index[property.position] : 0;
    return slot == 0 ? nullptr : &flat_values[slot - 1];
  }
  return value(property.row.id);
}

void ReadEntry::set_value(std::string_view property_id, ValueData value) {
  if (layout != nullptr) {
    if (auto at = layout->position(property_id)) {
      // Grows to the layout's full size at once, with 0 for no value, so later writes seldom need
      // to resize.
      if (flat_index.size() <= *at) flat_index.resize(layout->ids().size(), 0);
      uint32_t& slot = flat_index[*at];
      if (slot != 0) {
        flat_values[slot - 1] = std::move(value);
      } else {
        flat_values.push_back(std::move(value));
        // Read after the push, the size is the new index plus one: the first value gets slot 1.
        slot = static_cast<uint32_t>(flat_values.size());
      }
      return;
    }
  }
  values.insert_or_assign(std::string(property_id), std::move(value));
}

void ReadEntry::clear_values() {
  values.clear();
  flat_values.clear();
  flat_index.clear();
}

void ReadEntry::relayout(const ValueLayout* next) {
  if (next == layout) return;
  // Ids and values are copied out while the old layout is still set, because for_each_value hands
  // out views into the stores that clear_values empties.
  std::vector<std::pair<std::string, ValueData>> all;
  all.reserve(flat_values.size() + values.size());
  for_each_value([&](std::string_view id, const ValueData& v) { all.emplace_back(std::string(id), v); });
  clear_values();
  layout = next;
  for (auto& [id, v] : all) set_value(id, std::move(v));
}

const std::vector<std::string>* ReadEntry::member_list(std::string_view property_id) const {
  return find_in(members, property_id);
}

const std::string* ReadEntry::document(std::string_view property_id) const {
  return find_in(documents, property_id);
}

}  // namespace tw::pure
