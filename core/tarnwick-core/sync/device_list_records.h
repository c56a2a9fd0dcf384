// One entry of the account's device list: a hash-chained list in which each entry adds or
// removes one device and is signed by a device already on it. Stored one per row of
// sync_devlist and exchanged with the cloud. The chain rules (hash, signature, order) are the
// list's own; this is only the record and its JSON form. Optional members ("key", "upto",
// "uptoHash") are left out when absent, never written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.h"
#include "core/json/value.h"

namespace tw::core::sync {

// Written "add" and "remove".
enum class DeviceOp : uint8_t { Add, Remove };

struct DeviceEntry {
  uint64_t i = 0;     // place in the list, from 1
  std::string prev;   // hash of the entry before it
  std::string hash;   // 64 lower-case hexadecimal digits
  DeviceOp op = DeviceOp::Add;
  std::string device;              // the device added or removed
  std::optional<std::string> key;  // an addition: the device's Ed25519 public key, base64
  std::optional<uint64_t> upto;    // a removal: its last line that stays valid
  std::optional<std::string> upto_hash;
  std::string by;  // the device that signed the entry
  int64_t at = 0;
  std::string sig;  // base64 of the signature, not decoded here
  bool operator==(const DeviceEntry&) const = default;
};

std::string_view device_op_name(DeviceOp op);

json::JsonResult<DeviceEntry> read_device_entry(std::string_view text);
json::JsonResult<DeviceEntry> device_entry_from_value(const json::Value& value);
std::string write_device_entry(const DeviceEntry& entry);
json::Value device_entry_to_value(const DeviceEntry& entry);

}  // namespace tw::core::sync
