// Writes a large value over an earlier one whose stored frame is the input itself, or a sound
// frame of the earlier value with bytes of the input written over it, and checks that what is
// stored always decodes to exactly the new value: a piece of the earlier frame is kept only where
// it decompresses to the new bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crdt/kv_store/block.h"

namespace {

// `to` bytes grown from the input's bytes: runs of them repeated with a running change, so that
// the value compresses and stays over the size at which an earlier frame is walked.
std::vector<std::uint8_t> frame_reuse_widened(const std::uint8_t* data, std::size_t size, std::size_t to,
                                              std::uint8_t salt) {
  std::vector<std::uint8_t> out;
  out.reserve(to);
  for (std::size_t i = 0; out.size() < to; ++i) {
    const std::uint8_t b = size ? data[i % size] : 0;
    out.push_back(static_cast<std::uint8_t>(b + salt + (i >> 12)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size < 4) return 0;
  const std::size_t old_size = 140'000 + 4 * static_cast<std::size_t>(data[0] | data[1] << 8);
  const std::size_t new_size = 140'000 + 4 * static_cast<std::size_t>(data[2] | data[3] << 8);
  const std::uint8_t* rest = data + 4;
  const std::size_t n = size - 4;
  const std::vector<std::uint8_t> old_plain = frame_reuse_widened(rest, n, old_size, 0);
  std::vector<std::uint8_t> now = old_plain;
  now.resize(new_size, 0x2A);
  for (std::size_t i = 0; i + 2 < n && i < 24; i += 3) {
    const std::size_t at = static_cast<std::size_t>(rest[i] | rest[i + 1] << 8 | rest[i + 2] << 16) % now.size();
    now[at] ^= 0x5A;
  }

  StoredBytes sound;
  if (write_stored(sound, old_plain, CompressionType::LZ4) != CompressionType::LZ4) return 0;
  std::vector<std::uint8_t> frame(sound.begin(), sound.end() - 4);
  std::vector<std::uint8_t> written_over = frame;
  for (std::size_t i = 0; i + 1 < n && i < 64; i += 2)
    written_over[(rest[i] * 257u + rest[i + 1] * 7919u) % frame.size()] ^= static_cast<std::uint8_t>(rest[i + 1] | 1);
  const std::vector<std::uint8_t> input(data, data + size);

  const std::vector<std::uint8_t>* const old_frames[] = {&frame, &written_over, &input};
  for (const std::vector<std::uint8_t>* old_frame : old_frames) {
    StoredBytes out;
    const CompressionType used = write_stored_over(out, now, CompressionType::LZ4, old_plain, *old_frame);
    auto block = Block::decode(Bytes::copy({out.data(), out.size()}), true, Bytes::from("k"), used);
    if (!block || (*block)->data().size() != now.size() ||
        !std::equal(now.begin(), now.end(), (*block)->data().data()))
      std::abort();
  }
  return 0;
}
