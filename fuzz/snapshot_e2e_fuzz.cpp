// A snapshot's end-to-end section as it comes from the box or from a joining device's snapshot:
// taking the member out of any document and reading it never crashes, every section that reads
// writes back to a text that reads to the same section, and the version rule answers for any
// version the body may claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/snapshot_e2e.h"

namespace {

void check_section_rewrites(const tw::core::SnapshotE2e& section) {
  const std::string text = tw::core::write_snapshot_e2e_json(section);
  auto tree = tw::json::from_text<tw::json::Value>(text);
  if (!tree) std::abort();
  auto again = tw::core::parse_snapshot_e2e(*tree);
  if (!again || !(*again == section)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tw::json::from_text<tw::json::Value>(text);
  if (!value) return 0;
  // The input as a whole snapshot, and as a section on its own.
  std::optional<tw::json::Value> member = tw::core::snapshot_e2e_member(*value);
  if (member) {
    if (!value->is_object() || value->find("e2e") == nullptr || !(*member == *value->find("e2e"))) std::abort();
    auto section = tw::core::parse_snapshot_e2e(*member);
    if (section) check_section_rewrites(*section);
    const tw::json::Value* v = value->find("v");
    if (v != nullptr && v->kind() == tw::json::Value::Kind::UInt) {
      const bool readable = tw::core::snapshot_version_readable(v->as_uint(), section.has_value());
      if (v->as_uint() > 2 && readable) std::abort();
    }
  }
  auto direct = tw::core::parse_snapshot_e2e(*value);
  if (direct) check_section_rewrites(*direct);
  return 0;
}
