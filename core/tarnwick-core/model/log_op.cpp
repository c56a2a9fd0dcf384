#include "core/tarnwick-core/model/log_op.h"

#include "core/tarnwick-core/model/model_json.h"

namespace tw::json {
namespace {

constexpr std::string_view kCommandTag = "op";

// Writes a value of the tree compactly, members in the order they were read.
void write_node(std::string& out, const Tree& tree, uint32_t index) {
  const Node& n = tree.node(index);
  switch (n.kind) {
    case NodeKind::Null:
      out += "null";
      break;
    case NodeKind::Bool:
      out += n.flag ? "true" : "false";
      break;
    case NodeKind::UInt:
      write_uint(out, n.u);
      break;
    case NodeKind::Int:
      write_int(out, n.i);
      break;
    case NodeKind::Float:
      write_float(out, n.d);
      break;
    case NodeKind::String:
      write_string(out, tree.string(n));
      break;
    case NodeKind::Array:
      out += '[';
      for (uint32_t k = 0; k < n.size; ++k) {
        if (k) out += ',';
        write_node(out, tree, tree.item(n, k));
      }
      out += ']';
      break;
    case NodeKind::Object:
      out += '{';
      for (uint32_t k = 0; k < n.size; ++k) {
        const Member& m = tree.member(n, k);
        if (k) out += ',';
        write_string(out, tree.key(m));
        out += ':';
        write_node(out, tree, m.value);
      }
      out += '}';
      break;
  }
}

}  // namespace

JsonResult<core::CommandJson> Codec<core::CommandJson>::read(const In& in) {
  const Node& n = in.node();
  const std::string missing = "missing field `" + std::string(kCommandTag) + "`";
  core::CommandJson out;
  if (n.kind == NodeKind::Array) {
    if (n.size == 0) return std::unexpected(error_at(in, missing, n.end));
    const In tag = in.child(in.tree->item(n, 0));
    if (tag.node().kind != NodeKind::String) return std::unexpected(invalid_type(tag, "variant identifier"));
    write_node(out.text, *in.tree, in.index);
    return out;
  }
  if (n.kind != NodeKind::Object) return std::unexpected(invalid_type(in, "internally tagged enum Command"));
  int tag = -1;
  for (uint32_t k = 0; k < n.size; ++k) {
    const Member& m = in.tree->member(n, k);
    if (in.tree->key(m) != kCommandTag) continue;
    if (tag >= 0) return std::unexpected(error_at(in, "duplicate field `" + std::string(kCommandTag) + "`", m.key_end));
    const In value = in.child(m.value);
    if (value.node().kind != NodeKind::String) return std::unexpected(invalid_type(value, "variant identifier"));
    tag = static_cast<int>(k);
  }
  if (tag < 0) return std::unexpected(error_at(in, missing, n.end));
  // The tag first, as a command's writer puts it.
  const Member& t = in.tree->member(n, static_cast<uint32_t>(tag));
  out.text += '{';
  write_string(out.text, kCommandTag);
  out.text += ':';
  write_node(out.text, *in.tree, t.value);
  for (uint32_t k = 0; k < n.size; ++k) {
    if (static_cast<int>(k) == tag) continue;
    const Member& m = in.tree->member(n, k);
    out.text += ',';
    write_string(out.text, in.tree->key(m));
    out.text += ':';
    write_node(out.text, *in.tree, m.value);
  }
  out.text += '}';
  return out;
}

}  // namespace tw::json

namespace tw::core {

json::JsonResult<LogOp> log_op_from_text(std::string_view text) { return json::from_text<LogOp>(text); }
void write_log_op_json(std::string& out, const LogOp& op) { json::write_json(out, op); }
std::string log_op_to_json(const LogOp& op) { return json::to_json(op); }

void write_log_row_json(std::string& out, const LogRow& row) { json::write_json(out, row); }
std::string log_row_to_json(const LogRow& row) { return json::to_json(row); }
void write_log_rows_json(std::string& out, const std::vector<LogRow>& rows) { json::write_json(out, rows); }

}  // namespace tw::core
