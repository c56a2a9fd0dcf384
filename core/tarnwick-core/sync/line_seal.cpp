// Sealing and opening sync line bodies. The checks of open_line run cheapest first, and keys are
// loaded only for a line that is sealed and well formed, so plain lines and broken carriers never
// touch the key state.
#include "core/tarnwick-core/sync/line_seal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "core/json/direct_read.h"
#include "core/json/tree.h"
#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core {
namespace {

constexpr std::string_view kQuotedSealed = "\"sealed\"";

// tag, then base|first|second|kind|unit: the one shape of line and part associated data. It is
// built on the stack when it fits, as every real line's does, so a line opens or seals without
// allocating for it. Room for the seal's head is kept in front of it, where an opening puts the
// head, so the cipher reads the whole associated data in one run.
class SealAadText {
 public:
  SealAadText(std::string_view tag, std::string_view base, std::string_view first, std::string_view second,
              UnitKind kind, std::string_view unit) {
    const std::string_view kind_name = unit_kind_text(kind);
    const std::string_view pieces[] = {tag, base, "|", first, "|", second, "|", kind_name, "|", unit};
    size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    char* out = small_.data();
    if (kSealAadHeadSize + size > small_.size()) {
      large_.resize(kSealAadHeadSize + size);
      out = large_.data();
    }
    head_ = out;
    out += kSealAadHeadSize;
    text_ = std::string_view(out, size);
    for (std::string_view p : pieces) out = std::copy(p.begin(), p.end(), out);
  }
  SealAadText(const SealAadText&) = delete;
  SealAadText& operator=(const SealAadText&) = delete;

  std::string_view text() const { return text_; }
  std::span<const uint8_t> bytes() const { return platform::as_bytes(text_); }
  // The room for the seal's head, then the text: what open_headed_in_place takes.
  std::span<uint8_t> with_head_room() {
    return {reinterpret_cast<uint8_t*>(head_), kSealAadHeadSize + text_.size()};
  }

 private:
  std::array<char, kSealAadHeadSize + 256> small_;
  std::string large_;
  char* head_ = nullptr;
  std::string_view text_;
};

// A number in decimal without sign or leading zeros, in a buffer of the caller's.
std::string_view decimal_text(uint64_t n, std::array<char, 20>& room) {
  auto end = std::to_chars(room.data(), room.data() + room.size(), n).ptr;
  return {room.data(), static_cast<size_t>(end - room.data())};
}

// The line's associated data, on the stack.
struct LineAad {
  LineAad(std::string_view base, std::string_view device, uint64_t n, UnitKind kind, std::string_view unit)
      : text(kLineSealTag, base, device, decimal_text(n, number), kind, unit) {}
  std::array<char, 20> number;
  SealAadText text;
};

// An outcome without a body to apply, set in the caller's record: its body stays as room.
const sync::Body* line_outcome(LineOpening& out, LineOpening::Kind kind, std::string_view bad = {}) {
  out.kind = kind;
  out.bad.assign(bad);
  return nullptr;
}

const sync::Body* bad_line(LineOpening& out, std::string_view reason) {
  return line_outcome(out, LineOpening::Kind::Bad, reason);
}

// A plain line: its own body is the one to apply.
const sync::Body* plain_line(LineOpening& out, const sync::Body& parsed) {
  line_outcome(out, LineOpening::Kind::Opened);
  return &parsed;
}

// The one-shot outcome of an opening written by `open_into` into a fresh record: the body to
// apply copied into it for a plain line, none for an outcome that is not Opened.
template <class OpenInto>
Result<LineOpening> one_shot_opening(const sync::Body& parsed, OpenInto&& open_into) {
  // Built from all of its members, none value-initialised: that would clear the whole outcome,
  // the room of its body included, before the body is built there.
  Result<LineOpening> result(std::in_place, LineOpening::Kind::Opened, std::nullopt, std::string());
  Result<const sync::Body*> opened = open_into(*result);
  // One object returned on every path, so that it is built where the caller keeps it.
  if (!opened) {
    result = std::unexpected(std::move(opened.error()));
  } else if (*opened == nullptr) {
    result->body.reset();
  } else if (*opened == &parsed) {
    result->body.emplace(parsed);
  }
  return result;
}

// The ring's first key (current or retired) with this id, as the ring opens seals with it.
const UnitKey* unit_key_of_id(const KeyRing& ring, const KeyId& id) {
  for (const UnitKey& u : ring.units) {
    if (u.key_id == id) return &u;
  }
  return nullptr;
}

bool has_extension_member(const LineExt& ext) {
  return ext.sealed.has_value() || ext.keys.has_value() || ext.recv.has_value() || ext.locked.has_value();
}

bool carrier_has_content(const sync::Body& body) {
  return !body.ops.empty() || body.command.has_value() || body.reason.has_value() || body.collection.has_value();
}

// The extension members as far as sealing needs them: read only where "sealed" occurs quoted.
PulledLineExt members_for_seal(std::string_view body_text) {
  // A version of 1 asks for nothing on its own, so only the quoted name leads to a reading.
  return read_pulled_line_ext(1, body_text);
}

// The four extension members of a carrier as one pass over its object meets them, with "sealed"
// left as a view into the text instead of a copy. Each is read by the rule LineExt's reading
// gives it; a second of any of them declines, as a duplicate member does there.
struct CarrierMembers {
  std::optional<std::string_view> sealed;
  std::optional<KeysRecord> keys;
  std::optional<std::string> recv;
  std::optional<LockedCopy> locked;
  bool seen_sealed = false, seen_keys = false, seen_recv = false, seen_locked = false;

  // The value of the member `name` (read unescaped), after its colon: one of the four read, any
  // other passed over. False where the reading declines.
  bool read(std::string_view name, json::direct::Cursor& c) {
    auto first_time = [](bool& seen) { return !std::exchange(seen, true); };
    if (name == "sealed") {
      if (!first_time(seen_sealed)) return false;
      if (c.peek() == 'n') {
        json::NodeKind kind = json::NodeKind::Bool;
        bool flag = false;
        sealed.reset();
        return c.literal(kind, flag) && kind == json::NodeKind::Null;
      }
      std::string_view value;
      if (!c.raw_string(value)) return false;
      sealed = value;
      return true;
    }
    if (name == "keys") return first_time(seen_keys) && json::direct::Rule<std::optional<KeysRecord>>::read(c, keys);
    if (name == "recv") return first_time(seen_recv) && json::direct::Rule<std::optional<std::string>>::read(c, recv);
    if (name == "locked") {
      return first_time(seen_locked) && json::direct::Rule<std::optional<LockedCopy>>::read(c, locked);
    }
    return c.skip_value();
  }

  // What reading the same text as a LineExt gives.
  LineExt line_ext() && {
    LineExt out;
    if (sealed) out.sealed.emplace(*sealed);
    out.keys = std::move(keys);
    out.recv = std::move(recv);
    out.locked = std::move(locked);
    return out;
  }
};

// The carrier's extension members as opening needs them, in one pass. It takes a text only where
// reading it as a LineExt takes it and finds the same "sealed": the same object rules, the four
// members read by CarrierMembers, every other member checked and passed over. Where it would
// have to decide more (a member name or a "sealed" with escapes, one of the four names twice) it
// declines, and the caller reads the text as a LineExt. A member name matched here was read
// unescaped, so a text it takes with "sealed" present holds the quoted name "sealed".
bool read_carrier_seal(std::string_view text, std::optional<std::string_view>& sealed) {
  json::direct::Cursor c(text);
  CarrierMembers members;
  const bool read = json::direct::read_items(c, '{', [&] {
    std::string_view name;
    return c.raw_string(name) && c.eat(':') && members.read(name, c);
  });
  if (!read || !c.at_end()) return false;
  sealed = members.sealed;
  return true;
}

bool valid_utf8(std::span<const uint8_t> bytes) {
  std::string_view rest = platform::as_chars(bytes);
  while (!rest.empty()) {
    if (!schema::decode_utf8(rest)) return false;
  }
  return true;
}

}  // namespace

Result<bool> EngineLineKeys::ensure_unit_key(UnitKind kind, std::string_view unit) {
  return tw::core::ensure_unit_key(state_, conn_, kind, unit);
}

Result<bool> EngineLineKeys::has_pending_record() {
  auto pending = load_pending_record(conn_);
  if (!pending) return fail(std::move(pending.error()));
  return pending->has_value();
}

Result<std::optional<KeyRing>> EngineLineKeys::unit_keys() { return load_unit_keys(state_, conn_); }

Result<std::shared_ptr<const KeyRing>> EngineLineKeys::sealing_ring(UnitKind kind, std::string_view unit) {
  return ring_for_sealing(state_, conn_, kind, unit);
}

Result<std::shared_ptr<const KeyRing>> EngineLineKeys::opening_ring() { return shared_unit_keys(state_, conn_); }

Result<std::shared_ptr<const KeyRing>> LineKeys::sealing_ring(UnitKind kind, std::string_view unit) {
  auto ensured = ensure_unit_key(kind, unit);
  if (!ensured) return fail(std::move(ensured.error()));
  if (!*ensured) return std::shared_ptr<const KeyRing>{};
  auto pending = has_pending_record();
  if (!pending) return fail(std::move(pending.error()));
  if (*pending) return std::shared_ptr<const KeyRing>{};
  return opening_ring();
}

Result<std::shared_ptr<const KeyRing>> LineKeys::opening_ring() {
  auto ring = unit_keys();
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) return std::shared_ptr<const KeyRing>{};
  return std::make_shared<const KeyRing>(std::move(**ring));
}

std::string line_aad(std::string_view base, std::string_view device, uint64_t n, UnitKind kind,
                     std::string_view unit) {
  return std::string(LineAad(base, device, n, kind, unit).text.text());
}

std::string part_aad(std::string_view base, uint64_t seq, std::string_view maker, UnitKind kind,
                     std::string_view unit) {
  std::array<char, 20> number;
  return std::string(SealAadText(kPartSealTag, base, decimal_text(seq, number), maker, kind, unit).text());
}

std::string append_extension_keys(std::string_view object_text, std::span<const ExtensionKey> members) {
  std::string_view text = schema::trim_unicode_space_end(object_text);
  if (members.empty()) return std::string(text);
  if (!text.empty() && text.back() == '}') text.remove_suffix(1);
  std::string out;
  size_t extra = 1;
  for (const ExtensionKey& m : members) extra += m.name.size() + m.value.size() + 4;
  out.reserve(text.size() + extra);
  out.append(text);
  for (const ExtensionKey& m : members) {
    out.append(",\"").append(m.name).append("\":").append(m.value);
  }
  out.push_back('}');
  return out;
}

sync::Body carrier_body(std::string hlc, sync::DeviceNumbers seen, uint64_t dl, std::optional<std::string> dlh,
                        int64_t now_ms) {
  sync::Body body;
  body.v = 2;
  body.id = new_row_id_text();
  body.group = new_row_id_text();
  body.hlc = std::move(hlc);
  body.at = now_ms < 0 ? 0 : now_ms;
  body.actor = sync::BodyActor{schema::ActorKind::User, {}};
  body.seen = std::move(seen);
  body.dl = dl;
  body.dlh = std::move(dlh);
  return body;
}

sync::Body carrier_body(std::string hlc, sync::DeviceNumbers seen, uint64_t dl, std::optional<std::string> dlh) {
  return carrier_body(std::move(hlc), std::move(seen), dl, std::move(dlh), platform::wall_clock_ms());
}

Result<std::optional<std::string>> seal_line(LineKeys& keys, std::string_view base, std::string_view device,
                                             uint64_t n, const UnitRef& unit, std::string_view body_text) {
  auto ring = keys.sealing_ring(unit.kind, unit.unit);
  if (!ring) return std::unexpected(std::move(ring.error()));
  if (!*ring) return std::optional<std::string>{};
  const LineAad aad(base, device, n, unit.kind, unit.unit);
  auto seal = seal_with_random_nonce(**ring, unit.kind, unit.unit, platform::as_bytes(body_text), aad.text.bytes());
  if (!seal) return fail(e2e_error_to_engine_error(seal.error()));
  return std::optional<std::string>{base64_encode(*seal)};
}

Result<std::optional<std::string>> seal_line(E2eState& state, Connection& conn, std::string_view base,
                                             std::string_view device, uint64_t n, const UnitRef& unit,
                                             std::string_view body_text) {
  EngineLineKeys keys(state, conn);
  return seal_line(keys, base, device, n, unit, body_text);
}

std::string sealed_line_body(const sync::Body& own_body, std::string_view sealed_text) {
  sync::Body carrier;
  carrier.v = 2;
  carrier.id = own_body.id;
  carrier.group = own_body.group;
  carrier.hlc = own_body.hlc;
  carrier.at = own_body.at;
  carrier.actor = sync::BodyActor{schema::ActorKind::User, {}};
  carrier.seen = own_body.seen;
  carrier.dl = own_body.dl;
  carrier.dlh = own_body.dlh;
  std::string value;
  value.reserve(sealed_text.size() + 2);
  // The sealed text is base64, so it needs no escaping inside its JSON string.
  value.push_back('"');
  value.append(sealed_text);
  value.push_back('"');
  const ExtensionKey member{"sealed", std::move(value)};
  return append_extension_keys(sync::write_body_json(carrier), std::span(&member, 1));
}

std::optional<UnitRef> unit_of_key_id(const KeyRing& ring, const KeyId& id) {
  const UnitKey* u = unit_key_of_id(ring, id);
  if (!u) return std::nullopt;
  return UnitRef{u->kind, u->name};
}

bool is_newer_body(std::string_view body_text, std::string_view read_error) {
  auto tree = json::Tree::parse(body_text);
  if (!tree) return false;
  const json::Node& root = tree->node(tree->root());
  if (root.kind != json::NodeKind::Object) return false;
  for (uint32_t k = 0; k < root.size; ++k) {
    const json::Member& m = tree->member(root, k);
    if (tree->key(m) != "v") continue;
    const json::Node& v = tree->node(m.value);
    if (v.kind == json::NodeKind::UInt && v.u >= 2) return true;
    break;
  }
  return read_error.find("unknown field") != std::string_view::npos ||
         read_error.find("unknown variant") != std::string_view::npos;
}

namespace {

// The outcome of a seal's plaintext: the body it reads as, with the carrier's hlc, seen, dl and
// dlh, or Newer or Bad. The body is read straight into the outcome's room, over whatever an
// earlier line left there.
const sync::Body* opened_body(std::span<const uint8_t> plain, const sync::Body& parsed, LineOpening& out) {
  sync::Body& body = out.body ? *out.body : out.body.emplace();
  const std::string_view text = platform::as_chars(plain);
  // The one-pass road first, as every body is read; what it declines is read again on the tree
  // road, which gives the error the newer-format test needs.
  if (!json::read_direct_into(text, body)) {
    auto read = sync::parse_body_json_bytes(plain);
    if (!read) {
      if (valid_utf8(plain) && is_newer_body(text, read.error().text())) {
        return line_outcome(out, LineOpening::Kind::Newer);
      }
      return bad_line(out, kBadBody);
    }
    body = std::move(*read);
  }
  if (body.v >= 2) return line_outcome(out, LineOpening::Kind::Newer);
  body.hlc = parsed.hlc;
  body.seen = parsed.seen;
  body.dl = parsed.dl;
  body.dlh = parsed.dlh;
  line_outcome(out, LineOpening::Kind::Opened);
  return &body;
}

// Opening a line found sealed, from the carrier's check on: `sealed` is the carrier's "sealed"
// text. The opened body is read straight into the caller's outcome.
Result<const sync::Body*> open_sealed(LineKeys& keys, std::string_view base, const sync::Line& line,
                                      const sync::Body& parsed, std::string_view sealed, LineOpening& out) {
  if (carrier_has_content(parsed)) return bad_line(out, kBadBody);
  // The seal is decoded into a buffer of this call's own and opened in place there; a line's
  // seal fits on the stack up to bodies of about 4 KB.
  std::array<uint8_t, 4096> small;
  std::vector<uint8_t> large;
  std::span<uint8_t> room(small);
  if (base64_decoded_capacity(sealed.size()) > room.size()) {
    large.resize(base64_decoded_capacity(sealed.size()));
    room = large;
  }
  auto decoded = base64_decode_lenient_into(sealed, room);
  if (!decoded) return bad_line(out, kBadSeal);
  auto head = read_seal_head(room.first(*decoded));
  if (!head) return bad_line(out, kBadSeal);
  auto ring = keys.opening_ring();
  if (!ring) return std::unexpected(std::move(ring.error()));
  if (!*ring) return line_outcome(out, LineOpening::Kind::NoKeyRing);
  const UnitKey* unit = unit_key_of_id(**ring, head->key_id);
  if (!unit) return line_outcome(out, LineOpening::Kind::NoUnitKey);
  // The key was found by the id the head names, so the head is not read again.
  LineAad aad(base, line.device, line.n, unit->kind, unit->name);
  auto plain = open_headed_in_place(unit->key, *head, aad.text.with_head_room());
  if (!plain) return bad_line(out, kBadSeal);
  return opened_body(*plain, parsed, out);
}

}  // namespace

Result<LineOpening> open_line(LineKeys& keys, std::string_view base, const sync::Line& line,
                              const sync::Body& parsed) {
  // A carrier is of version 2: its members are read once, "sealed" as a view into the text, and
  // the search for the quoted name is not needed (read_carrier_seal). Any other body is plain
  // unless the quoted name occurs, which one search tells.
  if (parsed.v == 2) {
    std::optional<std::string_view> sealed;
    if (read_carrier_seal(line.body, sealed)) {
      return one_shot_opening(parsed, [&](LineOpening& out) -> Result<const sync::Body*> {
        if (!sealed) return plain_line(out, parsed);
        return open_sealed(keys, base, line, parsed, *sealed, out);
      });
    }
  }
  return open_line(keys, base, line, parsed, members_for_seal(line.body));
}

Result<LineOpening> open_line(LineKeys& keys, std::string_view base, const sync::Line& line, const sync::Body& parsed,
                              const PulledLineExt& pulled) {
  return one_shot_opening(
      parsed, [&](LineOpening& out) { return open_line_into(keys, base, line, parsed, pulled, out); });
}

Result<const sync::Body*> open_line_into(LineKeys& keys, std::string_view base, const sync::Line& line,
                                         const sync::Body& parsed, const PulledLineExt& pulled, LineOpening& out) {
  if (!line_is_sealed(pulled)) return plain_line(out, parsed);
  return open_sealed(keys, base, line, parsed, *pulled.ext->sealed, out);
}

Result<LineOpening> open_line(E2eState& state, Connection& conn, std::string_view base, const sync::Line& line,
                              const sync::Body& parsed) {
  EngineLineKeys keys(state, conn);
  return open_line(keys, base, line, parsed);
}

PulledLineExt read_pulled_line_ext(uint64_t v, std::string_view body_text) {
  PulledLineExt out;
  out.quoted_sealed = body_text.find(kQuotedSealed) != std::string_view::npos;
  if (v == 2 || out.quoted_sealed) {
    out.read = true;
    auto ext = parse_keys_envelope_json(body_text);
    if (ext) out.ext = std::move(*ext);
  }
  return out;
}

PulledBody read_pulled_body(std::string_view body_text) {
  // The Body's one-pass reading hands the members it does not know to CarrierMembers, which
  // takes the four extension members and passes over the rest as the Body's reading would. A
  // name with escapes declines, so every member it reads was named as it stands in the text.
  json::direct::Cursor c(body_text);
  sync::Body body;
  CarrierMembers members;
  auto other = [&members](std::string_view name, bool raw, json::direct::Cursor& cursor) {
    return raw && members.read(name, cursor);
  };
  if (!json::direct::read_record(c, body, other) || !c.at_end()) {
    PulledBody out{sync::parse_body_json(body_text), {}};
    if (out.body) out.ext = read_pulled_line_ext(out.body->v, body_text);
    return out;
  }
  PulledBody out{std::move(body), {}};
  // A "sealed" member read here was named unescaped, so the quoted name is in the text; without
  // one, the search decides, as read_pulled_line_ext's does.
  out.ext.quoted_sealed = members.seen_sealed || body_text.find(kQuotedSealed) != std::string_view::npos;
  if (out.body->v == 2 || out.ext.quoted_sealed) {
    out.ext.read = true;
    out.ext.ext = std::move(members).line_ext();
  }
  return out;
}

bool line_is_sealed(const PulledLineExt& ext) { return ext.quoted_sealed && ext.ext && ext.ext->sealed.has_value(); }

bool body_version_readable(uint64_t v, const PulledLineExt& ext) {
  if (v <= 1) return true;
  if (v > 2) return false;
  return ext.ext && has_extension_member(*ext.ext);
}

// The text forms answer their one question by the same rules as the once-read form.
bool line_is_sealed(std::string_view body_text) {
  return line_is_sealed(members_for_seal(body_text));
}

bool body_version_readable(uint64_t v, std::string_view body_text) {
  if (v != 2) return v <= 1;
  return body_version_readable(v, read_pulled_line_ext(v, body_text));
}

}  // namespace tw::core
