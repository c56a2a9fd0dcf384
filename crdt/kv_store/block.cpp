#include "crdt/kv_store/block.h"

#include <lz4.h>
#include <lz4frame.h>
#include <lz4hc.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "crdt/common/fault.h"
#include "crdt/kv_store/little_endian.h"

namespace vorn {
namespace {

// A normal block's plain form is its entries region (≤ 65,535 bytes), its offsets and its count;
// a large block holds one value (of at most `kMaxLargeValueBytes`). No honest block decompresses
// past these.
constexpr std::size_t kMaxPlainNormal = 65'535 + 2 * 65'535 + 2;

// Blocks are compressed with LZ4's high-compression match search. Its output is an ordinary LZ4
// frame, so every reader takes it, and blocks stored earlier with the fast search still read (an
// export carries them on unchanged). On edited text and the history's columns it stores 5 to 7%
// fewer bytes than the fast search (11% on a long single-author history), at up to about three times
// the export's time. That cost is paid once for a history block, which is written once and then
// mostly carried unchanged, but again on every export for a container's state. So a plain form above
// kThoroughMaxBytes, such as a long page's text state, keeps the fast search, and the extra cost
// of one export stays bounded by what changed in it. Higher levels saved under 0.1% more and took
// longer.
constexpr std::size_t kThoroughMaxBytes = std::size_t{128} << 10;
constexpr int kThoroughLevel = 6;
static_assert(kThoroughLevel >= LZ4HC_CLEVEL_MIN && kThoroughLevel <= LZ4HC_CLEVEL_MAX);

// With a reader, each step writes at most one frame block of this engine's frames, which the
// reader then reads while it is fresh; a frame of larger blocks is handed over in pieces as well.
constexpr std::size_t kReadPiece = 64 * 1024;

Result<Bytes> lz4_decompress(ByteSpan payload, std::size_t limit, LargeValueReader* reader) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) return decode_error("Invalid bytes");
  struct Free {
    LZ4F_dctx* c;
    ~Free() { LZ4F_freeDecompressionContext(c); }
  } free_ctx{ctx};
  // The output is written before it is read, so it is never cleared first.
  std::size_t cap = std::min<std::size_t>(std::max<std::size_t>(payload.size() * 4, 1024), limit + 1);
  auto out = std::make_shared_for_overwrite<std::uint8_t[]>(cap);
  std::size_t in_pos = 0, out_pos = 0;
  for (;;) {
    if (out_pos == cap) {
      if (cap > limit) return decode_error("Invalid bytes");
      const std::size_t bigger = std::min(cap * 2, limit + 1);
      auto grown = std::make_shared_for_overwrite<std::uint8_t[]>(bigger);
      std::memcpy(grown.get(), out.get(), out_pos);
      out = std::move(grown);
      cap = bigger;
    }
    std::size_t in_len = payload.size() - in_pos;
    std::size_t out_len = reader ? std::min(cap - out_pos, kReadPiece) : cap - out_pos;
    const std::size_t hint =
        LZ4F_decompress(ctx, out.get() + out_pos, &out_len, payload.data() + in_pos, &in_len, nullptr);
    if (LZ4F_isError(hint)) return decode_error(LZ4F_getErrorName(hint));
    if (reader && out_len) reader->read({out.get() + out_pos, out_len});
    in_pos += in_len;
    out_pos += out_len;
    if (out_pos > limit) return decode_error("Invalid bytes");
    if (hint == 0) {
      // One frame, running to the payload's end.
      if (in_pos != payload.size()) return decode_error("Invalid bytes");
      break;
    }
    if (in_pos == payload.size() && out_len == 0) return decode_error("Invalid bytes");  // frame cut short
  }
  const std::uint8_t* const data = out.get();
  return Bytes::share(std::move(out), {data, out_pos});
}

}  // namespace

std::uint32_t xxhash32(ByteSpan bytes) { return XXH32(bytes.data(), bytes.size(), kTableMagicSeed); }

Xxhash32Stream::Xxhash32Stream() : state_(XXH32_createState()) {
  check(state_ != nullptr, "xxHash32 state could not be made");
  reset();
}
Xxhash32Stream::~Xxhash32Stream() { XXH32_freeState(state_); }
void Xxhash32Stream::update(ByteSpan bytes) { XXH32_update(state_, bytes.data(), bytes.size()); }
std::uint32_t Xxhash32Stream::digest() const { return XXH32_digest(state_); }
void Xxhash32Stream::reset() { XXH32_reset(state_, kTableMagicSeed); }

// ---- entries ---------------------------------------------------------------------------------

std::size_t Block::entry_end(std::size_t i) const {
  return i + 1 < offsets_.size() ? offsets_[i + 1] : data_.size();
}

std::size_t Block::value_start(std::size_t i) const {
  if (i == 0) return 0;
  const std::size_t at = offsets_[i];
  return at + 3 + u16_at(data_.data() + at + 1);
}

Bytes Block::key_at(std::size_t i) const {
  if (large_ || i == 0) return first_key_;
  const std::uint8_t* e = data_.data() + offsets_[i];
  const std::size_t p = e[0];
  const std::size_t s = u16_at(e + 1);
  std::vector<std::uint8_t> key;
  key.reserve(p + s);
  key.insert(key.end(), first_key_.data(), first_key_.data() + p);
  key.insert(key.end(), e + 3, e + 3 + s);
  return Bytes::take(std::move(key));
}

int Block::compare_key_at(std::size_t i, ByteSpan key) const {
  if (large_ || i == 0) return compare_bytes(first_key_, key);
  const std::uint8_t* e = data_.data() + offsets_[i];
  const std::size_t p = e[0];
  const std::size_t s = u16_at(e + 1);
  const std::size_t head = std::min(p, key.size());
  if (head) {
    const int c = std::memcmp(first_key_.data(), key.data(), head);
    if (c) return c;
  }
  if (key.size() < p) return 1;
  return compare_bytes({e + 3, s}, key.subspan(p));
}

Bytes Block::value_at(std::size_t i) const {
  if (large_) return data_;
  return data_.slice(value_start(i), entry_end(i));
}

std::size_t Block::lower_bound(ByteSpan key) const {
  std::size_t lo = 0, hi = entry_count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_key_at(mid, key);
    if (c == 0) return mid;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

Bytes Block::last_key() const {
  if (large_ || offsets_.size() <= 1) return first_key_;
  return key_at(offsets_.size() - 1);
}

// ---- encode and decode -----------------------------------------------------------------------

CompressionType Block::encode(StoredBytes& out, CompressionType requested) const {
  if (stored_ && stored_type_ == requested) {
    append_stored(out, *stored_);
    return requested;
  }
  std::vector<std::uint8_t> plain;
  ByteSpan plain_span = data_;
  if (!large_) {
    plain.reserve(data_.size() + 2 * offsets_.size() + 2);
    plain.insert(plain.end(), data_.data(), data_.data() + data_.size());
    for (std::uint16_t o : offsets_) put_u16(plain, o);
    put_u16(plain, static_cast<std::uint16_t>(offsets_.size()));
    plain_span = plain;
  }
  return write_stored(out, plain_span, requested);
}

CompressionType Block::encode(std::vector<std::uint8_t>& out, CompressionType requested) const {
  StoredBytes stored;
  const CompressionType used = encode(stored, requested);
  out.insert(out.end(), stored.begin(), stored.end());
  return used;
}

namespace {

// The frame settings of every stored block: independent blocks of up to 64 KiB, no checksums
// and no content size, each block compressed on its own.
LZ4F_preferences_t frame_preferences(std::size_t plain_size) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.compressionLevel = plain_size <= kThoroughMaxBytes ? kThoroughLevel : 0;  // 0: the fast search
  return prefs;
}

constexpr std::size_t kFrameBlockBytes = std::size_t{64} << 10;  // LZ4F_max64KB

// Finishes a stored form whose payload starts at `start`: the plain bytes instead when the frame
// came out longer than them, then the checksum.
CompressionType seal_stored(StoredBytes& out, std::size_t start, ByteSpan plain_span, bool compressed) {
  CompressionType used = CompressionType::LZ4;
  if (!compressed || out.size() - start > plain_span.size()) {
    out.resize(start);
    append_stored(out, plain_span);
    used = CompressionType::None;
  }
  put_u32(out, xxhash32({out.data() + start, out.size() - start}));
  return used;
}

}  // namespace

CompressionType write_stored(StoredBytes& out, ByteSpan plain_span, CompressionType requested) {
  const std::size_t start = out.size();
  bool compressed = false;
  if (requested == CompressionType::LZ4) {
    const LZ4F_preferences_t prefs = frame_preferences(plain_span.size());
    const std::size_t bound = LZ4F_compressFrameBound(plain_span.size(), &prefs);
    // The frame is written straight into the output: the room made for it is not cleared, and
    // what the compressor does not use is given back.
    out.resize(start + bound);
    const std::size_t n = LZ4F_compressFrame(out.data() + start, bound, plain_span.data(), plain_span.size(), &prefs);
    compressed = !LZ4F_isError(n);
    out.resize(compressed ? start + n : start);
  }
  return seal_stored(out, start, plain_span, compressed);
}

CompressionType write_stored_over(StoredBytes& out, ByteSpan plain, CompressionType requested, ByteSpan old_plain,
                                  ByteSpan old_frame) {
  // Below two frame blocks nothing worth the walk can be kept; the thorough search of small
  // values is not run block by block here.
  if (requested != CompressionType::LZ4 || plain.size() <= kThoroughMaxBytes) return write_stored(out, plain, requested);
  LZ4F_preferences_t prefs = frame_preferences(plain.size());
  prefs.autoFlush = 1;  // as the one-call compressor runs: every piece given is a block at once
  LZ4F_cctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&ctx, LZ4F_VERSION))) return write_stored(out, plain, requested);
  struct Free {
    LZ4F_cctx* c;
    ~Free() { LZ4F_freeCompressionContext(c); }
  } free_ctx{ctx};
  const std::size_t start = out.size();
  // Runs one call of the compressor into room made for it; false when it fails.
  auto compress = [&](auto&& call, std::size_t room) {
    const std::size_t at = out.size();
    out.resize(at + room);
    const std::size_t n = call(out.data() + at, room);
    if (LZ4F_isError(n)) return false;
    out.resize(at + n);
    return true;
  };
  if (!compress([&](std::uint8_t* to, std::size_t room) { return LZ4F_compressBegin(ctx, to, room, &prefs); },
                LZ4F_HEADER_SIZE_MAX)) {
    out.resize(start);
    return write_stored(out, plain, requested);
  }
  // The old frame's blocks are walked only while it was begun the same way.
  const std::size_t header = out.size() - start;
  std::size_t old_at = old_frame.size() >= header && std::memcmp(old_frame.data(), out.data() + start, header) == 0
                           ? header
                           : old_frame.size();
  std::unique_ptr<std::uint8_t[]> scratch;
  bool ok = true;
  for (std::size_t at = 0; at < plain.size() && ok; at += kFrameBlockBytes) {
    const std::size_t len = std::min(kFrameBlockBytes, plain.size() - at);
    const ByteSpan piece = plain.subspan(at, len);
    bool kept = false;
    // The old frame's block for this place: a size word (top bit: stored plain), then its bytes.
    if (old_at + 4 <= old_frame.size()) {
      const std::uint32_t word = u32_at(old_frame.data() + old_at);
      const std::size_t size = word & 0x7FFF'FFFFu;
      if (word == 0 || size > old_frame.size() - old_at - 4) {
        old_at = old_frame.size();  // the end mark, or a frame this walk does not follow
      } else {
        const std::uint8_t* block = old_frame.data() + old_at + 4;
        if (at + len <= old_plain.size() && std::memcmp(old_plain.data() + at, piece.data(), len) == 0) {
          bool same = false;
          if (word >> 31) {
            same = size == len && std::memcmp(block, piece.data(), len) == 0;
          } else {
            if (!scratch) scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kFrameBlockBytes);
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(scratch.get()),
                                              static_cast<int>(size), static_cast<int>(kFrameBlockBytes));
            same = n >= 0 && static_cast<std::size_t>(n) == len && std::memcmp(scratch.get(), piece.data(), len) == 0;
          }
          if (same) {
            append_stored(out, {block - 4, size + 4});
            kept = true;
          }
        }
        old_at += 4 + size;
      }
    }
    if (!kept) {
      ok = compress(
          [&](std::uint8_t* to, std::size_t room) {
            return LZ4F_compressUpdate(ctx, to, room, piece.data(), piece.size(), nullptr);
          },
          LZ4F_compressBound(len, &prefs));
    }
  }
  ok = ok && compress([&](std::uint8_t* to, std::size_t room) { return LZ4F_compressEnd(ctx, to, room, nullptr); },
                      LZ4F_compressBound(0, &prefs));
  return seal_stored(out, start, plain, ok);
}

Result<std::shared_ptr<const Block>> Block::decode(Bytes stored, bool is_large, Bytes first_key,
                                                   CompressionType compression, LargeValueReader* reader) {
  if (!is_large) reader = nullptr;
  if (first_key.empty()) return decode_error("Invalid bytes");
  if (stored.size() < 4) return decode_error("Invalid bytes");
  const Bytes payload = stored.slice(0, stored.size() - 4);
  Bytes plain = payload;
  if (compression == CompressionType::LZ4) {
    auto d = lz4_decompress(payload, is_large ? kMaxLargeValueBytes : kMaxPlainNormal, reader);
    if (!d) return std::unexpected(d.error());
    plain = std::move(*d);
  } else if (reader) {
    reader->read(plain.span());
  }
  auto block = std::make_shared<Block>();
  block->large_ = is_large;
  block->first_key_ = std::move(first_key);
  block->stored_ = std::move(stored);
  block->stored_type_ = compression;
  if (is_large) {
    block->data_ = std::move(plain);
    return std::shared_ptr<const Block>(std::move(block));
  }
  const std::size_t len = plain.size();
  if (len <= 1) return decode_error("Invalid bytes");
  const std::size_t n = u16_at(plain.data() + len - 2);
  if (n == 0 || len < 2 * n + 2) return decode_error("Invalid bytes");
  const std::size_t region = len - 2 * n - 2;
  if (region > 65'535) return decode_error("Invalid bytes");
  block->offsets_.resize(n);
  for (std::size_t i = 0; i < n; ++i) block->offsets_[i] = u16_at(plain.data() + region + 2 * i);
  block->data_ = plain.slice(0, region);
  // Every entry must lie inside the region with a key strictly above the one before.
  const auto& off = block->offsets_;
  const std::uint8_t* d = block->data_.data();
  if (off[0] != 0) return decode_error("Invalid bytes");
  if (n >= 2 && off[1] > region) return decode_error("Invalid bytes");
  std::vector<std::uint8_t> prev(block->first_key_.data(), block->first_key_.data() + block->first_key_.size());
  std::vector<std::uint8_t> key;
  std::size_t prev_start = 0;
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t start = off[k];
    const std::size_t end = k + 1 < n ? off[k + 1] : region;
    if (!(prev_start <= start && start <= end && end <= region)) return decode_error("Invalid bytes");
    if (start + 3 > end) return decode_error("Invalid bytes");
    const std::size_t p = d[start];
    if (p > block->first_key_.size()) return decode_error("Invalid bytes");
    const std::size_t s = u16_at(d + start + 1);
    if (start + 3 + s > end) return decode_error("Invalid bytes");
    key.assign(block->first_key_.data(), block->first_key_.data() + p);
    key.insert(key.end(), d + start + 3, d + start + 3 + s);
    if (key.empty() || compare_bytes(key, prev) <= 0) return decode_error("Invalid bytes");
    prev.swap(key);
    prev_start = start;
  }
  return std::shared_ptr<const Block>(std::move(block));
}

// ---- builder ----------------------------------------------------------------------------------

bool BlockBuilder::add(ByteSpan key, ByteSpan value) {
  if (key.empty()) return false;
  if (is_empty()) {
    first_key_.assign(key.begin(), key.end());
    if (takes_as_large(value.size(), block_size_)) {
      large_ = true;
      data_.assign(value.begin(), value.end());
    } else {
      offsets_.push_back(0);
      data_.insert(data_.end(), value.begin(), value.end());
    }
    return true;
  }
  if (large_) return false;
  if (offsets_.size() >= 65'535) return false;
  std::size_t p = 0;
  const std::size_t shorter = std::min(key.size(), first_key_.size());
  bool differs = false;
  for (; p < shorter && p < 255; ++p) {
    if (key[p] != first_key_[p]) {
      differs = true;
      break;
    }
  }
  if (!differs && !(p == 255 && shorter > 255)) p = 0;  // the shorter key ended without a difference
  const std::size_t s = key.size() - p;
  if (s > 65'535) return false;
  if (data_.size() + 3 + s + value.size() > 65'535) return false;
  if (estimated_size() + s + value.size() + 3 > block_size_) return false;
  offsets_.push_back(static_cast<std::uint16_t>(data_.size()));
  data_.push_back(static_cast<std::uint8_t>(p));
  put_u16(data_, static_cast<std::uint16_t>(s));
  data_.insert(data_.end(), key.begin() + static_cast<std::ptrdiff_t>(p), key.end());
  data_.insert(data_.end(), value.begin(), value.end());
  return true;
}

CompressionType BlockBuilder::encode_and_reset(StoredBytes& out, CompressionType requested) {
  // The plain form is the entries region followed by the offsets and the count.
  if (!large_) {
    for (std::uint16_t o : offsets_) put_u16(data_, o);
    put_u16(data_, static_cast<std::uint16_t>(offsets_.size()));
  }
  const CompressionType used = write_stored(out, data_, requested);
  data_.clear();
  offsets_.clear();
  first_key_.clear();
  large_ = false;
  return used;
}

std::shared_ptr<const Block> BlockBuilder::build() {
  auto b = std::make_shared<Block>();
  b->large_ = large_;
  b->first_key_ = Bytes::copy(first_key_);
  b->data_ = Bytes::take(std::move(data_));
  b->offsets_ = std::move(offsets_);
  *this = BlockBuilder(block_size_);
  return b;
}

// ---- cursor -----------------------------------------------------------------------------------

BlockIter::BlockIter(std::shared_ptr<const Block> block) : block_(std::move(block)) {
  front_ = 0;
  back_ = count() - 1;
}

BlockIter BlockIter::seek_to_key(std::shared_ptr<const Block> block, ByteSpan key) {
  BlockIter it(std::move(block));
  it.front_ = static_cast<std::int64_t>(it.block_->lower_bound(key));
  return it;
}

void BlockIter::back_to_key(ByteSpan key) {
  // The last entry ≤ key among [front, count).
  std::int64_t lo = std::max<std::int64_t>(front_, 0), hi = count();
  while (lo < hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (block_->compare_key_at(static_cast<std::size_t>(mid), key) <= 0) lo = mid + 1;
    else hi = mid;
  }
  back_ = lo - 1;
}

BlockIter BlockIter::back_to_key_from_start(std::shared_ptr<const Block> block, ByteSpan key) {
  BlockIter it(std::move(block));
  it.back_to_key(key);
  return it;
}

}  // namespace vorn
