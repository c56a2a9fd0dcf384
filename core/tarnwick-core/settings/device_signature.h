// A device's signature stamp on a change the person made: when it was signed and the base64
// text of the signature. Reading does not check the signature. Its JSON form is strict: "at"
// and "sig" only, both required; any other key is refused.
#pragma once

#include <cstdint>
#include <string>

namespace tw::core {

struct DeviceSignature {
  int64_t at = 0;   // UTC milliseconds when the app signed
  std::string sig;  // base64 of the Ed25519 signature, not decoded when read

  bool operator==(const DeviceSignature&) const = default;
};

}  // namespace tw::core
