/*
 * Turns JSON into Command values and back, and finds which entry a command concerns. Reading goes
 * through the JSON codec first and then through a depth check, which walks the parsed tree for
 * text input and the value itself for a parsed document. Both walks count levels alike and share
 * one message, so the two forms refuse the same nesting. The writers hand over to the JSON layer
 * and do no depth check of their own. Operation words and variant alternatives are tied together
 * by position alone.
 */
#include "core/tarnwick-core/commands/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/tarnwick-core/commands/command_depth.h"
#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::core {

Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;
// The casts select the comparison of std::variant; comparing the two Commands directly would call
// this operator again without end.
bool Command::operator==(const Command& o) const { return static_cast<const Base&>(*this) == static_cast<const Base&>(o); }

// The table and the variant's type list must keep the same order: DeleteTag is alternative 14, and
// place 14 holds "deleteTag". A change to one list needs the same change in the other.
std::string_view command_op_name(const Command& command) { return kCommandOps[command.index()]; }

json::JsonResult<size_t> command_op_from_name(std::string_view word) {
  for (size_t i = 0; i < kCommandOps.size(); ++i) {
    if (kCommandOps[i] == word) return i;
  }
  return std::unexpected(unknown_word_error(word, kCommandOps.data(), kCommandOps.size()));
}

namespace {

std::string too_deep_message(int depth) {
  return fmt::format("command nested {} levels deep; a command holds at most {} levels", depth, kMaxCommandDepth);
}

// The nesting of the subtree at `i`, which stands at `level` when it is an array or an object;
// `first_too_deep` gets the start of the first of these past kMaxCommandDepth. Only arrays and
// objects count, as in the reader's limit: a scalar adds no level.
int tree_depth(const json::Tree& tree, uint32_t i, int level, std::optional<uint32_t>& first_too_deep) {
  const json::Node& n = tree.node(i);
  if (n.kind != json::NodeKind::Array && n.kind != json::NodeKind::Object) return 0;
  // Tested before the children are visited, so the outermost value past the limit, first in
  // document order, is the one recorded. The walk then goes on, because the message needs the full
  // depth.
  if (level > kMaxCommandDepth && !first_too_deep) first_too_deep = n.start;
  int below = 0;
  for (uint32_t k = 0; k < n.size; ++k) {
    const uint32_t child = n.kind == json::NodeKind::Array ? tree.item(n, k) : tree.member(n, k).value;
    below = std::max(below, tree_depth(tree, child, level + 1, first_too_deep));
  }
  // An empty array or object counts as one level, so {"a":[[]]} has depth 3.
  return 1 + below;
}

// Counts as tree_depth does, but records no place, since a parsed value has no text position to
// report.
int value_depth(const json::Value& v) {
  int below = 0;
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) below = std::max(below, value_depth(e));
  } else if (v.is_object()) {
    for (const auto& member : v.as_object()) below = std::max(below, value_depth(member.second));
  } else {
    return 0;
  }
  return 1 + below;
}

// Refuses the command at `i` when its log line would nest past what the log reader reads.
std::optional<json::JsonError> check_command_depth(const json::Tree& tree, uint32_t i) {
  std::optional<uint32_t> at;
  // The command itself is level 1, also inside a batch, so the batch's own array adds nothing.
  const int depth = tree_depth(tree, i, 1, at);
  if (!at) return std::nullopt;
  // Placed on the opening bracket, as the reader places its own nesting error.
  return tree.error_at(too_deep_message(depth), *at + 1);
}

}  // namespace

// The depth rule is checked after the payload reads, so that every other error keeps its place
// and order; one tree serves both.
json::JsonResult<Command> command_from_text(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The reader gets a pointer to the tree, so the tree must stay alive until the depth check below
  // is done.
  auto command = json::Codec<Command>::read(json::In{&*tree, tree->root(), json::Source::Text});
  if (!command) return command;
  if (auto e = check_command_depth(*tree, tree->root())) return std::unexpected(std::move(*e));
  return command;
}

json::JsonResult<Command> command_from_value(const json::Value& value, json::Road road) {
  auto command = json::from_value<Command>(value, road);
  if (!command) return command;
  if (const int depth = value_depth(value); depth > kMaxCommandDepth) return json::json_fail(too_deep_message(depth));
  return command;
}

json::JsonResult<std::vector<Command>> commands_from_text(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto commands = json::Codec<std::vector<Command>>::read(json::In{&*tree, tree->root(), json::Source::Text});
  if (!commands) return commands;
  const json::Node& root = tree->node(tree->root());
  // A successful read means the root is an array, so item() fits here. Since the whole batch is
  // read first, a payload error in a later command is reported before a depth error in an earlier
  // one.
  for (uint32_t k = 0; k < root.size; ++k) {
    if (auto e = check_command_depth(*tree, tree->item(root, k))) return std::unexpected(std::move(*e));
  }
  return commands;
}

void write_command_json(std::string& out, const Command& command) { json::write_json(out, command); }

std::string command_to_json(const Command& command) { return json::to_json(command); }

json::Value command_to_value(const Command& command) { return json::to_value(command); }

void write_commands_json(std::string& out, const std::vector<Command>& commands) { json::write_json(out, commands); }

std::string commands_to_json(const std::vector<Command>& commands) { return json::to_json(commands); }

// A new operation falls through to the last branch and gives no entry without a compile error, so
// one that concerns an entry has to be added to a branch here.
std::optional<std::string> command_entry_id(const Command& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, CreateEntry> || std::is_same_v<C, UpdateEntry> ||
                      std::is_same_v<C, DeleteEntry> || std::is_same_v<C, RestoreEntry> ||
                      std::is_same_v<C, MoveEntry>) {
          return c.id;
        } else if constexpr (std::is_same_v<C, Purge>) {
          if (c.kind == ItemKind::Entry) return c.id;
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, SetValue> || std::is_same_v<C, AddMember> ||
                             std::is_same_v<C, RemoveMember> || std::is_same_v<C, EditDocument>) {
          return c.entry_id;
        } else if constexpr (std::is_same_v<C, MoveToCollection>) {
          // With no ids or with several there is no single entry to name, so the result is empty.
          if (c.ids.size() == 1) return c.ids.front();
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const CommandBase&>(command));
}

}  // namespace tw::core
