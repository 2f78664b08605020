#include <array>
#include <limits>

#include <fmt/core.h>

#include "kelmora_terminal/images.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "text_util.hpp"

namespace kelmora_terminal {

namespace {

// An unsigned decimal with an optional +; none when malformed or above `max`.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

KittyAction parse_action(std::string_view value) {
  if (value.empty()) return KittyAction::Transmit;
  switch (value.front()) {
    case 'T':
      return KittyAction::TransmitAndDisplay;
    case 'p':
      return KittyAction::Put;
    case 'q':
      return KittyAction::Query;
    case 'd':
      return KittyAction::Delete;
    case 'f':
      return KittyAction::Frame;
    case 'a':
      return KittyAction::Animate;
    case 'c':
      return KittyAction::Compose;
    default:
      return KittyAction::Transmit;
  }
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr auto kTable = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      t[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return t;
  }();
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const std::int8_t v = kTable[static_cast<std::uint8_t>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<KittyCommand> parse_kitty_command(std::span<const std::uint8_t> body) {
  if (body.empty() || body[0] != 'G') return std::nullopt;
  const auto rest = body.subspan(1);
  if (!is_valid_utf8(rest)) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto [control, payload] = split_once(text, ';');
  KittyCommand cmd;
  std::string_view items = control;
  while (true) {
    const auto [item, more] = split_once(items, ',');
    const auto [key_text, value_text] = split_once(item, '=');
    const std::string_view key = trim(key_text);
    const std::string_view value = trim(value_text.value_or(""));
    constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
    if (key.size() == 1) {
      switch (key[0]) {
        case 'i':
          cmd.image_id = parse_unsigned(value, kU32).value_or(0);
          break;
        case 'p':
          cmd.placement_id = parse_unsigned(value, kU32).value_or(0);
          break;
        case 's':
          cmd.width = parse_unsigned(value, kU32).value_or(0);
          break;
        case 'v':
          cmd.height = parse_unsigned(value, kU32).value_or(0);
          break;
        case 'c':
          cmd.columns = parse_unsigned(value, kU32).value_or(0);
          break;
        case 'r':
          cmd.rows = parse_unsigned(value, kU32).value_or(0);
          break;
        case 'm':
          cmd.more = parse_unsigned(value, kU32) == 1u;
          break;
        case 'a':
          cmd.action = parse_action(value);
          break;
        case 'f': {
          const auto f = parse_unsigned(value, 255).value_or(32);
          cmd.format = (f == 24 || f == 100) ? static_cast<std::uint8_t>(f) : 32;
          break;
        }
        case 'q':
          cmd.quiet = static_cast<std::uint8_t>(parse_unsigned(value, 255).value_or(0));
          break;
        default:
          break;
      }
    }
    if (!more) break;
    items = *more;
  }
  cmd.payload = decode_base64(payload.value_or("")).value_or("");
  return cmd;
}

void KittyGraphicsState::remove_image(std::uint32_t id) {
  const auto it = images_.find(id);
  if (it == images_.end()) return;
  bytes_ -= it->second.data.size() + kEntryCost;
  image_order_.erase(it->second.sequence);
  images_.erase(it);
}

void KittyGraphicsState::remove_pending(std::uint32_t id) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  bytes_ -= it->second.data.size() + kEntryCost;
  pending_order_.erase(it->second.order);
  pending_.erase(it);
}

bool KittyGraphicsState::make_room(std::size_t extra, std::uint32_t keep_pending) {
  while (bytes_ + extra > budget_ && !image_order_.empty()) {
    remove_image(image_order_.begin()->second);
  }
  auto it = pending_order_.begin();
  while (bytes_ + extra > budget_ && it != pending_order_.end()) {
    const std::uint32_t id = it->second;
    ++it;
    if (id == keep_pending) continue;
    // Its later chunks must not start a fresh upload that would end as a truncated image.
    remove_pending(id);
    refused_.insert(id);
  }
  return bytes_ + extra <= budget_;
}

KittyGraphicsState::Outcome KittyGraphicsState::execute(KittyCommand cmd) {
  Outcome outcome;
  std::uint32_t id = cmd.image_id;
  // A command the program gave no id is never answered: the program is not waiting for a
  // reply, so one would land in the shell's input as typed text.
  const bool answerable = id != 0;
  if (id == 0) id = next_image_id_++;
  const auto reply = [&](std::string_view status) {
    if (answerable && cmd.quiet == 0)
      outcome.response = fmt::format("\x1b_Gi={},p={};{}\x1b\\", id, cmd.placement_id, status);
  };
  const auto response = [&] { reply("OK"); };
  switch (cmd.action) {
    case KittyAction::Transmit:
    case KittyAction::TransmitAndDisplay: {
      // An upload that did not fit is dropped up to its last chunk, which is answered with
      // the error so the program knows nothing was stored.
      const auto refuse = [&] {
        if (cmd.more) {
          refused_.insert(id);
        } else {
          refused_.erase(id);
          reply(kKittyNoSpaceReply);
        }
        return outcome;
      };
      if (refused_.contains(id)) return refuse();
      auto it = pending_.find(id);
      const std::size_t cost = cmd.payload.size() + (it == pending_.end() ? kEntryCost : 0);
      if (!make_room(cost, id)) {
        remove_pending(id);
        return refuse();
      }
      if (it == pending_.end()) {
        it = pending_.emplace(id, Pending{{}, ++pending_counter_}).first;
        pending_order_.emplace(it->second.order, id);
      }
      it->second.data += cmd.payload;
      bytes_ += cost;
      if (cmd.more) return outcome;
      std::string data = std::move(it->second.data);
      bytes_ -= data.size() + kEntryCost;
      pending_order_.erase(it->second.order);
      pending_.erase(it);
      remove_image(id);
      ++transmissions_;
      bytes_ += data.size() + kEntryCost;
      image_order_.emplace(transmissions_, id);
      images_[id] =
          KittyImageData{std::move(data), transmissions_, id, cmd.width, cmd.height, cmd.format};
      response();
      outcome.image_id = id;
      return outcome;
    }
    case KittyAction::Query:
      response();
      return outcome;
    case KittyAction::Delete:
      remove_image(id);
      return outcome;
    default:
      return outcome;
  }
}

const KittyImageData* KittyGraphicsState::find(std::uint32_t id) const {
  const auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

void Terminal::apc_dispatch(std::span<const std::uint8_t> body) {
  auto cmd = parse_kitty_command(body);
  if (!cmd) return;
  auto outcome = kitty_.execute(std::move(*cmd));
  if (outcome.response) queue(event::Passthrough{std::move(*outcome.response)});
  if (outcome.image_id) queue(event::KittyImage{*outcome.image_id});
}

}  // namespace kelmora_terminal
