// The JSON forms of a sealed attachment file's record (SealRecord, e2e/file_opener.h): as text
// for the sync_file_seal column ("v" first, declaration order) and as a value, the "e2e" member
// of the attachment's row in a put operation (keys sorted, so "at" first). Reading checks kinds
// and ranges only; the key, prefix and chunk are checked where a file is opened.
#pragma once

#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/e2e/file_opener.h"

namespace tw::core::sync {

json::JsonResult<SealRecord> read_seal_record(std::string_view text);
json::JsonResult<SealRecord> read_seal_record_value(const json::Value& value);
std::string write_seal_record(const SealRecord& record);
json::Value seal_record_value(const SealRecord& record);

}  // namespace tw::core::sync
