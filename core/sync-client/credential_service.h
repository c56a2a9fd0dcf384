// The credential-store service every item of this product is kept under.
#pragma once

#include <string_view>

namespace tw::sync_client {

inline constexpr std::string_view kCredentialService = "Tarnwick v2";

}  // namespace tw::sync_client
