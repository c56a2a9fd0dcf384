// Reads arbitrary bytes as what the box and a pairing device hand in. The first byte picks which.
// Device-list entries (JSON, one per line) are checked one by one against a list that holds a
// signed root and one more device (sharing the root's key): a refusal must leave the list as it was, and every entry it
// takes must chain on the one before with its own hash. Pairing texts (fields split by line
// breaks): a code is six digits and comes only for a reveal that matches the start's commit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/signer.h"

namespace {

constexpr std::string_view kDeviceListFuzzBase = "fuzz-base";

// The next field of `rest` up to a line break, moving `rest` past it.
std::string_view device_list_fuzz_field(std::string_view& rest) {
  const size_t cut = rest.find('\n');
  const std::string_view field = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return field;
}

// RFC 8032's first key, so that every run starts from the same signed list.
tw::core::Ed25519Signer device_list_fuzz_signer() {
  static const uint8_t kDer[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70,
                                 0x04, 0x22, 0x04, 0x20, 0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60,
                                 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69,
                                 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
  auto signer = tw::core::Ed25519Signer::from_pkcs8(kDer);
  if (!signer) std::abort();
  return std::move(*signer);
}

const tw::core::sync::DeviceList& device_list_fuzz_start() {
  using namespace tw::core::sync;
  static const DeviceList list = [] {
    const auto signer = device_list_fuzz_signer();
    const std::string key = tw::core::base64_encode(signer.public_key());
    DeviceList out;
    for (std::string_view device : {"A", "B"}) {
      auto entry =
          next_device_list_entry(out, kDeviceListFuzzBase, signer, DeviceOp::Add, device, key, std::nullopt, "A", 1);
      if (!entry) std::abort();
      auto taken = verify_device_list(out, kDeviceListFuzzBase, std::nullopt, *entry);
      if (!taken || !*taken) std::abort();
    }
    return out;
  }();
  return list;
}

void device_list_fuzz_entries(std::string_view rest) {
  using namespace tw::core::sync;
  DeviceList list = device_list_fuzz_start();
  while (!rest.empty()) {
    auto entry = read_device_entry(device_list_fuzz_field(rest));
    if (!entry) continue;
    const DeviceList before = list;
    auto taken = verify_device_list(list, kDeviceListFuzzBase, std::nullopt, *entry);
    if (!taken || !*taken) {
      if (!(list == before)) std::abort();
      continue;
    }
    const DeviceEntry& last = list.entries.back();
    if (list.entries.size() != before.entries.size() + 1 || last.i != list.entries.size() ||
        last.hash != device_entry_hash(kDeviceListFuzzBase, last) ||
        device_list_hash_matches(list.entries, kDeviceListFuzzBase, last.i - 1, last.prev) != ListHashMatch::Equal) {
      std::abort();
    }
  }
}

void device_list_fuzz_pairing(std::string_view rest) {
  using namespace tw::core::sync;
  PairStart start;
  start.device = device_list_fuzz_field(rest);
  start.commit = device_list_fuzz_field(rest);
  PairHello hello;
  hello.base = device_list_fuzz_field(rest);
  hello.anchor = device_list_fuzz_field(rest);
  hello.head = device_list_fuzz_field(rest).size();
  hello.head_hash = device_list_fuzz_field(rest);
  hello.device = device_list_fuzz_field(rest);
  hello.key = device_list_fuzz_field(rest);
  hello.nonce = device_list_fuzz_field(rest);
  PairReveal reveal;
  reveal.device = device_list_fuzz_field(rest);
  reveal.key = device_list_fuzz_field(rest);
  reveal.nonce = rest;
  // A commit made over the reveal itself lets the fuzzer reach the code.
  if (start.commit == "self") start.commit = pair_commit_hash(reveal.device, reveal.key, reveal.nonce);
  const auto code = pairing_code(start, hello, reveal);
  if (code.has_value() != reveal_matches_commit(start.device, start.commit, reveal)) std::abort();
  if (code && (code->size() != 6 || code->find_first_not_of("0123456789") != std::string::npos)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    device_list_fuzz_entries(rest);
  } else {
    device_list_fuzz_pairing(rest);
  }
  return 0;
}
