// libsodium picks its fastest code and opens the system's random source once, on its first use;
// any of our calls into it may be that first use, so each asks this before it.
#pragma once

namespace tw::core {

// False when the random source could not be opened (nothing that draws random bytes may go on).
bool sodium_ready();

}  // namespace tw::core
