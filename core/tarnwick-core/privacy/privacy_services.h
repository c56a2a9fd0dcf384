// The write services of the privacy rules, which every engine installs when it opens: the caller
// check (pairing keys), the Connected AIs bookkeeping, the per-thread permission state of a
// write, the fixed order of checks around an AI's batch and undo, and the privacy checks of
// undo. The automation steps of a batch stay with the automations' own services.
//
// One object serves one engine and may be used from several threads at once: its only shared
// state is the map of the last recorded use of each AI, behind its own mutex; everything else a
// write needs is per thread.
#pragma once

#include <memory>

#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

std::shared_ptr<WriteServices> make_privacy_write_services();

}  // namespace tw::core
