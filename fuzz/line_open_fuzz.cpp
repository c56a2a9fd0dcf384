// Reads arbitrary bytes as the body text of a pulled sync line and opens it with a fixed key
// ring, as sync apply does with every line another device sends; also runs the quick checks on
// the text. Every outcome is one of the opening's kinds, never a crash, and opening from the text
// alone (which reads a carrier's members once, "sealed" as a view) gives what opening with the
// members read the slow way gives. Reading the body once for its Body and its members gives
// what the two readings give, and opens alike, also into an outcome kept from input to input as
// the apply's loops keep it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/sync/line_seal.h"

namespace {

class FixedRingKeys final : public tw::core::LineKeys {
 public:
  FixedRingKeys() {
    tw::core::UnitKey unit;
    unit.kind = tw::core::UnitKind::Entry;
    unit.name = "E1";
    for (size_t i = 0; i < unit.key.size(); ++i) unit.key[i] = static_cast<uint8_t>(i);
    unit.key_id = tw::core::key_id(unit.key);
    unit.generation = 1;
    ring_.units.push_back(unit);
  }
  tw::Result<bool> ensure_unit_key(tw::core::UnitKind, std::string_view) override { return true; }
  tw::Result<bool> has_pending_record() override { return false; }
  tw::Result<std::optional<tw::core::KeyRing>> unit_keys() override { return std::optional(ring_); }

 private:
  tw::core::KeyRing ring_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)line_is_sealed(text);
  (void)body_version_readable(2, text);
  const PulledBody once = read_pulled_body(text);
  auto parsed = sync::parse_body_json(text);
  if (once.body.has_value() != parsed.has_value()) std::abort();
  if (!parsed) {
    if (once.body.error().text() != parsed.error().text() || once.ext.read) std::abort();
    return 0;
  }
  if (*once.body != *parsed) std::abort();
  const PulledLineExt twice = read_pulled_line_ext(parsed->v, text);
  if (once.ext.quoted_sealed != twice.quoted_sealed || once.ext.read != twice.read || once.ext.ext != twice.ext) {
    std::abort();
  }
  static FixedRingKeys keys;
  sync::Line line;
  line.device = "D1";
  line.n = 7;
  line.body = std::string(text);
  auto opened = open_line(keys, "B", line, *parsed);
  if (!opened) std::abort();  // the fixed ring never fails to load
  if (opened->kind == LineOpening::Kind::Opened && !opened->body) std::abort();
  if (opened->kind == LineOpening::Kind::Bad && opened->bad != kBadBody && opened->bad != kBadSeal) std::abort();
  auto slow = open_line(keys, "B", line, *parsed, read_pulled_line_ext(1, text));
  if (!slow || slow->kind != opened->kind || slow->body != opened->body || slow->bad != opened->bad) std::abort();
  auto from_once = open_line(keys, "B", line, *once.body, once.ext);
  if (!from_once || from_once->kind != opened->kind || from_once->body != opened->body || from_once->bad != opened->bad) {
    std::abort();
  }
  static LineOpening kept;
  auto into = open_line_into(keys, "B", line, *once.body, once.ext, kept);
  if (!into || kept.kind != opened->kind || kept.bad != opened->bad) std::abort();
  if ((*into != nullptr) != opened->body.has_value()) std::abort();
  if (*into != nullptr && **into != *opened->body) std::abort();
  return 0;
}
