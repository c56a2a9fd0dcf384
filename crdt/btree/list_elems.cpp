#include "crdt/btree/list_elems.h"

namespace vorn {

std::string ListItem::debug() const { return "Elem { v: " + debug_text(value) + ", id: " + debug_text(id) + " }"; }

std::string MovableListItem::debug() const {
  std::string pointed = pointed_by ? "Some(" + to_string(*pointed_by) + ")" : std::string("None");
  return "ListItem { pointed_by: " + pointed + ", id: " + to_string(id) + " }";
}

std::string TreeChildElem::debug() const {
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  return "(" + (position ? debug_text(*position) : std::string("None")) + ", " + debug_text(id) + ")";
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
}

}  // namespace vorn
