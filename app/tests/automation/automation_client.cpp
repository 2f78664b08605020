/*
 * Feeds JSON steps to a Python client process on its standard input and turns what it prints back
 * into lines and JSON replies. A test takes the port from the program's log, passes it on with its
 * steps, then parses single output lines. Nothing is kept between calls, and a client that fails
 * or times out becomes a failed expectation in the calling test.
 */
#include "automation_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::automation::testing {

using nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::string> run_client(int port, const std::vector<json>& steps, bool as_nobody) {
  std::string input;
  for (const auto& step : steps) input += step.dump() + "\n";
  kelmora_common::SpawnOptions options;
  const std::string script = std::getenv("AUTOMATION_CLIENT");
  options.argv = {"/usr/bin/python3", script, std::to_string(port)};
  // A program started without a token of ours made one and left it here for its user.
  const auto token_file =
      kelmora_common::paths::runtime_dir() / "automation" / (std::to_string(port) + ".token");
  if (std::filesystem::exists(token_file)) options.argv.push_back(token_file.string());
  if (as_nobody) {
    // The checkout may sit in a folder only its owner can enter: the other user gets the
    // client's text, not its path.
    std::ifstream file(script);
    const std::string source((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    // This replaces the whole argument list, so a token file added above is dropped for the other
    // user.
    options.argv = {"/usr/bin/python3", "-c", source, std::to_string(port)};
    options.argv.insert(options.argv.begin(),
                        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  options.in = kelmora_common::Stdio::Pipe;
  auto done = kelmora_common::run_process(options, input, 240s);
  EXPECT_TRUE(done.has_value());
  if (!done) return {};
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->status.code, 0) << done->err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < done->out.size()) {
    const auto end = done->out.find('\n', start);
    // Text after the last newline still counts as a line, but a final newline adds no empty one:
    // "a\nb" and "a\nb\n" both give two lines.
    lines.push_back(done->out.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

json reply_of(const std::string& line) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return json(json::value_t::discarded);
  // Parsing without exceptions makes "a: CLOSED" a discarded value, since CLOSED is not JSON.
  return json::parse(line.substr(colon + 2), nullptr, false);
}

int listening_port(const kelmora::testing::program::ProgramRun& run) {
  constexpr std::string_view kListening = "[automation] listening on 127.0.0.1:";
  if (!kelmora::testing::program::wait_for_log(run, kListening, 60s)) return 0;
  const std::string log = run.log();
  return std::atoi(log.c_str() + log.find(kListening) + kListening.size());
}

}  // namespace kelmora::automation::testing
