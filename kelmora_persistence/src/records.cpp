/*
 * Gives the records of the session database their behaviour: making, parsing and printing uuids,
 * value semantics for the pane tree, and names for write requests. A PaneLayout is either a
 * terminal pane or a SplitLayout owning two more PaneLayouts, so copying, comparing and collecting
 * uuids recurse down to the terminal panes. Null children are tolerated on all three paths.
 */
#include <sys/random.h>

#include <cerrno>

#include <fmt/core.h>

#include "kelmora_persistence/records.hpp"
#include "kelmora_persistence/write_request.hpp"

namespace kelmora_persistence {

Uuid Uuid::new_v4() {
  Uuid uuid;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the loop asks for the rest; an interrupted
  // call is repeated with filled unchanged.
  while (filled < uuid.bytes.size()) {
    ssize_t n = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      kelmora_common::fatal("read the system's random source for a uuid");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Marks the random bytes as a version 4 uuid: the high half of byte 6 becomes 4, so 0xAB turns
  // into 0x4B, and the top two bits of byte 8 become 10, so 0xFF turns into 0xBF.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

Result<Uuid> Uuid::from_bytes(const std::uint8_t* data, std::size_t size) {
  if (size != 16) {
    return std::unexpected(Error(fmt::format("invalid uuid bytes length {}", size)));
  }
  Uuid uuid;
  std::copy(data, data + 16, uuid.bytes.begin());
  return uuid;
}

std::string Uuid::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.append(fmt::format("{:02x}", bytes[i]));
  }
  return out;
}

SplitLayout::SplitLayout(PaneLayout a, PaneLayout b, float s, SplitDirection d)
    : first(std::make_unique<PaneLayout>(std::move(a))),
      second(std::make_unique<PaneLayout>(std::move(b))),
      size(s),
      direction(d) {}

SplitLayout::SplitLayout(const SplitLayout& other)
    : first(other.first ? std::make_unique<PaneLayout>(*other.first) : nullptr),
      second(other.second ? std::make_unique<PaneLayout>(*other.second) : nullptr),
      size(other.size),
      direction(other.direction) {}

SplitLayout& SplitLayout::operator=(const SplitLayout& other) {
  // The copy is finished before anything here is replaced, so a failed allocation leaves this tree
  // as it was.
  if (this != &other) *this = SplitLayout(other);
  return *this;
}

SplitLayout::~SplitLayout() = default;

bool operator==(const SplitLayout& a, const SplitLayout& b) {
  auto same = [](const std::unique_ptr<PaneLayout>& x, const std::unique_ptr<PaneLayout>& y) {
    return (!x && !y) || (x && y && *x == *y);
  };
  return a.size == b.size && a.direction == b.direction && same(a.first, b.first) &&
         same(a.second, b.second);
}

namespace {

void collect_uuids(const PaneLayout& node, std::vector<Uuid>& out) {
  if (const auto* pane = std::get_if<TerminalPaneLayout>(&node.node)) {
    out.push_back(pane->uuid);
    return;
  }
  const auto& split = std::get<SplitLayout>(node.node);
  if (split.first) collect_uuids(*split.first, out);
  if (split.second) collect_uuids(*split.second, out);
}

}  // namespace

std::vector<Uuid> pane_uuids(const PaneLayout& root) {
  std::vector<Uuid> out;
  collect_uuids(root, out);
  return out;
}

std::string_view request_name(const WriteRequest& request) {
  // index() picks the name, so the order must be that of the WriteRequest alternatives; the
  // assertion below checks only their number.
  static constexpr std::string_view kNames[] = {
      "SaveLayout",           "SaveBlock",    "SaveAgentBlock", "SaveCommand", "ClearPaneBlocks",
      "ClearPaneAgentBlocks", "SaveClearGap", "ClearAllBlocks", "Flush",       "Shutdown"};
  static_assert(std::size(kNames) == std::variant_size_v<WriteRequest>);
  return kNames[request.index()];
}

}  // namespace kelmora_persistence
