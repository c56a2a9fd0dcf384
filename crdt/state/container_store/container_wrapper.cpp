/*
 * Moves containers between their stored bytes and their decoded states, doing only as much
 * decoding as a request needs. A lazy wrapper starts with its header parsed, gains a value cache
 * when a value is first read, and turns into a decoded state when the state itself is needed; a
 * Tree goes straight to the state. A built wrapper holds either `encoded_` or `state_`, and
 * methods test one to conclude the other, so any step that sets `state_` must also drop
 * `encoded_`. Large texts can take another path, in which a reader checks them piece by piece and
 * the wrapper adopts the result only if it agrees with the entry.
 */
#include "crdt/state/container_store/container_wrapper.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "crdt/common/diag_log.h"
#include "crdt/common/fault.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/leb128.h"
#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_codec.h"
#include "crdt/encoding/compact_value.h"

namespace vorn {

namespace {

constexpr const char* kHeaderError = "Decode container state failed";

// The level is tested first, so nothing is sent to the log while trace output is off.
void trace(const char* what) {
  if (log_enabled(LogLevel::Trace)) log_event(LogLevel::Trace, what);
}

// Joins several lambdas into one visitor. Overload resolution prefers an exact non-template
// handler to a generic one, so a `const auto&` handler receives only the alternatives that have
// none of their own.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Reads the fields in stored order, each one starting where the last ended. An entry beginning 02
// 01 00 is a Text of depth 1 with no parent, and its length is 3.
Result<EntryHeader> decode_entry_header(ByteSpan entry) {
  if (entry.empty()) return decode_error(kHeaderError);
  EntryHeader h;
  h.kind = kind_from_byte_code(entry[0]);
  ByteCursor c(entry.subspan(1));
  const Leb128Read depth = read_uleb(c);
  // The flag byte is read without a check of its own, so an entry that ends right after its depth
  // must be refused here.
  if (!depth.ok() || c.empty()) return decode_error(kHeaderError);
  h.depth = depth.value;
  const std::uint8_t flag = *c.p++;
  if (flag > 1) return decode_error(kHeaderError);
  if (flag == 1) {
    auto parent = read_compact_container_id(c);
    if (!parent) return decode_error(kHeaderError);
    h.parent = std::move(*parent);
  }
  // Measured against the whole entry and not the cursor's span, so the kind byte counts too: a
  // 10-byte entry with 7 bytes left gives 3.
  h.length = entry.size() - c.remaining();
  return h;
}

Result<std::size_t> entry_header_length(ByteSpan entry) {
  auto h = decode_entry_header(entry);
  if (!h) return fail(h.error());
  return h->length;
}

// Every alternative is named and there is no generic handler, so a new state type will not compile
// here until its value is defined.
VornValue container_state_value(const AnyContainerState& state) {
  return std::visit(Overload{
                        [](const std::unique_ptr<ListState>& s) { return VornValue::list_from_vec(s->values()); },
                        [](const std::unique_ptr<MovableListState>& s) { return s->get_value(); },
                        [](const std::unique_ptr<MapState>& s) { return s->get_value(); },
                        [](const std::shared_ptr<RichtextState>& s) { return VornValue::from_string(s->to_string()); },
                        [](const std::unique_ptr<TreeState>& s) { return s->get_value(); },
                        [](const CounterState& s) { return VornValue::from_double(s.value); },
                        [](const UnknownState&) { return VornValue(); },
                    },
                    state);
}

// The generic handler covers the states without children. A new state type would also land there
// and report none until it gets a handler.
std::vector<ContainerID> container_state_children(const AnyContainerState& state) {
  return std::visit(Overload{
                        [](const std::unique_ptr<ListState>& s) { return s->child_containers(); },
                        [](const std::unique_ptr<MovableListState>& s) { return s->get_child_containers(); },
                        [](const std::unique_ptr<MapState>& s) { return s->child_containers(); },
                        [](const std::unique_ptr<TreeState>& s) { return s->get_child_containers(); },
                        [](const auto&) { return std::vector<ContainerID>{}; },
                    },
                    state);
}

bool container_value_is_empty(ContainerType kind, const VornValue& value) {
  switch (value.kind()) {
    case VornValue::Kind::String: return value.as_string().empty();
    case VornValue::Kind::Map: return value.as_map().empty();
    case VornValue::Kind::List: return value.as_list().empty();
    // The container's kind matters only for a Double: the other cases go by the value alone, and a
    // 0.0 from any other kind of container is not empty.
    case VornValue::Kind::Double: return kind.kind == ContainerKind::Counter && value.as_double() == 0.0;
    default: return false;
  }
}

Result<ContainerWrapper> ContainerWrapper::new_from_bytes(Bytes entry) {
  auto h = decode_entry_header(entry);
  if (!h) return fail(h.error());
  ContainerWrapper w;
  w.parent_ = std::move(h->parent);
  w.depth_ = h->depth;
  w.kind_ = h->kind;
  w.encoded_ = std::make_unique<LazyEntry>();
  w.encoded_->value_start = h->length;
  w.encoded_->bytes = std::move(entry);
  // The bytes are the entry as stored, so there is nothing to write back; `encode` insists on this
  // flag for a lazy wrapper.
  w.flushed = true;
  return w;
}

Result<ContainerWrapper> ContainerWrapper::new_from_state(ContainerIdx idx, AnyContainerState state,
                                                          const SharedArena& arena) {
  ContainerWrapper w;
  w.kind_ = idx.container_type();
  const ParentLookup p = arena.get_parent(idx);
  // Any other lookup result leaves `parent_` unset and is no error by itself; the depth check
  // below still has to pass.
  if (p.kind == ParentLookup::Kind::Parent) {
    auto id = arena.idx_to_id(p.parent);
    if (!id) return fail(VornError::unknown("InternalError: Parent is not registered"));
    w.parent_ = std::move(*id);
  }
  auto depth = arena.depth_of(idx);
  if (!depth) return fail(depth.error());
  // Depth 0 is refused, so a wrapper built from a state has a depth of at least 1.
  if (*depth == 0) return fail(VornError::unknown("InternalError: a container gets state only once its parent is known"));
  w.depth_ = *depth;
  w.state_.emplace(std::move(state));
  return w;
}

// A lazy wrapper returns its bytes untouched, whether or not its value was read. Otherwise the
// header is written in the order `decode_entry_header` reads it, followed by what the state
// appends.
Bytes ContainerWrapper::encode() const {
  if (encoded_) {
    check(flushed, "lazy container should be flushed");
    return encoded_->bytes;
  }
  std::vector<std::uint8_t> out;
  // A text's bytes dominate its entry: room for them up front spares copying them again when
  // the state's ids are appended after the text.
  if (auto* text = std::get_if<std::shared_ptr<RichtextState>>(&*state_)) {
    // The spare room grows with the text: 16000 bytes of text reserve 16000 + 1000 + 1024 = 18024.
    const std::uint64_t n = (*text)->len(PosType::Bytes);
    out.reserve(static_cast<std::size_t>(n + n / 16 + 1024));
  }
  out.push_back(kind_byte_code(kind_));
  write_uleb(out, depth_);
  if (parent_) {
    out.push_back(1);
    write_compact_container_id(out, *parent_);
  } else {
    out.push_back(0);
  }
  std::visit(Overload{
                 [&](const std::shared_ptr<RichtextState>& s) { encode_richtext_snapshot(*s, out); },
                 [&](const CounterState& s) {
                   // Shifting the bits out lowest byte first gives the same bytes on any host: 1.0
                   // becomes six zero bytes, then F0 3F.
                   const auto bits = std::bit_cast<std::uint64_t>(s.value);
                   for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
                 },
                 [&](const UnknownState&) {},
                 [&](const auto& s) { s->encode_snapshot(out); },
             },
             *state_);
  return Bytes::take(std::move(out));
}

// Needs a lazy Text wrapper. The value section is a length and then that many bytes, so 02 68 69
// gives "hi". Nothing is cached until the text has passed the UTF-8 check, so a failure leaves the
// entry as unread as before.
Status ContainerWrapper::decode_text(std::string* copy) {
  const Bytes& bytes = encoded_->bytes;
  ByteCursor c(bytes.span().subspan(encoded_->value_start));
  const Leb128Read n = read_uleb(c);
  // Comparing with the bytes left keeps the span inside the entry and makes the cast to `size_t`
  // lossless.
  if (!n.ok() || n.value > c.remaining()) return decode_error("Decode list value failed");
  const ByteSpan text(c.p, static_cast<std::size_t>(n.value));
  std::optional<Utf8Lengths> lengths;
  if (copy) {
    // The size is the text's own: this library hands the operation the room it made, which can
    // be more than was asked for.
    copy->resize_and_overwrite(text.size(), [&](char* out, std::size_t) {
      lengths = copy_checked_utf8(text, reinterpret_cast<std::uint8_t*>(out));
      return text.size();
    });
  } else {
    lengths = checked_utf8_lengths(text);
  }
  // With `copy`, the string has already been resized when bad UTF-8 is noticed, so its contents
  // mean nothing on failure and the caller must drop it.
  if (!lengths) return decode_error("Decode list value failed");
  // The cursor still stands at the text's first byte, since making `text` did not advance it; the
  // difference is therefore the text's offset in the whole entry.
  keep_text_value(static_cast<std::size_t>(c.p - bytes.data()), text.size(), *lengths);
  return {};
}

// The text must already be checked, because later reads use the cached slice and lengths without
// another pass. The state section begins right after the text: a start of 4 and a size of 5 put it
// at 9.
void ContainerWrapper::keep_text_value(std::size_t start, std::size_t size, const Utf8Lengths& lengths) {
  ValueCache cache;
  cache.kind = ValueCache::Kind::Text;
  cache.text = encoded_->bytes.slice(start, start + size);
  cache.unicode_len = lengths.chars;
  cache.utf16_len = lengths.utf16;
  encoded_->state_start = start + size;
  encoded_->value_cache = std::move(cache);
}

void TextEntryReader::read(ByteSpan piece) {
  // Pieces are counted in every step, even after the text is complete or declined, because
  // `new_text_from_read` compares the total with the entry's size.
  seen_ += piece.size();
  if (step_ == Step::Header) {
    // The header and the text's length are read from the first piece alone; an entry whose
    // first piece does not hold them is left to the usual reading.
    step_ = Step::Declined;
    auto h = decode_entry_header(piece);
    // This return and the one below leave the step at `Declined`, so later pieces are counted and
    // otherwise ignored.
    if (!h || h->kind.kind != ContainerKind::Text) return;
    ByteCursor c(piece.subspan(h->length));
    const Leb128Read n = read_uleb(c);
    // The length is not yet checked against the entry, so this limit is what bounds the room made
    // for the text below.
    if (!n.ok() || n.value > kMaxLargeValueBytes) return;
    // The first piece begins where the entry does, so an offset in it is also an offset in the
    // entry.
    text_start_ = piece.size() - c.remaining();
    // The room is made now and filled as the pieces come; a length the entry does not hold
    // leaves the rest unwritten and the text unused.
    text_size_ = static_cast<std::size_t>(n.value);
    // The full size is set once, so the buffer stays in place and `take_text` can write each piece
    // at its offset. With `CheckOnly` no room is made.
    if (copy_) text_.resize_and_overwrite(text_size_, [this](char*, std::size_t) { return text_size_; });
    // Set before the call, since `take_text` moves on to `Rest` when the first piece holds the
    // whole text, as it does for an empty one; setting it afterwards would undo that.
    step_ = Step::Text;
    take_text(piece.subspan(text_start_));
    return;
  }
  if (step_ == Step::Text) take_text(piece);
}

// The checker's byte count doubles as the write position. With 8 of 10 bytes done, a 5-byte piece
// gives 2 to the text, and the other 3 belong to the state section and are left alone.
void TextEntryReader::take_text(ByteSpan piece) {
  const std::size_t done = check_.size();
  const std::size_t take = std::min(piece.size(), text_size_ - done);
  check_.add(piece.first(take), copy_ ? reinterpret_cast<std::uint8_t*>(text_.data()) + done : nullptr);
  if (check_.size() == text_size_) step_ = Step::Rest;
}

std::optional<std::pair<ContainerWrapper, std::string>> ContainerWrapper::new_text_from_read(Bytes entry,
                                                                                            TextEntryReader&& read) {
  // `Rest` shows that the whole text was taken, and the equal count that the reader was fed as
  // many bytes as the entry has. The size is read here, before `entry` is moved from.
  if (read.step_ != TextEntryReader::Step::Rest || read.seen_ != entry.size()) return std::nullopt;
  const auto lengths = read.check_.finish();
  if (!lengths) return std::nullopt;
  auto w = new_from_bytes(std::move(entry));
  if (!w || w->kind_.kind != ContainerKind::Text) return std::nullopt;
  // The text's place as the usual reading finds it in the entry.
  const Bytes& bytes = w->encoded_->bytes;
  // Only the length is parsed again, which is cheap. Requiring the same size and start ties the
  // reader's lengths to this entry before they are cached without a second UTF-8 pass.
  ByteCursor c(bytes.span().subspan(w->encoded_->value_start));
  const Leb128Read n = read_uleb(c);
  const auto start = static_cast<std::size_t>(c.p - bytes.data());
  if (!n.ok() || n.value != read.text_size_ || start != read.text_start_ || n.value > c.remaining())
    return std::nullopt;
  w->keep_text_value(start, read.text_size_, *lengths);
  return std::pair{std::move(*w), std::move(read.text_)};
}

// On success a lazy wrapper has either a value cache or, for a Tree, a decoded state, so callers
// must look at `state_` again before they touch `encoded_`. Repeated calls return at once.
Status ContainerWrapper::decode_value(ContainerIdx idx, PeerID peer) {
  if (state_ || encoded_->value_cache) return {};
  const Bytes& bytes = encoded_->bytes;
  const ByteSpan payload = bytes.span().subspan(encoded_->value_start);
  ValueCache cache;
  // The default is an empty state section, which a Counter keeps.
  std::size_t state_start = bytes.size();
  switch (kind_.kind) {
    case ContainerKind::Map: {
      auto r = decode_map_value_entries(payload);
      if (!r) return fail(r.error());
      cache.kind = ValueCache::Kind::Map;
      // The entries are kept by key, and the whole map value is not built yet, so `map_get` can
      // answer without it.
      cache.entries = std::move(r->first);
      // The decoder hands back the bytes it did not use, and these are the state section: with 40
      // left of a 100-byte entry, it starts at 60.
      state_start = bytes.size() - r->second.size();
      break;
    }
    case ContainerKind::List:
    case ContainerKind::MovableList: {
      auto r = decode_list_value(payload, false);
      if (!r) return fail(r.error());
      cache.value = std::move(r->first);
      state_start = bytes.size() - r->second.size();
      break;
    }
    case ContainerKind::Text: return decode_text(nullptr);
    case ContainerKind::Counter: {
      auto r = decode_counter_value(idx, payload);
      if (!r) return fail(r.error());
      cache.value = VornValue::from_double(r->value);
      break;
    }
    case ContainerKind::Tree: {
      auto r = TreeState::decode_snapshot(idx, peer, payload);
      if (!r) return fail(r.error());
      state_.emplace(std::make_unique<TreeState>(std::move(*r)));
      // `bytes` and `payload` refer into the entry dropped here, and the lines after the switch
      // write through `encoded_`, so this case has to return by itself.
      encoded_.reset();
      return {};
    }
    // No value is read: everything after the header counts as state section, and the cache keeps
    // its default value.
    case ContainerKind::Unknown: state_start = encoded_->value_start; break;
  }
  encoded_->state_start = state_start;
  encoded_->value_cache = std::move(cache);
  return {};
}

// None means the text has not been read yet; an empty text is still a result. Other kinds can
// yield empty bytes here, so callers rule them out first.
std::optional<Bytes> ContainerWrapper::known_text() const {
  if (encoded_) {
    if (!encoded_->value_cache) return std::nullopt;
    return encoded_->value_cache->text;
  }
  auto* text = std::get_if<std::shared_ptr<RichtextState>>(&*state_);
  if (!text) return Bytes();
  return Bytes::own((*text)->to_string());
}

Result<std::optional<Bytes>> ContainerWrapper::text_bytes(ContainerIdx idx, PeerID peer) {
  using Text = std::optional<Bytes>;
  if (kind_.kind != ContainerKind::Text) return Text();
  if (auto known = known_text()) return known;
  if (auto r = decode_value(idx, peer); !r) return fail(r.error());
  // Decoding a Text's value always fills the cache when it succeeds, so this second look finds the
  // text.
  return known_text();
}

// Needs a lazy wrapper whose value cache is set.
VornValue ContainerWrapper::cached_value() const {
  ValueCache& cache = *encoded_->value_cache;
  // A text read before its state is built is copied straight out of the stored bytes, which the
  // state's decoding reads as well: no string of it is kept here.
  if (cache.kind == ValueCache::Kind::Text) return VornValue::from_string(std::string(cache.text.view()));
  if (cache.kind != ValueCache::Kind::Map || cache.map_value_built) return cache.value;
  // The map built here is not kept, so each call copies the entries again until `decode_state`
  // stores a finished one.
  VornValue::Map m;
  m.reserve(cache.entries.size());
  for (const auto& [k, v] : cache.entries) m.emplace(k, v);
  return VornValue::map_from_entries(std::move(m));
}

// Goes through the value section first, because its end is where the state section starts and the
// state decoders other than the Tree's take the value as input. The entry is given up only after
// decoding succeeds, so a failure leaves the wrapper lazy, though the value read on the way stays
// cached.
Status ContainerWrapper::decode_state(ContainerIdx idx, PeerID peer) {
  if (state_) return {};
  if (!encoded_->value_cache) {
    if (auto r = decode_value(idx, peer); !r) return r;
    // A Tree is finished at this point and its entry is gone, so the lines below must not run for
    // it.
    if (state_) return {};
  }
  ValueCache& cache = *encoded_->value_cache;
  if (cache.kind == ValueCache::Kind::Map && !cache.map_value_built) {
    // The flag is set only after this call; were it set first, `cached_value` would return the
    // still unbuilt `cache.value`.
    cache.value = cached_value();
    cache.map_value_built = true;
  }
  // `state_start` can be dereferenced because both places that fill the value cache set it first.
  const ByteSpan rest = encoded_->bytes.span().subspan(*encoded_->state_start);
  const VornValue& value = cache.value;
  std::optional<AnyContainerState> decoded;
  switch (kind_.kind) {
    case ContainerKind::Map: {
      auto r = MapState::decode_snapshot(idx, value, rest);
      if (!r) return fail(r.error());
      decoded.emplace(std::make_unique<MapState>(std::move(*r)));
      break;
    }
    case ContainerKind::List: {
      auto r = ListState::decode_snapshot(idx, value, rest);
      if (!r) return fail(r.error());
      decoded.emplace(std::make_unique<ListState>(std::move(*r)));
      break;
    }
    case ContainerKind::MovableList: {
      auto r = MovableListState::decode_snapshot(idx, value, rest);
      if (!r) return fail(r.error());
      decoded.emplace(std::make_unique<MovableListState>(std::move(*r)));
      break;
    }
    case ContainerKind::Text: {
      // Straight from the checked bytes of the entry: the state copies them into its own store.
      auto r = decode_richtext_snapshot(cache.text.span(), rest);
      if (!r) return fail(r.error());
      decoded.emplace(std::make_shared<RichtextState>(std::move(*r)));
      break;
    }
    case ContainerKind::Counter:
      if (!rest.empty()) return decode_error("Decode counter state failed");
      decoded.emplace(CounterState{idx, value.as_double()});
      break;
    case ContainerKind::Tree:  // decoded with its value
    case ContainerKind::Unknown: decoded.emplace(UnknownState{idx}); break;
  }
  // `rest`, `value` and `cache` all refer into the entry, so it is released last, once the new
  // state stands on its own.
  state_ = std::move(decoded);
  encoded_.reset();
  return {};
}

// Takes the cheapest source at hand: the decoded state, then the cache, then the stored bytes.
// Unlike `get_value_readonly`, it keeps what it decodes for the next call.
Result<VornValue> ContainerWrapper::get_value(ContainerIdx idx, PeerID peer) {
  if (state_) {
    trace("state");
    return container_state_value(*state_);
  }
  if (encoded_->value_cache) {
    trace("value");
    return cached_value();
  }
  trace("decode value");
  if (kind_.kind == ContainerKind::Text) {
    // The text is checked and copied out in one reading of the stored bytes.
    std::string text;
    // This fills the value cache too, so later calls copy the text from the entry without checking
    // it again.
    if (auto r = decode_text(&text); !r) return fail(r.error());
    return VornValue::from_string(std::move(text));
  }
  if (auto r = decode_value(idx, peer); !r) return fail(r.error());
  // True for a Tree, whose value decoding has just replaced the entry with a state.
  if (state_) return container_state_value(*state_);
  return cached_value();
}

Result<std::optional<Bytes>> ContainerWrapper::text_bytes_readonly(ContainerIdx idx, PeerID peer) const {
  if (kind_.kind != ContainerKind::Text) return std::optional<Bytes>();
  if (auto known = known_text()) return known;
  // A copy of a lazy wrapper shares its entry's bytes, so the text it gives lives on in them.
  auto tmp = new_from_bytes(encoded_->bytes);
  if (!tmp) return fail(tmp.error());
  // What the temporary decodes is dropped with it, so every such call on an unread wrapper checks
  // the text again.
  return tmp->text_bytes(idx, peer);
}

Result<VornValue> ContainerWrapper::get_value_readonly(ContainerIdx idx, PeerID peer) const {
  // The order of the test matters: `encoded_` is null once there is a state, and the short circuit
  // keeps it from being followed.
  if (state_ || encoded_->value_cache) {
    trace(state_ ? "state" : "value");
    return state_ ? container_state_value(*state_) : cached_value();
  }
  trace("decode value");
  auto tmp = new_from_bytes(encoded_->bytes);
  if (!tmp) return fail(tmp.error());
  return tmp->get_value(idx, peer);
}

// Asks for sizes and counts instead of building values, so a large container costs no copy of its
// contents.
std::optional<bool> ContainerWrapper::known_empty() const {
  if (state_) {
    return std::visit(Overload{
                          [](const std::unique_ptr<ListState>& s) { return s->len() == 0; },
                          [](const std::unique_ptr<MovableListState>& s) { return s->user_len() == 0; },
                          [](const std::unique_ptr<MapState>& s) { return s->present_count() == 0; },
                          [](const std::shared_ptr<RichtextState>& s) { return s->len(PosType::Bytes) == 0; },
                          [](const std::unique_ptr<TreeState>& s) { return s->children(TreeParent::root()).empty(); },
                          [](const CounterState& s) { return s.value == 0.0; },
                          [](const UnknownState&) { return false; },
                      },
                      *state_);
  }
  if (!encoded_->value_cache) return std::nullopt;
  const ValueCache& c = *encoded_->value_cache;
  // Map and Text are judged by their own fields, because `c.value` may be unbuilt for a Map and is
  // not filled for a Text.
  if (c.kind == ValueCache::Kind::Map) return c.entries.empty();
  if (c.kind == ValueCache::Kind::Text) return c.text.empty();
  return container_value_is_empty(kind_, c.value);
}

// A missing key and a container of another kind both give none, not an error. A lazy wrapper
// decodes its value section before its kind is looked at, so a damaged entry of another kind can
// still fail here.
Result<std::optional<VornValue>> ContainerWrapper::map_get(ContainerIdx idx, PeerID peer, std::string_view key) {
  if (state_) {
    auto* map = std::get_if<std::unique_ptr<MapState>>(&*state_);
    if (!map) return std::optional<VornValue>();
    const MapValue* v = (*map)->get(key);
    // The stored value is itself optional, so an entry that is there but carries no value also
    // gives none.
    return v ? v->value : std::nullopt;
  }
  if (auto r = decode_value(idx, peer); !r) return fail(r.error());
  if (state_ || encoded_->value_cache->kind != ValueCache::Kind::Map) return std::optional<VornValue>();
  const auto& entries = encoded_->value_cache->entries;
  // The map uses the default comparator, whose lookup needs a `std::string`, hence the copy of the
  // key.
  auto it = entries.find(std::string(key));
  if (it == entries.end()) return std::optional<VornValue>();
  return std::optional<VornValue>(it->second);
}

// `unit` is 0 for UTF-8 bytes, 2 for UTF-16 units, and anything else for Unicode characters. A
// text of U+00E9 and U+1F600 gives 6, 3 and 2 in that order.
Result<std::optional<std::uint64_t>> ContainerWrapper::text_len(ContainerIdx idx, PeerID peer, int unit) {
  if (state_) {
    auto* text = std::get_if<std::shared_ptr<RichtextState>>(&*state_);
    if (!text) return std::optional<std::uint64_t>();
    const PosType pos = unit == 0 ? PosType::Bytes : unit == 2 ? PosType::Utf16 : PosType::Unicode;
    return std::optional<std::uint64_t>((*text)->len(pos));
  }
  if (auto r = decode_value(idx, peer); !r) return fail(r.error());
  if (state_ || encoded_->value_cache->kind != ValueCache::Kind::Text) return std::optional<std::uint64_t>();
  const ValueCache& c = *encoded_->value_cache;
  // The lengths were counted when the text was checked, so no state is built to answer.
  return std::optional<std::uint64_t>(unit == 0 ? c.text.size() : unit == 2 ? c.utf16_len : c.unicode_len);
}

Result<std::optional<std::uint64_t>> ContainerWrapper::text_len_utf8(ContainerIdx idx, PeerID peer) {
  return text_len(idx, peer, 0);
}
Result<std::optional<std::uint64_t>> ContainerWrapper::text_len_utf16(ContainerIdx idx, PeerID peer) {
  return text_len(idx, peer, 2);
}
Result<std::optional<std::uint64_t>> ContainerWrapper::text_len_unicode(ContainerIdx idx, PeerID peer) {
  return text_len(idx, peer, 1);
}

// Children are read from a decoded state only, so even a wrapper with a cached value decodes its
// whole entry in the temporary, and does so on each call while it stays lazy.
Result<std::vector<ContainerID>> ContainerWrapper::children(ContainerIdx idx, PeerID peer) const {
  if (state_) return container_state_children(*state_);
  auto tmp = new_from_bytes(encoded_->bytes);
  if (!tmp) return fail(tmp.error());
  if (auto r = tmp->decode_state(idx, peer); !r) return fail(r.error());
  // A successful `decode_state` always leaves a state, so this dereference holds for every kind.
  return container_state_children(*tmp->state_);
}

}  // namespace vorn
