// Writes a stored session for the restore benchmark into the session database of the
// current HOME: TABS tabs of one pane each, every pane with BLOCKS finished blocks of a few
// output lines, the last tab active. Also marks onboarding finished and the code index off,
// so the measured start opens straight into the workspace and fetches nothing.
//   session_restore_seed TABS BLOCKS

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "settings/app_settings.hpp"
#include "settings/ui_settings.hpp"

namespace kp = kelmora_persistence;
namespace settings = kelmora::settings;

namespace {

kp::PersistedBlock seed_block(int tab, int n) {
  kp::PersistedBlock block;
  block.command = "echo tab " + std::to_string(tab) + " block " + std::to_string(n);
  block.cwd = "/tmp";
  block.exit_code = n % 7 == 0 ? 1 : 0;
  block.status = n % 7 == 0 ? kp::BlockStatus::Error : kp::BlockStatus::Success;
  block.created_at_unix_ms = 1'700'000'000'000 + n;
  block.duration_ms = 3;
  for (int line = 0; line < 4; ++line) {
    kp::PersistedColoredLine out;
    out.spans.push_back(
        {"output line " + std::to_string(line) + " of block " + std::to_string(n), std::nullopt});
    block.output.push_back(std::move(out));
  }
  return block;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: session_restore_seed TABS BLOCKS\n");
    return 2;
  }
  const int tabs = std::atoi(argv[1]);
  const int blocks = std::atoi(argv[2]);

  settings::AppSettings app;
  app.index.enabled = false;
  settings::UiSettings ui;
  ui.onboarding_completed = true;
  if (!settings::AppSettings::save(app) || !settings::UiSettings::save(ui)) {
    std::fprintf(stderr, "session_restore_seed: cannot write the settings\n");
    return 1;
  }
  auto path = kp::default_db_path();
  if (!path) {
    std::fprintf(stderr, "session_restore_seed: %s\n", path.error().message().c_str());
    return 1;
  }
  auto writer = kp::start_writer(*path);
  if (!writer) {
    std::fprintf(stderr, "session_restore_seed: %s\n", writer.error().message().c_str());
    return 1;
  }
  kp::SessionLayout layout;
  std::vector<kp::Uuid> panes;
  for (int t = 0; t < tabs; ++t) {
    kp::TerminalPaneLayout pane;
    pane.cwd = "/tmp";
    pane.uuid = kp::Uuid::new_v4();
    pane.is_active = t + 1 == tabs;
    if (pane.is_active) layout.active_pane_uuid = pane.uuid;
    panes.push_back(pane.uuid);
    kp::TabLayout tab;
    tab.title = "tab " + std::to_string(t);
    tab.logical_id = static_cast<std::uint64_t>(t);
    tab.root = kp::PaneLayout{pane};
    layout.tabs.push_back(std::move(tab));
  }
  layout.active_tab_id = tabs > 0 ? static_cast<std::uint64_t>(tabs - 1) : 0;
  // The panes' rows first, then their blocks.
  writer->send_layout(std::move(layout));
  for (int t = 0; t < tabs; ++t) {
    for (int n = 0; n < blocks; ++n) writer->send(kp::SaveBlock{seed_block(t, n), panes[t], n});
  }
  writer->shutdown();
  return writer->dropped_requests() == 0 ? 0 : 1;
}
