#include "kelmora/agent/context/command_rules.hpp"
#include "kelmora_common/ascii.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace kelmora::agent::context {
namespace {

// The trailing blanks keep "npm init" and "npm info" from reading as installs.
constexpr std::array<std::string_view, 12> kInstallMarkers = {
    "npm install", "npm i ",        "npm ci",      "pnpm install", "pnpm i ", "yarn install",
    "yarn add",    "cargo install", "pip install", "pip3 install", "go get ", "brew install"};

constexpr std::array<std::string_view, 51> kCheckMarkers = {"cargo test",
                                                            "cargo check",
                                                            "cargo clippy",
                                                            "cargo build",
                                                            "go test",
                                                            "go build",
                                                            "go vet",
                                                            "npm test",
                                                            "npm run test",
                                                            "npm run build",
                                                            "npm run typecheck",
                                                            "npm run lint",
                                                            "npm run check",
                                                            "npm run ci",
                                                            "pnpm test",
                                                            "pnpm run test",
                                                            "pnpm run build",
                                                            "pnpm run typecheck",
                                                            "pnpm run lint",
                                                            "pnpm run check",
                                                            "pnpm check",
                                                            "yarn test",
                                                            "yarn build",
                                                            "yarn typecheck",
                                                            "yarn lint",
                                                            "yarn check",
                                                            "vitest",
                                                            "jest",
                                                            "pytest",
                                                            "npx tsc",
                                                            "tsc --noemit",
                                                            "tsc -p ",
                                                            "eslint",
                                                            "mypy",
                                                            "ruff check",
                                                            "ruff format --check",
                                                            "make test",
                                                            "make check",
                                                            "make lint",
                                                            "gradle test",
                                                            "gradle build",
                                                            "gradlew test",
                                                            "gradlew build",
                                                            "mvn test",
                                                            "mvn verify",
                                                            "mvn package",
                                                            "cmake --build",
                                                            "ctest",
                                                            "dotnet test",
                                                            "dotnet build",
                                                            "typecheck"};

}  // namespace

CommandCheckOutcome check_command_outcome(std::string_view command,
                                          std::optional<int> exit_status) {
  const std::string lowered = kelmora_common::ascii_lower(command);
  auto contains_any = [&](const auto& markers) {
    return std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) {
      return lowered.find(marker) != std::string::npos;
    });
  };
  if (contains_any(kInstallMarkers)) return CommandCheckOutcome::NotACheck;
  if (!contains_any(kCheckMarkers)) return CommandCheckOutcome::NotACheck;
  return exit_status == 0 ? CommandCheckOutcome::CheckPassed : CommandCheckOutcome::CheckFailed;
}

}  // namespace kelmora::agent::context
