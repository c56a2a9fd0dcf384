// Opening a v1 work copy: read-only (never created or written), with its schema untrusted,
// triggers, views and extension loading off and the defensive flag on, since the file is
// outside bytes and nothing in it may run.
#pragma once

#include <string>

#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::importer {

core::SqlResult<core::Connection> open_v1_read_only(const std::string& path);

}  // namespace tw::importer
