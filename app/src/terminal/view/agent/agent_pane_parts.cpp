/*
 * Supplies the parts of a terminal view that depend on the agent stack: the attachment loader, the
 * self-heal port with its event channel, and the commit message writer. add_agent_stack_parts
 * fills only the parts the caller left unset, so one supplied beforehand stays in place. The
 * backend, code index and sandbox come from the app's PaneAgentServices singleton; without it a
 * backend is created and the other two are null.
 */
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/self_heal/self_heal_port.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::terminal::view {

namespace att = agent::attachments;
namespace sh = agent::self_heal;

AttachmentLoader agent_attachment_loader() {
  return [](const std::filesystem::path& path) -> kelmora_common::Result<PromptAttachment> {
    auto loaded = att::load_attachment(path);
    if (!loaded) return std::unexpected(kelmora_common::Error(std::move(loaded.error())));
    PromptAttachment attachment;
    if (auto* image = std::get_if<att::ImageAttachment>(&*loaded)) {
      attachment.kind = PromptAttachment::Kind::Image;
      attachment.name = std::move(image->name);
      attachment.path = std::move(image->path);
      attachment.data = std::move(image->data);
      attachment.media_type = std::move(image->mime_type);
    } else {
      // std::get throws std::bad_variant_access for any alternative but these two, so a further
      // attachment type needs its own branch. This branch leaves kind and media_type at
      // PromptAttachment's defaults.
      auto& text = std::get<att::TextAttachment>(*loaded);
      attachment.name = std::move(text.name);
      attachment.path = std::move(text.path);
      attachment.content = std::move(text.content);
    }
    return attachment;
  };
}

namespace {

// The one-shot backend the start-up registered with the panes' agent services; a backend
// of this pane's own where none was (a pane made without the program's start-up).
std::shared_ptr<agent::api::AgentApiBackend> one_shot_backend(
    pembraui_core::core::AppContext& app) {
  if (app.has_singleton<PaneAgentServices>()) {
    // Registered services whose backend is null also fall through to the creation below.
    if (auto backend = app.singleton<PaneAgentServices>().setup.backend) return backend;
  }
  return agent::api::create_agent_backend();
}

// The code index the start-up gave the panes' tools; none without the program's start-up.
std::shared_ptr<agent::tools::CodeIndex> registered_code_index(
    pembraui_core::core::AppContext& app) {
  if (!app.has_singleton<PaneAgentServices>()) return nullptr;
  return app.singleton<PaneAgentServices>().setup.sources.tools.code_index;
}

// The sandbox the start-up gave the panes' tools; none without the program's start-up.
std::shared_ptr<const platform::CommandSandbox> registered_sandbox(
    pembraui_core::core::AppContext& app) {
  if (!app.has_singleton<PaneAgentServices>()) return nullptr;
  return app.singleton<PaneAgentServices>().setup.sources.tools.sandbox;
}

}  // namespace

std::shared_ptr<SelfHealPort> pane_self_heal_port(pembraui_core::core::AppContext& app,
                                                  const std::filesystem::path& cwd,
                                                  kelmora_common::Sender<SelfHealNotice> events) {
  // The lambda owns the sender, so the channel stays usable for as long as the port keeps the
  // callback; mutable lets send be called on the captured object.
  auto emit = [events = std::move(events)](const sh::SelfHealEvent& event) mutable {
    events.send(std::visit(
        [](const auto& e) -> SelfHealNotice {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, sh::AnalysisReady>) {
            return self_heal_event::AnalysisReady{e.block_id};
          } else if constexpr (std::is_same_v<E, sh::TokensRotated>) {
            return self_heal_event::TokensRotated{e.refresh_token, e.access_token, e.expires_in};
          } else {
            // Every other event type collapses into Changed without a payload, and a newly added
            // one would land here without a compile error.
            return self_heal_event::Changed{};
          }
        },
        event));
  };
  return make_self_heal_port(one_shot_backend(app), cwd, app.clock(), std::move(emit),
                             registered_code_index(app), registered_sandbox(app));
}

void add_agent_stack_parts(pembraui_core::core::AppContext& app, const std::filesystem::path& cwd,
                           TerminalViewParts& parts) {
  if (!parts.self_heal) {
    // Both channel ends are made only along with the port, so a port supplied by the caller leaves
    // self_heal_events untouched.
    auto [events_tx, events_rx] = kelmora_common::make_channel<SelfHealNotice>();
    parts.self_heal = pane_self_heal_port(app, cwd, std::move(events_tx));
    parts.self_heal_events.emplace(std::move(events_rx));
  }
  if (!parts.load_attachment) parts.load_attachment = agent_attachment_loader();
  if (!parts.commit_messages) {
    // The settings are loaded each time the writer asks for the model, so a changed selection
    // applies to the next message without rebuilding the writer.
    parts.commit_messages = agent_commit_message_writer(
        one_shot_backend(app), [] { return settings::AppSettings::load().selected_model; });
  }
}

}  // namespace kelmora::terminal::view
