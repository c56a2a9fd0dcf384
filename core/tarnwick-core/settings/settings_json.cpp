// The one compiled copy of the codecs that settings_json.h declares extern.
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::json {

// Explicit instantiation generates the codec's member functions here, so the Record descriptions
// must already be visible through the include. If a record is declared extern in the header but
// absent from this list, files that use its codec can fail at link time with undefined symbols.
template struct RecordCodec<core::Filter>;
template struct RecordCodec<core::Sort>;
template struct RecordCodec<core::ViewColumn>;
template struct RecordCodec<core::View>;
template struct RecordCodec<core::PresetChild>;
template struct RecordCodec<core::Preset>;
template struct RecordCodec<core::TitleLayout>;
template struct RecordCodec<core::ShowDefaults>;
template struct RecordCodec<core::CollectionSettings>;
template struct RecordCodec<core::Banner>;
template struct RecordCodec<core::PropertyDisplay>;
template struct RecordCodec<core::PropertyConfig>;
template struct RecordCodec<core::GlobalMembers>;
template struct RecordCodec<core::GlobalField>;
template struct RecordCodec<core::GlobalCollectionSettings>;
template struct RecordCodec<core::DeviceSignature>;
template struct RecordCodec<core::Reason>;

}  // namespace tw::json
