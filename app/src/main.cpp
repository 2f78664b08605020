#include <cstdio>

#include "kelmora_common/log.hpp"

int main() {
  if (kelmora_common::init_logging()) {
    kelmora_common::log_info("kelmora",
                             "[kelmora] logging initialised (set {} for more, e.g. kelmora=debug)",
                             kelmora_common::kLogFilterVariable);
  }
  // The window layer is not part of this build yet; say so instead of pretending.
  std::fputs("kelmora: the user interface is not available in this build yet\n", stderr);
  return 1;
}
