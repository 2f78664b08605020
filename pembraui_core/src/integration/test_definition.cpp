#include "pembraui_core/integration/test_definition.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "kelmora_common/log.hpp"

namespace pembraui_core::integration {

namespace {
constexpr std::string_view kDefinitionLog = "pembraui_core::integration::driver";

struct DetachedTask {
  struct promise_type {
    DetachedTask get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

DetachedTask run_detached(Task<void> task) {
  co_await std::move(task);
}

void export_runtime_tags(const RuntimeTags& tags) {
  const char* path = std::getenv(kRuntimeTagsVariable);
  if (path == nullptr) {
    kelmora_common::log_debug(kDefinitionLog,
                              "{} environment variable not set, skipping runtime tags export",
                              kRuntimeTagsVariable);
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : tags) object[key] = value;
  const std::string text =
      object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    kelmora_common::log_error(kDefinitionLog, "Failed to write runtime tags to file {}: {}", path,
                              std::strerror(errno));
    return;
  }
  kelmora_common::log_info(kDefinitionLog, "Runtime tags exported to: {}", path);
}

}  // namespace

void spawn_task(Task<void> task) {
  run_detached(std::move(task));
}

StepOutcome failure(std::string message) {
  return outcome::Failure{StepFailure{std::nullopt, std::move(message)}};
}

PositionAction position_action_from_byte(std::uint8_t byte) {
  if (byte == 0) return PositionAction::LeftClick;
  if (byte == 1) return PositionAction::RightClick;
  return PositionAction::Hover;
}

Task<void> run_on_finish(IntegrationTest& test, core::App& app, core::WindowId window) {
  if (test.on_finish) co_await test.on_finish(app, window, test.runtime_tags);
  export_runtime_tags(test.runtime_tags);
}

}  // namespace pembraui_core::integration
