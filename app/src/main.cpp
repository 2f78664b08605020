#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmora/auth/manager.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "workspace/big_alloc_trace.hpp"
#include "workspace/single_instance.hpp"
#include "workspace/startup.hpp"

int main(int argc, char** argv) {
  using namespace kelmora;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // Nothing another process can observe happens before we know we are the first.
  auto [instance_tx, instance_rx] = kelmora_common::make_channel<std::string>();
  bool started_with_deep_link = false;
  {
    auto own_tx = instance_tx;
    auto role = workspace::acquire_single_instance(
        workspace::instance_socket_path(), workspace::instance_message(args), std::move(instance_tx));
    if (!role) {
      std::fprintf(stderr, "kelmora: %s\n", role.error().message().c_str());
      return 1;
    }
    if (std::holds_alternative<workspace::HandedOver>(*role)) return 0;
    // A link this start was given waits in the channel for the sign-in manager.
    if (!args.empty() && workspace::is_deep_link(args.front())) {
      own_tx.send(args.front());
      started_with_deep_link = true;
    }
  }
  auth::set_instance_line_receiver(std::move(instance_rx));

  workspace::init_big_alloc_trace();

  if (kelmora_common::init_logging()) {
    kelmora_common::log_info("kelmora",
                             "[kelmora] logging initialised (set {} for more, e.g. kelmora=debug)",
                             kelmora_common::kLogFilterVariable);
  }

  workspace::start_background_services(started_with_deep_link,
                                       workspace::StartupServices::standard());

  // The window layer is not part of this build yet; say so instead of pretending.
  std::fputs("kelmora: the user interface is not available in this build yet\n", stderr);
  workspace::shut_down_services();
  // Detached service threads may still run; end without running static destructors
  // under them.
  std::fflush(nullptr);
  std::_Exit(1);
}
