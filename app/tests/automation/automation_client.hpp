#pragma once

// Runs the scripted automation client (automation_client.py) against a port and gives
// back what it printed, one reply line each.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_harness.hpp"

namespace kelmora::automation::testing {

// `steps` are the client's input lines; `as_nobody` runs it as the user nobody.
std::vector<std::string> run_client(int port, const std::vector<nlohmann::json>& steps,
                                    bool as_nobody = false);

// The JSON reply of one "<connection>: <reply>" line (discarded when it is none).
nlohmann::json reply_of(const std::string& line);

// The port the program's log names once its server listens; 0 when it does not within a
// minute.
int listening_port(const kelmora::testing::program::ProgramRun& run);

}  // namespace kelmora::automation::testing
