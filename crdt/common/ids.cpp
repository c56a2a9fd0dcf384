#include "crdt/common/ids.h"

#include <fmt/format.h>

namespace vorn {

std::string to_string(const ID& id) { return fmt::format("{}@{}", id.counter, id.peer); }
std::string to_string(const IdLp& id) { return fmt::format("L{}@{}", id.lamport, id.peer); }

std::string to_string(ContainerType type) {
  switch (type.kind) {
    case ContainerKind::Map: return "Map";
    case ContainerKind::List: return "List";
    case ContainerKind::Text: return "Text";
    case ContainerKind::Tree: return "Tree";
    case ContainerKind::MovableList: return "MovableList";
    case ContainerKind::Counter: return "Counter";
    case ContainerKind::Unknown: break;
  }
  return fmt::format("Unknown({})", type.unknown);
}

std::string to_string(const ContainerID& id) {
  if (id.is_root) return fmt::format("cid:root-{}:{}", id.name.text, to_string(id.type));
  return fmt::format("cid:{}:{}", to_string(ID{id.peer, id.counter}), to_string(id.type));
}

std::string debug_text(const ContainerID& id) {
  if (id.is_root) return fmt::format("Root(\"{}\" {})", id.name.text, to_string(id.type));
  return fmt::format("Normal({} {})", to_string(id.type), to_string(ID{id.peer, id.counter}));
}

std::string debug_text(const TreeID& id) { return fmt::format("TreeID {{ peer: {}, counter: {} }}", id.peer, id.counter); }

// Rust-style quoting of a text in diagnostic forms: quotes and backslashes escaped, control
// characters as \n, \t, \r or \u{..}.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string debug_text(const InternalString& s) { return "InternalString(" + quoted(s.text) + ")"; }

std::string to_string(const TreeError& e) {
  switch (e.kind) {
    case TreeErrorKind::CyclicMoveError: return "`Cycle move` occurs when moving tree nodes.";
    case TreeErrorKind::InvalidParent: return "The provided parent id is invalid";
    case TreeErrorKind::TreeNodeParentNotFound: return "The parent of tree node is not found " + debug_text(e.id);
    case TreeErrorKind::TreeNodeNotExist: return "TreeID " + debug_text(e.id) + " doesn't exist";
    case TreeErrorKind::IndexOutOfBound:
      return fmt::format("The index({}) should be <= the length of children ({})", e.index, e.len);
    case TreeErrorKind::FractionalIndexNotEnabled:
      return "Fractional index is not enabled, you should enable it first by `VornTree::set_enable_fractional_index`";
    case TreeErrorKind::TreeNodeDeletedOrNotExist: return "TreeID " + debug_text(e.id) + " is deleted or does not exist";
  }
  return {};
}

std::string debug_text(const TreeError& e) {
  switch (e.kind) {
    case TreeErrorKind::CyclicMoveError: return "CyclicMoveError";
    case TreeErrorKind::InvalidParent: return "InvalidParent";
    case TreeErrorKind::TreeNodeParentNotFound: return "TreeNodeParentNotFound(" + debug_text(e.id) + ")";
    case TreeErrorKind::TreeNodeNotExist: return "TreeNodeNotExist(" + debug_text(e.id) + ")";
    case TreeErrorKind::IndexOutOfBound: return fmt::format("IndexOutOfBound {{ len: {}, index: {} }}", e.len, e.index);
    case TreeErrorKind::FractionalIndexNotEnabled: return "FractionalIndexNotEnabled";
    case TreeErrorKind::TreeNodeDeletedOrNotExist: return "TreeNodeDeletedOrNotExist(" + debug_text(e.id) + ")";
  }
  return {};
}

}  // namespace vorn
