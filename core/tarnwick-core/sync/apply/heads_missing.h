// Which other devices' chains stop short here. Lines of a device apply strictly in order, so one
// missing line holds back every later one; this finds, for every other device, whether a line
// is known to exist that this device lacks, from four kinds of evidence: a gap right after what
// is held while later lines wait in the inbox, a removed device whose lines up to its removal
// point are not all here, the lines a waiting line's author had already seen of other devices,
// and the heads the pulls recorded ("head:{device}"). Reads only, in the caller's transaction.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// Device id -> the last line of it taken in here, for the devices that miss a line. A waiting
// line that does not read is passed over. An inbox table missing on the open side holds nothing.
Result<DeviceNumbers> sync_heads_missing(Connection& conn, std::string_view device);

}  // namespace tw::core::sync
