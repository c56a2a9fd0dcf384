// Asking the box to purge what it holds of this device's old lines once their data was stripped
// from History here. "purge_upto" is the box position up to which the box may purge, "purge_told"
// the position up to which the box accepted a purge; a request is made only while the first is
// ahead of the second, and the second never passes the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

class DeviceSigner;

// The body of the box's purge call, signed by this device over purge_text(base, device, upto, at).
struct PurgeRequest {
  std::string base;
  std::string device;
  uint64_t upto = 0;  // a box sequence number
  int64_t at = 0;     // UTC ms when the request was made
  std::string sig;    // standard base64 with padding of the Ed25519 signature
  bool operator==(const PurgeRequest&) const = default;
};

// Inside the caller's read transaction: notAllowed while sync is off or while the device list
// does not hold this device with the signer's key; none when "purge_upto" is 0 or "purge_told"
// has reached it; otherwise the request for "purge_upto" made at `now_ms`.
Result<std::optional<PurgeRequest>> build_purge_request(Connection& conn, std::string_view device,
                                                        const DeviceSigner& signer, int64_t now_ms);

// Inside the caller's write transaction: notAllowed while sync is off; when "purge_told" is below
// `upto`, stores min("purge_upto", `upto`) as "purge_told"; otherwise writes nothing.
Result<void> record_purge_told(Connection& conn, uint64_t upto);

}  // namespace tw::core::sync
