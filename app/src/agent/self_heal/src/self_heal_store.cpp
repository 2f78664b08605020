#include "kelmora/agent/self_heal/self_heal_store.hpp"

#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::agent::self_heal {
namespace {

constexpr std::string_view kLog = "kelmora::agent::self_heal";
using Outcome = std::expected<BlockAnalysis, LlmCallError>;

}  // namespace

std::string LlmCallError::display() const {
  switch (kind) {
    case Kind::NotApplicable:
      return "not applicable";
    case Kind::InvalidRequest:
      return "invalid request: " + text;
    case Kind::BackendUnavailable:
      return "backend unavailable: " + text;
    case Kind::RateLimited:
      return "rate limited";
    case Kind::Internal:
      return "internal error: " + text;
  }
  return "internal error: " + text;
}

struct SelfHealStore::Pending {
  BlockId block = 0;
  kelmora_common::Receiver<Outcome> results;
  kelmora_common::Clock::Instant started;
};

SelfHealStore::SelfHealStore(std::shared_ptr<SelfHealApi> api, std::filesystem::path working_dir,
                             const kelmora_common::Clock& clock,
                             std::function<void(const SelfHealEvent&)> emit,
                             std::chrono::milliseconds analysis_timeout)
    : api_(std::move(api)),
      working_dir_(std::move(working_dir)),
      clock_(clock),
      emit_(std::move(emit)),
      analysis_timeout_(analysis_timeout) {}

SelfHealStore::~SelfHealStore() = default;

const SelfHealState* SelfHealStore::entry(BlockId block) const {
  const auto it = entries_.find(block);
  return it == entries_.end() ? nullptr : &it->second;
}

void SelfHealStore::set(BlockId block, SelfHealState state) {
  entries_.insert_or_assign(block, std::move(state));
  emit_(Changed{});
}

void SelfHealStore::analyze_block(BlockId block, SelfHealContext context) {
  if (const auto* current = entry(block);
      current && std::holds_alternative<state::Analyzing>(*current)) {
    return;
  }
  set(block, state::Analyzing{});
  auto [sender, receiver] = kelmora_common::make_channel<Outcome>();
  kelmora_common::spawn_thread("self-heal-anlz", [api = api_, context = std::move(context),
                                                  sender = std::move(sender)]() mutable {
    // A store that stopped waiting (time-out, view closed) has dropped the
    // receiver; the send then simply fails.
    auto outcome = api->report_block_completed(context);
    (void)sender.try_send(outcome);
  }).detach();
  pending_.push_back(std::make_unique<Pending>(Pending{block, std::move(receiver), clock_.now()}));
}

void SelfHealStore::poll() {
  // Work on a copy of the list: emitted events may start new analyses.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& item : pending) {
    auto message = item->results.try_recv();
    if (!message) {
      if (message.error() == kelmora_common::TryRecvError::Closed) {
        kelmora_common::log_error(kLog, "[self-heal] analyze thread disconnected for block {}",
                                  item->block);
        set(item->block, state::Error{"Analysis failed unexpectedly."});
      } else if (clock_.now() - item->started >= analysis_timeout_) {
        kelmora_common::log_warn(kLog, "[self-heal] analysis of block {} timed out", item->block);
        set(item->block, state::Error{"Analysis timed out."});
      } else {
        pending_.push_back(std::move(item));
      }
      continue;
    }
    auto& outcome = *message;
    if (!outcome) {
      if (outcome.error().kind == LlmCallError::Kind::NotApplicable) {
        kelmora_common::log_warn(
            kLog, "[self-heal] analyze_block block_id={} returned NotApplicable", item->block);
        set(item->block, state::Error{"Analysis not applicable for this block."});
      } else {
        const auto text = outcome.error().display();
        kelmora_common::log_warn(kLog, "[self-heal] analyze_block error: {}", text);
        set(item->block, state::Error{text});
      }
      continue;
    }
    const auto& analysis = *outcome;
    if (analysis.rotated_refresh_token && analysis.rotated_access_token &&
        analysis.rotated_access_token_expires_in) {
      emit_(TokensRotated{*analysis.rotated_refresh_token, *analysis.rotated_access_token,
                          *analysis.rotated_access_token_expires_in});
    }
    emit_(AnalysisReady{analysis, item->block});
    set(item->block, state::Ready{analysis});
  }
}

void SelfHealStore::dismiss(BlockId block) {
  set(block, state::Dismissed{});
}

}  // namespace kelmora::agent::self_heal
