// The gate every pulled line passes before anything of it is applied: the line's device must be
// on the account's device list (and, when removed, the line within its removal point), the line
// must verify (hash, then signature), and it must be new to this device's copy of that device's
// chain. Sound new lines hand their key news to the end-to-end intake and their answers to
// paused changes on, and wait in {side}.sync_inbox for the apply. Nothing of the person's data
// changes here. A refused line becomes a problem of the pull's report and the other lines go
// on; only a storage error ends the step (the caller's transaction then rolls back).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class E2eState;
}

namespace tw::core::sync {

// The problem codes of the intake.
inline constexpr std::string_view kProblemUnknownDevice = "unknownDevice";
inline constexpr std::string_view kProblemRemovedDevice = "removedDevice";
inline constexpr std::string_view kProblemBadSignature = "badSignature";
inline constexpr std::string_view kProblemBadHash = "badHash";
inline constexpr std::string_view kProblemFork = "fork";
inline constexpr std::string_view kProblemOwnAhead = "ownAhead";
// The "halted" value a correctly signed own line beyond the last one made here writes.
inline constexpr std::string_view kHaltedOwnAhead = "ownAhead";

// How a line stands against its listed device's key: BadSignature when the key does not read
// as base64 (either alphabet), else what verify_line finds under `base`.
LineCheck check_listed_line(std::string_view base, const Line& line, const DeviceState& listed);

// Takes the pulled lines in their order (consuming them) on the context's writer: each refused
// line is noted in the report's problems, each pulled line already held here counts in
// `already_had`, each sound new line is stored once. A correctly signed own line beyond the
// last one made here sets "halted" to "ownAhead" and the step goes on. The result is true when
// a line was refused as "unknownDevice": the caller then leaves the pull cursor where it was,
// so the same lines come again once the device list names their device.
Result<bool> take_in_pulled_lines(PullApplyContext& context, E2eState& e2e, std::vector<Line> lines);

}  // namespace tw::core::sync
