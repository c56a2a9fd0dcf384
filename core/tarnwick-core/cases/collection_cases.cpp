// The collection family's place in the table of command cases: the four collection commands,
// the four global collection commands and the four tag commands, each routed to its case.
#include <variant>

#include "core/tarnwick-core/cases/collection_cases_collection.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/global_collection_cases.h"
#include "core/tarnwick-core/cases/tag_cases.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

// A case that takes the payload of one alternative; the table picks the alternative by index,
// so the payload is always there.
template <class Payload, auto Run>
CommandCase payload_case() {
  return [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> { return Run(w, std::get<Payload>(c)); };
}

// deleteX and restoreX carry only the id.
template <class Payload, auto Run, bool ToTrash>
CommandCase trash_case() {
  return [](OpenWrite& w, uint32_t, const Command& c) -> Result<void> {
    return Run(w, std::get<Payload>(c).id, ToTrash);
  };
}

}  // namespace

void add_collection_cases(CommandCases& cases) {
  auto& t = cases.cases;
  t[command_op_index("createCollection")] = payload_case<CreateCollection, create_collection>();
  t[command_op_index("updateCollection")] = payload_case<UpdateCollection, update_collection>();
  t[command_op_index("deleteCollection")] = trash_case<DeleteCollection, trash_or_restore_collection, true>();
  t[command_op_index("restoreCollection")] = trash_case<RestoreCollection, trash_or_restore_collection, false>();

  t[command_op_index("createGlobalCollection")] = payload_case<CreateGlobalCollection, create_global_collection>();
  t[command_op_index("updateGlobalCollection")] = payload_case<UpdateGlobalCollection, update_global_collection>();
  t[command_op_index("deleteGlobalCollection")] =
      trash_case<DeleteGlobalCollection, trash_or_restore_global_collection, true>();
  t[command_op_index("restoreGlobalCollection")] =
      trash_case<RestoreGlobalCollection, trash_or_restore_global_collection, false>();

  t[command_op_index("createTag")] = payload_case<CreateTag, create_tag>();
  t[command_op_index("updateTag")] = payload_case<UpdateTag, update_tag>();
  t[command_op_index("deleteTag")] = trash_case<DeleteTag, trash_or_restore_tag, true>();
  t[command_op_index("restoreTag")] = trash_case<RestoreTag, trash_or_restore_tag, false>();
}

}  // namespace tw::core
