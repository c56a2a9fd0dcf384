// Look-ups of an entry's stored values by property id.
#include "core/core-pure/read_records.h"

namespace tw::pure {

namespace {

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const ValueData* ReadEntry::value(std::string_view property_id) const { return find_in(values, property_id); }

const std::vector<std::string>* ReadEntry::member_list(std::string_view property_id) const {
  return find_in(members, property_id);
}

const std::string* ReadEntry::document(std::string_view property_id) const {
  return find_in(documents, property_id);
}

}  // namespace tw::pure
