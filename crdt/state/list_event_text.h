// A short printed form of a list event for tests: "r3" for a retain, "d2" for a deletion, "+n"
// for n inserted values, "+nm" when they moved here from elsewhere in the list.
#pragma once

#include <string>

#include "crdt/btree/instances.h"

namespace vorn {

inline std::string list_event_text(const ListDeltaRope& d) {
  std::string out;
  d.for_each([&](LeafIndex, const ListDeltaItem& item) {
    if (!out.empty()) out += " ";
    if (item.is_retain()) {
      out += "r" + std::to_string(item.as_retain().len);
      return;
    }
    const auto& r = item.as_replace();
    if (!r.value.empty()) out += "+" + std::to_string(r.value.size()) + (r.attr.from_move ? "m" : "");
    if (r.del > 0) out += (r.value.empty() ? "d" : " d") + std::to_string(r.del);
  });
  return out;
}

}  // namespace vorn
