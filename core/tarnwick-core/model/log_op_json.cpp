// The one compiled copy of the codecs that log_op_json.h declares extern.
#include "core/tarnwick-core/model/log_op_json.h"

namespace tw::json {

template struct RecordCodec<core::LogOp>;
template struct RecordCodec<core::LogRow>;

}  // namespace tw::json
