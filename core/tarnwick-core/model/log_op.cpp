/*
 * Reads and writes the log's records as JSON by passing each call to the json templates, so that
 * callers of these plain functions need not include the codecs; a LogRow is written but never read
 * here.
 */
#include "core/tarnwick-core/model/log_op.h"

#include "core/tarnwick-core/model/log_op_json.h"

namespace tw::core {

json::JsonResult<LogOp> log_op_from_text(std::string_view text) { return json::from_text<LogOp>(text); }
void write_log_op_json(std::string& out, const LogOp& op) { json::write_json(out, op); }
std::string log_op_to_json(const LogOp& op) { return json::to_json(op); }

void write_log_row_json(std::string& out, const LogRow& row) { json::write_json(out, row); }
std::string log_row_to_json(const LogRow& row) { return json::to_json(row); }
void write_log_rows_json(std::string& out, const std::vector<LogRow>& rows) { json::write_json(out, rows); }

}  // namespace tw::core
