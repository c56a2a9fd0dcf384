#include "core/tarnwick-core/sync/apply/pull_context.h"

namespace tw::core::sync {

void note_remote_clock(PullApplyContext& context, std::string_view hlc) {
  // Clocks compare as byte strings; std::string's ordering does exactly that (unsigned bytes,
  // a prefix first).
  if (!context.newest_remote_clock || *context.newest_remote_clock < hlc) context.newest_remote_clock = std::string(hlc);
}

}  // namespace tw::core::sync
