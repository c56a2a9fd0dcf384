#include "core/tarnwick-core/sync/sync_frames.h"

namespace tw::core {

Result<ApplyOutcome> Engine::write_group(const Actor& actor, std::optional<std::string> origin,
                                         const std::function<Result<void>(OpenWrite&)>& body) {
  // The one write path's frame; the body decides whether a group without a line may commit.
  return run_write(*this, actor, std::move(origin), false, body);
}

}  // namespace tw::core
