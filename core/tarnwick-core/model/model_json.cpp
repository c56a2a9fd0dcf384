// The one compiled copy of the codecs that model_json.h declares extern.
#include "core/tarnwick-core/model/model_json.h"

namespace tw::json {

// Each line is the definition behind an extern declaration in the header. If one is removed while
// its declaration stays, files that call that codec without inlining it fail to link.
template struct RecordCodec<core::CollectionRow>;
template struct RecordCodec<core::PropertyRow>;
template struct RecordCodec<core::EntryRow>;
template struct RecordCodec<core::ValueRow>;
template struct RecordCodec<core::ValueMemberRow>;
template struct RecordCodec<core::TagRow>;
template struct RecordCodec<core::PropertyTagRow>;
template struct RecordCodec<core::DocumentRow>;
template struct RecordCodec<core::GlobalCollectionRow>;
template struct RecordCodec<core::SettingRow>;
template struct RecordCodec<core::AttachmentRow>;
template struct RecordCodec<core::ChatRow>;
template struct RecordCodec<core::ChatMessageRow>;
template struct RecordCodec<core::ValueData>;
// The eight part variants have record codecs of their own for their fields; the tag belongs to the
// union codec further down.
template struct RecordCodec<core::TextPart>;
template struct RecordCodec<core::FilePart>;
template struct RecordCodec<core::RefPart>;
template struct RecordCodec<core::ChoicesPart>;
template struct RecordCodec<core::PlanPart>;
template struct RecordCodec<core::SourcesPart>;
template struct RecordCodec<core::ToolCallPart>;
template struct RecordCodec<core::ToolResultPart>;
template struct UnionCodec<core::MessagePart>;
template struct RecordCodec<core::MessageMeta>;
// A union takes UnionCodec, which chooses the alternative by tag; its alternatives take
// RecordCodec.
template struct UnionCodec<core::RowChange>;
template struct RecordCodec<core::SyncPut>;
template struct RecordCodec<core::SyncDel>;
template struct RecordCodec<core::SyncDoc>;
template struct RecordCodec<core::SyncAnswer>;
template struct RecordCodec<core::SyncPeer>;
template struct UnionCodec<core::SyncOp>;
// The header describes TableChange<Row> once for all row types, but an explicit instantiation
// needs a concrete type. So there is one line for each of the thirteen row types, in the same
// order as the row codecs at the top. A new row type needs a line in both groups.
template struct RecordCodec<core::TableChange<core::CollectionRow>>;
template struct RecordCodec<core::TableChange<core::PropertyRow>>;
template struct RecordCodec<core::TableChange<core::EntryRow>>;
template struct RecordCodec<core::TableChange<core::ValueRow>>;
template struct RecordCodec<core::TableChange<core::ValueMemberRow>>;
template struct RecordCodec<core::TableChange<core::TagRow>>;
template struct RecordCodec<core::TableChange<core::PropertyTagRow>>;
template struct RecordCodec<core::TableChange<core::DocumentRow>>;
template struct RecordCodec<core::TableChange<core::GlobalCollectionRow>>;
template struct RecordCodec<core::TableChange<core::SettingRow>>;
template struct RecordCodec<core::TableChange<core::AttachmentRow>>;
template struct RecordCodec<core::TableChange<core::ChatRow>>;
template struct RecordCodec<core::TableChange<core::ChatMessageRow>>;

}  // namespace tw::json
