#pragma once

// Images that programs send: sixel images (DCS ... q) decoded into RGBA pixels, and kitty
// graphics transmissions (APC G ...) kept as the raw bytes sent. The emulator stores them
// by id and tells the owner through SixelImage and KittyImage events; it never places them
// on the grid.
//
// Both stores have a byte budget per terminal, so that outside output cannot exhaust
// memory: the oldest images are evicted first to make room.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelmora_terminal {

// --- sixel ------------------------------------------------------------------------------

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct SixelFrame {
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Rgba pixel(std::uint32_t x, std::uint32_t y) const;
};

struct DecodedSixel {
  std::vector<SixelFrame> frames;         // exactly one for a decoded image
  std::map<std::uint16_t, Rgba> palette;  // the colour registers at the end
  bool transparent = false;               // the second DCS parameter was 1

  std::size_t byte_size() const;
};

// A decoded canvas never exceeds kSixelMaxDimension pixels either way nor the store's
// budget in bytes; pixels beyond are dropped.
inline constexpr std::uint32_t kSixelMaxDimension = 10000;
inline constexpr std::size_t kSixelBudgetBytes = 128u * 1024 * 1024;

// Decodes sixel data (the bytes after the q of a DCS string). Returns no image when
// nothing was drawn. `max_bytes` caps the canvas.
std::optional<DecodedSixel> decode_sixel(std::span<const std::uint8_t> data, bool transparent,
                                         std::size_t max_bytes = kSixelBudgetBytes);

// The decoded sixel images of one terminal, by id (ids start at 1 and are never reused).
class SixelStore {
 public:
  explicit SixelStore(std::size_t budget_bytes = kSixelBudgetBytes) : budget_(budget_bytes) {}

  // Stores the image under the next id, evicting the oldest images while the store would
  // exceed its budget. Returns the id.
  std::uint32_t insert(DecodedSixel image);
  const DecodedSixel* find(std::uint32_t id) const;
  std::size_t size() const { return images_.size(); }
  std::size_t bytes_used() const { return bytes_; }
  std::size_t budget() const { return budget_; }

 private:
  std::map<std::uint32_t, DecodedSixel> images_;  // ordered by id: oldest first
  std::size_t bytes_ = 0;
  std::size_t budget_;
  std::uint32_t next_id_ = 1;
};

// --- kitty graphics ---------------------------------------------------------------------

enum class KittyAction : std::uint8_t {
  Transmit,
  TransmitAndDisplay,
  Put,
  Query,
  Delete,
  Frame,
  Animate,
  Compose
};

// One parsed APC G command.
struct KittyCommand {
  std::string payload;  // base64-decoded data
  std::uint32_t image_id = 0;
  std::uint32_t placement_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool more = false;
  KittyAction action = KittyAction::Transmit;
  std::uint8_t format = 32;  // 24 RGB, 32 RGBA, 100 PNG
  std::uint8_t quiet = 0;
};

// Parses an APC body; none when it is not a kitty graphics command (no leading G, or not
// valid UTF-8).
std::optional<KittyCommand> parse_kitty_command(std::span<const std::uint8_t> body);

// Standard base64 (RFC 4648 alphabet, padding optional); none when undecodable.
std::optional<std::string> decode_base64(std::string_view text);

struct KittyImageData {
  std::string data;            // the bytes as transmitted (not decoded by the emulator)
  std::uint64_t sequence = 0;  // 1 for the first completed transmission
  std::uint32_t image_id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t format = 32;
};

inline constexpr std::size_t kKittyBudgetBytes = 128u * 1024 * 1024;
// The status answered at the end of an upload the budget refused or evicted.
inline constexpr std::string_view kKittyNoSpaceReply = "ENOSPC:image storage budget exceeded";

// Stored kitty images and pending chunked uploads of one terminal. Stored images and
// pending data together stay within the budget: the oldest stored images go first, then
// the oldest other pending uploads. An evicted upload, and one that alone exceeds the
// budget, is refused: its remaining chunks are dropped, and its last one stores nothing,
// queues no event and is answered with the error status instead of OK.
class KittyGraphicsState {
 public:
  explicit KittyGraphicsState(std::size_t budget_bytes = kKittyBudgetBytes)
      : budget_(budget_bytes) {}

  struct Outcome {
    std::optional<std::string> response;    // to queue as Passthrough
    std::optional<std::uint32_t> image_id;  // to queue as KittyImage, after the response
  };
  Outcome execute(KittyCommand command);

  const KittyImageData* find(std::uint32_t id) const;
  const std::unordered_map<std::uint32_t, KittyImageData>& images() const { return images_; }
  std::size_t pending_count() const { return pending_.size(); }
  std::size_t bytes_used() const { return bytes_; }

 private:
  struct Pending {
    std::string data;
    std::uint64_t order = 0;
  };
  static constexpr std::size_t kEntryCost = 64;  // bookkeeping charged per entry

  void remove_image(std::uint32_t id);
  void remove_pending(std::uint32_t id);
  bool make_room(std::size_t extra, std::uint32_t keep_pending);

  std::unordered_map<std::uint32_t, KittyImageData> images_;
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::map<std::uint64_t, std::uint32_t> image_order_;    // sequence -> id
  std::map<std::uint64_t, std::uint32_t> pending_order_;  // order -> id
  std::set<std::uint32_t> refused_;
  std::uint64_t transmissions_ = 0;
  std::uint64_t pending_counter_ = 0;
  std::uint32_t next_image_id_ = 1;
  std::size_t bytes_ = 0;
  std::size_t budget_;
};

}  // namespace kelmora_terminal
