/*
 * Replaces container ids by records of table indexes, writes those records as bytes and reads them
 * back. Encoding adds to the peer and key registers as it goes, so their tables are complete only
 * once the ids have passed through. Decoding takes two steps: the byte reader checks framing and
 * number widths, and the indexes are checked later, when a record meets the peer and key tables.
 */
#include "crdt/encoding/container_table.h"

#include "crdt/common/id_codec.h"
#include "crdt/common/leb128.h"

namespace vorn {

std::uint64_t PeerRegister::index_of(PeerID peer) {
  // The size before the insertion is the place the new peer will take, so both members must grow
  // together; a known peer changes neither.
  auto [it, fresh] = index_.try_emplace(peer, peers_.size());
  if (fresh) peers_.push_back(peer);
  return it->second;
}

std::vector<EncodedContainer> encode_container_ids(std::vector<ContainerID> ids, PeerRegister& peers, KeyRegister& keys) {
  std::vector<EncodedContainer> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    EncodedContainer e;
    e.root = id.is_root;
    e.kind_code = kind_byte_code(id.type);
    // A root leaves peer_index at 0, which is still written, so both sorts of record have the same
    // five fields.
    if (id.is_root) e.counter_or_name_index = static_cast<std::int32_t>(keys.index_of(id.name));
    else {
      e.peer_index = peers.index_of(id.peer);
      e.counter_or_name_index = id.counter;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<std::uint8_t> write_container_table(std::span<const EncodedContainer> records) {
  std::vector<std::uint8_t> out;
  write_uleb(out, records.size());
  for (const auto& r : records) {
    out.push_back(0x04);
    out.push_back(r.root ? 1 : 0);
    out.push_back(r.kind_code);
    write_uleb(out, r.peer_index);
    write_uleb(out, zigzag_encode32(r.counter_or_name_index));
  }
  return out;
}

Result<std::vector<EncodedContainer>> read_container_table(std::span<const std::uint8_t> bytes) {
  std::vector<EncodedContainer> out;
  if (auto read = read_container_table_into(bytes, out); !read) return fail(std::move(read.error()));
  return out;
}

Status read_container_table_into(std::span<const std::uint8_t> bytes, std::vector<EncodedContainer>& out) {
  const auto corrupt = [] { return fail(err::DecodeDataCorruptionError{}); };
  out.clear();
  ByteCursor c(bytes);
  auto n = read_uleb(c);
  if (!n.ok()) return corrupt();
  // A record takes at least five bytes.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n.value, c.remaining() / 5)));
  for (std::uint64_t i = 0; i < n.value; ++i) {
    // The length test comes first because three bytes are then looked at directly. It also ends
    // the loop when the count promises more records than the input holds.
    if (c.remaining() < 3 || c.p[0] != 0x04 || c.p[1] > 1) return corrupt();
    EncodedContainer e;
    e.root = c.p[1] == 1;
    e.kind_code = c.p[2];
    c.p += 3;
    auto peer = read_uleb(c);
    if (!peer.ok()) return corrupt();
    auto counter = read_uleb32(c);
    if (!counter.ok()) return corrupt();
    e.peer_index = peer.value;
    e.counter_or_name_index = zigzag_decode32(static_cast<std::uint32_t>(counter.value));
    out.push_back(e);
  }
  return {};
}

Result<ContainerID> decode_container_id(const EncodedContainer& r, std::span<const PeerID> peers,
                                        std::span<const InternalString> keys) {
  const ContainerType type = kind_from_byte_code(r.kind_code);
  if (r.root) {
    // As unsigned, a negative index becomes huge (-1 is 4294967295), so the one upper bound below
    // refuses it too.
    const auto index = static_cast<std::uint32_t>(r.counter_or_name_index);
    // Every root a document can create has a name; a nameless one comes only from damaged or
    // crafted bytes.
    if (index >= keys.size() || keys[index].as_str().empty()) return fail(err::DecodeDataCorruptionError{});
    ContainerID id;
    id.is_root = true;
    id.name = keys[index];
    id.type = type;
    return id;
  }
  if (r.peer_index >= peers.size()) return fail(err::DecodeDataCorruptionError{});
  return ContainerID::normal(peers[r.peer_index], r.counter_or_name_index, type);
}

}  // namespace vorn
