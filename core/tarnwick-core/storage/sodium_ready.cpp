#include "core/tarnwick-core/storage/sodium_ready.h"

#include <sodium.h>

namespace tw::core {

bool sodium_ready() {
  // sodium_init is safe to call from several threads; the static makes it once per process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace tw::core
