// The lenient reading rules of BlockNote documents.
#include "core/importer/blocknote/blocknote_read.h"

#include <limits>

namespace tw::importer {

// The indexes must stay in step with kDocumentStatNames, since a value is matched to its name by
// position alone.
void document_stat_values(const DocumentStats& stats, uint64_t (&out)[6]) {
  out[0] = stats.blocks;
  out[1] = stats.styled_blocks;
  out[2] = stats.colored_runs;
  out[3] = stats.unknown_blocks;
  out[4] = stats.mentions;
  out[5] = stats.pictures;
}

// The pointer leads into the value itself, so it is good only while that value lives unchanged.
const std::string* bn_text(const json::Value* v) { return v != nullptr && v->is_string() ? &v->as_string() : nullptr; }

const std::string* bn_non_empty_text(const json::Value* v) {
  const std::string* s = bn_text(v);
  return s != nullptr && !s->empty() ? s : nullptr;
}

// The text "true" and the number 1 both count as false.
bool bn_true(const json::Value* v) { return v != nullptr && v->is_bool() && v->as_bool(); }

std::optional<int64_t> bn_whole_number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // The reader keeps a number written with a fraction or an exponent as a double, so only the
  // two integer kinds are whole numbers here.
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  // An unsigned value above the signed maximum gives nothing, where the cast would turn it into a
  // negative number.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->as_uint());
  return std::nullopt;
}

// The kind is checked before the lookup, so callers may pass a value of any kind.
const json::Value* bn_member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// The view points into the block's own text or at a literal, so it must not outlive the block.
std::string_view bn_block_type(const json::Value& block) {
  const std::string* t = bn_text(bn_member(block, "type"));
  return t != nullptr ? std::string_view(*t) : std::string_view("paragraph");
}

const json::Value* bn_props(const json::Value& block) {
  const json::Value* p = bn_member(block, "props");
  return p != nullptr && p->is_object() ? p : nullptr;
}

const json::Array* bn_children(const json::Value& block) {
  const json::Value* c = bn_member(block, "children");
  return c != nullptr && c->is_array() ? &c->as_array() : nullptr;
}

bool bn_block_is_styled(const json::Value& block) {
  const json::Value* props = bn_props(block);
  if (props == nullptr) return false;
  for (std::string_view key : {"textColor", "backgroundColor", "textAlignment"}) {
    const std::string* s = bn_text(props->find(key));
    // Both neutral words are accepted for all three keys: a textAlignment of "left" is not a
    // style, while "center" is, and one such key is enough.
    if (s != nullptr && *s != "default" && *s != "left") return true;
  }
  return false;
}

}  // namespace tw::importer
