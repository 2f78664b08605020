// A stand-in start of the program for the single-instance tests: hands its first
// argument over (or "NEWWINDOW"), or becomes the primary and prints each received
// line until its standard input closes, then removes its socket as the program does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "workspace/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  auto role = kelmora::workspace::acquire_single_instance(
      argv[1], kelmora::workspace::instance_message(args), std::move(tx));
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().message().c_str());
    return 1;
  }
  if (std::holds_alternative<kelmora::workspace::HandedOver>(*role)) return 0;
  std::printf("primary\n");
  std::fflush(stdout);
  std::thread printer([&rx] {
    while (auto line = rx.recv()) {
      std::printf("%s\n", line->c_str());
      std::fflush(stdout);
    }
  });
  printer.detach();
  while (std::getchar() != EOF) {
  }
  kelmora::workspace::release_single_instance(std::get<kelmora::workspace::BecamePrimary>(*role));
  // The listener keeps its sender and the printer waits on `rx` for as long as the
  // process lives: returning would destroy the channel under the waiting printer.
  std::fflush(stdout);
  std::_Exit(0);
}
