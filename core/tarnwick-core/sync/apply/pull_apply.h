// The pull-and-apply transaction: the one change group in which other devices' lines enter the
// data. A short write first takes in the key records the pulled lines carry (it stays committed
// whatever follows), then one change group of the write path with the origin "sync" takes up
// this device's own log, strips old removals, takes in the device-list entries and the lines,
// works through key records and held snapshot parts, checks for mass deletes, applies what can
// be applied, notes what still waits, moves the pull cursor forward and runs the follow-up fixes.
// Refused lines, entries, key records and parts become problems of the summary; any other
// failure rolls the whole group back ("pulled" unchanged) and is returned.
#pragma once

#include <cstdint>
#include <functional>

#include "core/platform/clock.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"

namespace tw::core::sync {

// What one run uses besides the engine; the defaults are the engine's own.
struct PullApplyServices {
  // The wall clock in UTC milliseconds (0 before 1970): the age of removals to strip, the
  // far-clock limit of the gate and the time a line is kept aside; the computer's when null.
  platform::Clock* clock = nullptr;
};
// The computer's clock.
PullApplyServices default_pull_apply_services();

// Runs the transaction over `args` (see the file comment) and gives the summary of the run.
// notAllowed "Cloud Sync is off on this device." while sync is off, "Sync stopped on this
// device: {}." while it is halted; then nothing of the group is written.
// (One name per overload set: the pull answer store takes sync_pull_apply as a function value.)
Result<PullSummary> sync_pull_apply_with(Engine& engine, const PullApplyArgs& args, const PullApplyServices& services);
// The same with default_pull_apply_services().
Result<PullSummary> sync_pull_apply(Engine& engine, const PullApplyArgs& args);

}  // namespace tw::core::sync
