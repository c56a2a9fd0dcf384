// The one compiled copy of the codecs that commands_json.h declares extern.
#include "core/tarnwick-core/commands/commands_json.h"

namespace tw::json {

// An instantiation definition must follow the extern declaration of the same codec when one file
// sees both, which including the header first guarantees. It compiles every member of the codec
// here. A codec that is extern in the header but absent from this list still compiles everywhere
// and then fails at link time with undefined symbols.
template struct RecordCodec<core::CreateCollection>;
template struct RecordCodec<core::UpdateCollection>;
template struct RecordCodec<core::CreateGlobalCollection>;
template struct RecordCodec<core::UpdateGlobalCollection>;
template struct RecordCodec<core::CreateTag>;
template struct RecordCodec<core::UpdateTag>;
// The delete and restore commands share two record descriptions but are distinct C++ types, so the
// codec of each has to be named here separately.
template struct RecordCodec<core::DeleteCollection>;
template struct RecordCodec<core::RestoreCollection>;
template struct RecordCodec<core::DeleteProperty>;
template struct RecordCodec<core::RestoreProperty>;
template struct RecordCodec<core::RestoreEntry>;
template struct RecordCodec<core::DeleteTag>;
template struct RecordCodec<core::RestoreTag>;
template struct RecordCodec<core::DeleteGlobalCollection>;
template struct RecordCodec<core::RestoreGlobalCollection>;
template struct RecordCodec<core::DeleteChat>;
template struct RecordCodec<core::RestoreChat>;
template struct RecordCodec<core::Purge>;
template struct RecordCodec<core::SetRowTimes>;
template struct RecordCodec<core::SetSetting>;
template struct RecordCodec<core::PatchSetting>;
template struct RecordCodec<core::CreateProperty>;
template struct RecordCodec<core::UpdateProperty>;
template struct RecordCodec<core::SetValue>;
template struct RecordCodec<core::AddMember>;
template struct RecordCodec<core::RemoveMember>;
template struct RecordCodec<core::EntryDate>;
template struct RecordCodec<core::CreateEntry>;
template struct RecordCodec<core::UpdateEntry>;
template struct RecordCodec<core::DeleteEntry>;
template struct RecordCodec<core::DuplicateEntry>;
template struct RecordCodec<core::MoveEntry>;
template struct RecordCodec<core::MoveToCollection>;
template struct RecordCodec<core::ReplaceMarkdown>;
template struct RecordCodec<core::ReplaceMarkdownFrom>;
template struct RecordCodec<core::VornUpdate>;
// The edit kinds are records and stand above; the edit itself is a variant, hence UnionCodec.
template struct UnionCodec<core::DocEdit>;
template struct RecordCodec<core::EditDocument>;
template struct RecordCodec<core::CreateChat>;
template struct RecordCodec<core::UpdateChat>;
template struct RecordCodec<core::AppendMessage>;
template struct RecordCodec<core::AddAttachment>;
template struct RecordCodec<core::UpdateAttachment>;
// Of the 42 record codecs above, 38 belong to commands, one for each operation word; EntryDate and
// the three edit kinds are parts of other payloads.
template struct UnionCodec<core::Command>;

}  // namespace tw::json
