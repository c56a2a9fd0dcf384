// Sealed sync lines: a line of an item that lives end to end keeps its device, number, chain and
// signature in the clear, but its body travels only as a seal made with the item's unit key,
// bound to the sync base, the line's device and number and the unit. Such a line's body is a
// carrier body (no content of its own) with the member "sealed" appended after its own members;
// key news travel the same way. Opening tells apart a line to apply, one that waits for keys,
// one that is bad for good and one from a newer app. Nothing here writes to the database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {

class E2eState;

// What sealing and opening need of the device's key state. The engine's form reads the stored
// record and the credential store through the key cache (EngineLineKeys); tests hand in rings.
class LineKeys {
 public:
  virtual ~LineKeys() = default;
  // Whether the ring now holds a current key for the unit (adding one when it has none); false
  // when no key can be had now (the ring is not at hand, or a pending key record waits).
  virtual Result<bool> ensure_unit_key(UnitKind kind, std::string_view unit) = 0;
  // Whether a key record of a newer epoch is waiting to be adopted.
  virtual Result<bool> has_pending_record() = 0;
  // The opened key ring, or nothing when it is not at hand on this device.
  virtual Result<std::optional<KeyRing>> unit_keys() = 0;

  // What seal_line asks, in its order: ensure_unit_key, has_pending_record, then the ring, shared
  // rather than copied; null when the line cannot be sealed now. A key state that can answer all
  // three in one look overrides it; the default asks the three above.
  virtual Result<std::shared_ptr<const KeyRing>> sealing_ring(UnitKind kind, std::string_view unit);
  // The ring open_line opens with, shared rather than copied; null when it is not at hand. The
  // default asks unit_keys.
  virtual Result<std::shared_ptr<const KeyRing>> opening_ring();
};

// The engine's key state on one connection inside the caller's transaction.
class EngineLineKeys final : public LineKeys {
 public:
  EngineLineKeys(E2eState& state, Connection& conn) : state_(state), conn_(conn) {}
  Result<bool> ensure_unit_key(UnitKind kind, std::string_view unit) override;
  Result<bool> has_pending_record() override;
  Result<std::optional<KeyRing>> unit_keys() override;
  // One look at the stored record and pending record each, the ring shared with the key cache.
  Result<std::shared_ptr<const KeyRing>> sealing_ring(UnitKind kind, std::string_view unit) override;
  Result<std::shared_ptr<const KeyRing>> opening_ring() override;

 private:
  E2eState& state_;
  Connection& conn_;
};

// The associated data of a line seal: the line tag, then base|device|n|kind|unit.
std::string line_aad(std::string_view base, std::string_view device, uint64_t n, UnitKind kind,
                     std::string_view unit);
// The associated data of a snapshot part's seal: the part tag, then base|seq|maker|kind|unit.
std::string part_aad(std::string_view base, uint64_t seq, std::string_view maker, UnitKind kind,
                     std::string_view unit);

// One member appended to a body's JSON text: its name (written unescaped) and its raw JSON value.
struct ExtensionKey {
  std::string name;
  std::string value;
  bool operator==(const ExtensionKey&) const = default;
};

// The object text with the members appended after its last member: trailing white space and the
// closing brace dropped, then ,"name":value for each, then "}". No members: only trimmed.
std::string append_extension_keys(std::string_view object_text, std::span<const ExtensionKey> members);

// A carrier body: v 2, a fresh id and group, `at` = now_ms (0 before 1970), actor user with the
// empty name, no ops, reason, collection or command.
sync::Body carrier_body(std::string hlc, sync::DeviceNumbers seen, uint64_t dl, std::optional<std::string> dlh,
                        int64_t now_ms);
// The same at the system clock's time.
sync::Body carrier_body(std::string hlc, sync::DeviceNumbers seen, uint64_t dl, std::optional<std::string> dlh);

// The base64 text of the body sealed under the unit's current key, or nothing when the line
// cannot be sealed now (no ring at hand, or a pending key record waits): the caller then keeps
// the line back; a line of such an item is never sent in the clear. Key-state failures are
// returned; a sealing failure is a refused EngineError.
Result<std::optional<std::string>> seal_line(LineKeys& keys, std::string_view base, std::string_view device,
                                             uint64_t n, const UnitRef& unit, std::string_view body_text);
Result<std::optional<std::string>> seal_line(E2eState& state, Connection& conn, std::string_view base,
                                             std::string_view device, uint64_t n, const UnitRef& unit,
                                             std::string_view body_text);

// The whole body text of a sealed line: the carrier built from the line's own body (its id,
// group, at, hlc, seen, dl and dlh) with "sealed" appended. This is the text the line hash and
// signature cover.
std::string sealed_line_body(const sync::Body& own_body, std::string_view sealed_text);

// The outcome of opening a pulled line.
struct LineOpening {
  enum class Kind : uint8_t {
    Opened,     // `body` is to be applied
    NoKeyRing,  // the key ring is not at hand on this device
    NoUnitKey,  // the ring holds no key with the seal's key id
    Bad,        // `bad` is "badBody" or "badSeal"; the line never opens
    Newer,      // the sealed body is of a newer format than this device reads
  };
  Kind kind = Kind::Opened;
  std::optional<sync::Body> body;
  std::string bad;
};

inline constexpr std::string_view kBadBody = "badBody";
inline constexpr std::string_view kBadSeal = "badSeal";

// The line opened: a plain line's body unchanged; a sealed line's opened body with the carrier's
// hlc, seen, dl and dlh. Keys are loaded only for a line that is sealed and well formed; their
// failures are returned as errors.
Result<LineOpening> open_line(LineKeys& keys, std::string_view base, const sync::Line& line,
                              const sync::Body& parsed);
Result<LineOpening> open_line(E2eState& state, Connection& conn, std::string_view base, const sync::Line& line,
                              const sync::Body& parsed);

// Whether a pulled body text carries the member "sealed" (the quoted name occurs and the
// text's extension members read with "sealed" present).
bool line_is_sealed(std::string_view body_text);

// Whether this device reads a body of version v: 0 and 1 always; 2 only when the text carries at
// least one of "sealed", "keys", "recv", "locked"; 3 and more never.
bool body_version_readable(uint64_t v, std::string_view body_text);

// A pulled body's extension members, read once for the three questions the apply asks of them
// (body_version_readable, line_is_sealed, open_line), which give the same answers from it as
// from the text. The text is read only when one of them would read it: its version is 2, or the
// quoted name "sealed" occurs in it.
struct PulledLineExt {
  bool quoted_sealed = false;  // the text holds "sealed" in quotes
  bool read = false;           // the extension members were read
  std::optional<LineExt> ext;  // what they read as; nothing when the text does not read as them
};
PulledLineExt read_pulled_line_ext(uint64_t v, std::string_view body_text);
bool line_is_sealed(const PulledLineExt& ext);
bool body_version_readable(uint64_t v, const PulledLineExt& ext);
// open_line with the extension members already read from line.body by read_pulled_line_ext.
Result<LineOpening> open_line(LineKeys& keys, std::string_view base, const sync::Line& line, const sync::Body& parsed,
                              const PulledLineExt& ext);
// open_line for a caller that opens one line after another (the apply's loops): the outcome is
// written into `out`, which the caller keeps from line to line, so that the opened body's texts
// and lists keep their room instead of being built and freed for every line. The result is the
// body to apply when the line opened, or null for every other outcome (`out.kind` and `out.bad`
// say which): for a sealed line `out.body`, for a plain line `parsed` itself, which is not copied.
// `out.body` is otherwise room for the next line and holds nothing to read. The outcome and the
// body are those the one-shot form gives, which calls this with a fresh outcome.
Result<const sync::Body*> open_line_into(LineKeys& keys, std::string_view base, const sync::Line& line,
                                         const sync::Body& parsed, const PulledLineExt& ext, LineOpening& out);

// A pulled body read once: `body` as parse_body_json reads the text, and `ext` as
// read_pulled_line_ext(body->v, text) reads it. The Body's reading passes over "sealed", "keys",
// "recv" and "locked" as members it does not know; here they are read in that same pass, so a
// carrier is read once for its Body, its version, its seal and its opening. A text that pass does
// not take as it stands (escapes in a member name, one of the four twice, anything the Body's
// one-pass road declines) is read the two ways as before. `ext` is left unread when the body
// does not read.
struct PulledBody {
  json::JsonResult<sync::Body> body;
  PulledLineExt ext;
};
PulledBody read_pulled_body(std::string_view body_text);

// Whether a body text that did not read as a Body is of a newer format: a JSON object whose "v"
// is an unsigned integer of at least 2, or whose reading error names an unknown field or an
// unknown variant. False for text that is not JSON.
bool is_newer_body(std::string_view body_text, std::string_view read_error);

// The unit of the ring's key (current or retired) with this key id, or nothing.
std::optional<UnitRef> unit_of_key_id(const KeyRing& ring, const KeyId& id);

}  // namespace tw::core
