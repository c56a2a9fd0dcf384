// Loading a snapshot into an empty document state, and the length and value queries that answer
// from a container's stored entry without decoding its state.
#include "crdt/common/fault.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/state/doc_state.h"

namespace vorn {

// Empty containers in memory do not stand in the way; stored keys do, even if their containers are
// empty. Failing to list the keys counts as not empty.
bool DocState::can_import_snapshot() {
  if (in_transaction_) return false;
  if (arena_.sizes().second != 0) return false;
  if (store_.shallow_root_store()) return false;
  auto keys = locked_kv_keys(store_.inner().kv());
  if (!keys || !keys->empty()) return false;
  bool empty = true;
  store_.inner().for_each_slot([&](ContainerIdx idx, ContainerWrapper& w) {
    if (!empty) return;
    if (AnyContainerState* st = w.state()) {
      // A counter or an unknown state blocks the import whatever it holds, so a counter at zero is
      // not empty.
      empty = !std::holds_alternative<CounterState>(*st) && !std::holds_alternative<UnknownState>(*st) &&
              container_state_is_empty(*st);
      return;
    }
    // A slot with only its stored bytes: judged by its value.
    auto v = w.get_value_readonly(idx, store_.peer());
    // Kind code 5 is the counter, refused as its decoded state is above. A value that cannot be
    // read also counts as content.
    empty = v && idx.kind_code() != 5 && container_value_is_empty(w.kind(), *v);
  });
  return empty;
}

Status DocState::check_snapshot_import() {
  // Asked first so that an open transaction gets its own message; can_import_snapshot would refuse
  // it too.
  if (in_transaction_) return decode_error("State is in txn");
  if (!can_import_snapshot()) return decode_error("State is not empty, cannot import snapshot directly");
  return {};
}

Result<std::vector<StateDiffEntry>> whole_state_diffs(ContainerStore& store) {
  // The indices are gathered before any state is asked for, so get_state, which may decode a slot,
  // does not run during the iteration over slots.
  std::vector<ContainerIdx> slots;
  store.inner().for_each_slot([&](ContainerIdx idx, ContainerWrapper&) { slots.push_back(idx); });
  std::vector<StateDiffEntry> out;
  out.reserve(slots.size());
  for (ContainerIdx idx : slots) {
    auto st = store.get_state(idx);
    if (!st) return fail(st.error());
    check(*st != nullptr, "a loaded slot without a state");
    EventDiff diff = whole_content_diff(**st, *store.arena().idx_to_id(idx));
    out.push_back(StateDiffEntry{idx, std::move(diff), std::nullopt, false, DiffApplyMode::Checkout});
  }
  return out;
}

// Takes the store's present content as the state at `version`. Recording needs the states decoded
// to describe their whole content in one batch; without recording the entries stay as stored. The
// version is set last, so a failure in the steps before it returns without setting it.
Status DocState::init_from_snapshot(const Frontiers& version, std::span<const ContainerIdx> containers,
                                    const InternalString& origin) {
  pre_txn(InternalString(), EventTrigger::Import);
  if (!containers.empty()) {
    return fail(err::NotImplemented{"describing chosen containers of a snapshot needs the diff calculation"});
  }
  if (recording_) {
    if (auto s = store_.inner().load_all(); !s) return s;
    auto whole = whole_state_diffs(store_);
    if (!whole) return fail(whole.error());
    StateDiffBatch batch;
    batch.origin = origin;
    batch.trigger = EventTrigger::Import;
    batch.new_version = version;
    batch.diffs = std::move(*whole);
    // The first batch recorded starts from the version before this load, so this line must run
    // before `frontiers_` changes below.
    if (recorded_.empty() && !recording_start_) recording_start_ = frontiers_;
    record_diff(std::move(batch));
  }
  frontiers_ = version;
  return {};
}

// Puts a question to the wrapper in the slot, or to one built from the stored entry when the slot
// is vacant. An empty result means that the index is unknown to the arena or has no entry; errors
// are passed on.
template <class T>
Result<std::optional<T>> DocState::ask_wrapper(ContainerIdx idx,
                                               const std::function<Result<T>(ContainerWrapper&)>& ask) {
  InnerStore& inner = store_.inner();
  if (ContainerWrapper* w = inner.slot(idx)) {
    auto r = ask(*w);
    if (!r) return fail(r.error());
    return std::optional<T>(std::move(*r));
  }
  if (!arena_.idx_to_id(idx)) return std::optional<T>();
  auto entry = inner.read_entry(idx);
  if (!entry) return fail(entry.error());
  if (!*entry) return std::optional<T>();
  return ask_entry<T>(idx, std::move(**entry), ask);
}

// Asks a wrapper built from `entry` and then decides whether to keep it. One still lazy and
// without a cached value gained nothing and is dropped; otherwise it goes into the slot.
template <class T>
Result<std::optional<T>> DocState::ask_entry(ContainerIdx idx, Bytes entry,
                                             const std::function<Result<T>(ContainerWrapper&)>& ask) {
  InnerStore& inner = store_.inner();
  auto made = ContainerWrapper::new_from_bytes(std::move(entry));
  if (!made) return fail(made.error());
  auto r = ask(*made);
  if (!r) return fail(r.error());
  if (made->is_lazy() && !made->has_cached_value()) return std::optional<T>(std::move(*r));
  // Read before the move, which leaves `made` unfit to ask.
  const bool lazy_with_value = made->is_lazy();
  inner.put(idx, std::move(*made));
  if (lazy_with_value) inner.touch(idx);
  return std::optional<T>(std::move(*r));
}

Result<std::optional<std::uint64_t>> DocState::text_len(ContainerIdx idx, PosType unit) {
  using Len = std::optional<std::uint64_t>;
  if (unit == PosType::Entity) {
    // Counted only by the rich-text state itself.
    auto st = store_.get_state(idx);
    if (!st) return fail(st.error());
    if (!*st) return Len();
    auto* text = std::get_if<std::shared_ptr<RichtextState>>(*st);
    if (!text) return Len();
    (*text)->build();
    return Len((*text)->len(PosType::Entity));
  }
  const PeerID peer = store_.peer();
  auto got = ask_wrapper<Len>(idx, [&](ContainerWrapper& w) -> Result<Len> {
    if (unit == PosType::Bytes) return w.text_len_utf8(idx, peer);
    if (unit == PosType::Utf16) return w.text_len_utf16(idx, peer);
    return w.text_len_unicode(idx, peer);
  });
  if (!got) return fail(got.error());
  // The outer optional is empty without a stored entry, the inner one when the wrapper gives no
  // text length; both end as an empty length.
  return *got ? **got : Len();
}

Result<VornValue> DocState::container_value(ContainerIdx idx) {
  const PeerID peer = store_.peer();
  const std::function<Result<VornValue>(ContainerWrapper&)> ask = [&](ContainerWrapper& w) -> Result<VornValue> {
    // A lazy wrapper outside the slot is asked by get_value, so that a value it caches makes
    // ask_entry keep it. A wrapper in the slot gets the read-only call.
    return w.is_lazy() && store_.inner().slot(idx) != &w ? w.get_value(idx, peer) : w.get_value_readonly(idx, peer);
  };
  InnerStore& inner = store_.inner();
  if (idx.container_type().kind == ContainerKind::Text && !inner.slot(idx) && arena_.idx_to_id(idx)) {
    // A large text is checked and copied out while its entry is decompressed, each piece read
    // while it is fresh; what that reading leaves goes the usual way with the entry read here.
    // A read that fails is made again the usual way, so that its error is the usual one.
    TextEntryReader read;
    auto entry = inner.read_entry(idx, read);
    if (entry && *entry) {
      if (auto made = ContainerWrapper::new_text_from_read(**entry, std::move(read))) {
        inner.put(idx, std::move(made->first));
        inner.touch(idx);
        return VornValue::from_string(std::move(made->second));
      }
      auto got = ask_entry<VornValue>(idx, std::move(**entry), ask);
      if (!got) return fail(got.error());
      // ask_entry gives an error or a filled optional, so this needs no test for emptiness.
      return std::move(**got);
    }
    // The read worked and found no entry, which means the kind's default value. After a failed
    // read, control falls through to ask_wrapper.
    if (entry) return default_value(idx.container_type());
  }
  auto got = ask_wrapper<VornValue>(idx, ask);
  if (!got) return fail(got.error());
  if (*got) return std::move(**got);
  return default_value(idx.container_type());
}

Result<Bytes> DocState::text_bytes(ContainerIdx idx) {
  check(idx.container_type().kind == ContainerKind::Text, "the text of a container that is not a text");
  using Text = std::optional<Bytes>;
  const PeerID peer = store_.peer();
  const std::function<Result<Text>(ContainerWrapper&)> ask = [&](ContainerWrapper& w) -> Result<Text> {
    return w.is_lazy() && store_.inner().slot(idx) != &w ? w.text_bytes(idx, peer) : w.text_bytes_readonly(idx, peer);
  };
  const auto given = [](Result<std::optional<Text>>&& got) -> Result<Bytes> {
    if (!got) return fail(got.error());
    // Three layers: the error, no stored entry, and a wrapper without text. The last two both give
    // empty bytes.
    return *got && **got ? std::move(***got) : Bytes();
  };
  InnerStore& inner = store_.inner();
  if (!inner.slot(idx) && arena_.idx_to_id(idx)) {
    // As for the value: a large text is checked while its entry is decompressed, each piece read
    // while it is fresh, and then handed over where the entry holds it.
    TextEntryReader read(TextEntryReader::Out::CheckOnly);
    auto entry = inner.read_entry(idx, read);
    if (entry && *entry) {
      if (auto made = ContainerWrapper::new_text_from_read(**entry, std::move(read))) {
        // Taken before the wrapper is moved into the store.
        auto text = made->first.text_bytes(idx, peer);
        inner.put(idx, std::move(made->first));
        inner.touch(idx);
        if (!text) return fail(text.error());
        return *text ? std::move(**text) : Bytes();
      }
      return given(ask_entry<Text>(idx, std::move(**entry), ask));
    }
    if (entry) return Bytes();
  }
  return given(ask_wrapper<Text>(idx, ask));
}

}  // namespace vorn
