// Which chats and attachments the folder must keep sealed because they would give a private
// entry away: attachments a private entry holds or links, chats that name a private entry (or
// whose agent is one, or that continue a sealed chat, or that name a left-out attachment), and
// every attachment a sealed chat names. The scan runs over the whole model at every write pass.
#pragma once

#include "core/folder/model/folder_model.h"

namespace tw::folder {

struct SealedSets {
  IdSet sealed_chats;
  IdSet left_out_attachments;
  bool operator==(const SealedSets&) const = default;
};

// Pure: reads the model, changes nothing. Chats and messages in the Trash count too.
SealedSets compute_sealed_sets(const FolderModel& model);

}  // namespace tw::folder
