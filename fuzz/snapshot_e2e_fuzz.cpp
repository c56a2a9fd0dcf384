// A snapshot's end-to-end section as it comes from the box or from a joining device's snapshot:
// taking the member out of any document and reading it never crashes, every section that reads
// writes back to a text that reads to the same section, and the version rule answers for any
// version the body may claim. The whole check of an incoming snapshot runs on every input too,
// signed for the cover the seeds carry, so bytes that reach past the signature are read as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"

namespace {

void check_section_rewrites(const tw::core::SnapshotE2e& section) {
  const std::string text = tw::core::write_snapshot_e2e_json(section);
  auto tree = tw::json::from_text<tw::json::Value>(text);
  if (!tree) std::abort();
  auto again = tw::core::parse_snapshot_e2e(*tree);
  if (!again || !(*again == section)) std::abort();
}

// The maker of the seeds' snapshots ("DM" at seq 5 of base "B"), listed with its key.
struct SnapshotFuzzMaker {
  tw::core::Ed25519Signer signer;
  tw::core::sync::DeviceList devices;
};

const SnapshotFuzzMaker* snapshot_fuzz_maker() {
  static const SnapshotFuzzMaker* maker = [] {
    auto signer = tw::core::Ed25519Signer::generate();
    if (!signer) std::abort();
    auto* made = new SnapshotFuzzMaker{std::move(*signer), {}};
    const auto key = made->signer.public_key();
    made->devices.devices["DM"] = tw::core::sync::DeviceState{false, 0, tw::core::base64_encode(key), ""};
    return made;
  }();
  return maker;
}

void check_signed_snapshot(std::string_view text) {
  const SnapshotFuzzMaker* maker = snapshot_fuzz_maker();
  const std::string hash = tw::core::sha256_hex(text);
  auto sig = tw::core::sync::sign_snapshot(maker->signer, "B", "DM", 5, hash);
  if (!sig) std::abort();
  for (auto way : {tw::core::SnapshotWay::CopyFromBox, tw::core::SnapshotWay::Join}) {
    auto checked = tw::core::check_snapshot(way, "B", tw::core::SnapshotCover{"B", "DM", 5, hash}, text, *sig,
                                            maker->devices);
    if (!checked) continue;
    // What passed is what its cover says, at a version this device reads.
    if (checked->body.base != "B" || checked->body.device != "DM" || checked->body.seq != 5) std::abort();
    if (!tw::core::snapshot_version_readable(checked->body.v, checked->e2e.has_value())) std::abort();
    if (checked->e2e) check_section_rewrites(*checked->e2e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_signed_snapshot(text);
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
