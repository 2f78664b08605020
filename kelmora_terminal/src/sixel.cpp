/*
 * Decodes sixel graphics from device control strings into RGBA images and keeps them by id under a
 * byte budget. Terminal::dcs_dispatch scans the parameters and hands the bytes after 'q' to
 * decode_sixel, whose SixelDecoder runs a state machine over them, painting six-row bands that
 * finish() lays out as one frame. A decoder serves one image, as finish() moves its palette out.
 * The image goes into SixelStore, which evicts others to make room, and its id is queued; a string
 * that yields no image is queued whole as a passthrough.
 */
#include <algorithm>
#include <cmath>

#include "kelmora_terminal/images.hpp"
#include "kelmora_terminal/terminal.hpp"

namespace kelmora_terminal {

namespace {

constexpr std::array<Rgba, 16> kDefaultPalette = {{
    {0, 0, 0, 255},
    {128, 0, 0, 255},
    {0, 128, 0, 255},
    {128, 128, 0, 255},
    {0, 0, 128, 255},
    {128, 0, 128, 255},
    {0, 128, 128, 255},
    {192, 192, 192, 255},
    {128, 128, 128, 255},
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {255, 255, 0, 255},
    {0, 0, 255, 255},
    {255, 0, 255, 255},
    {0, 255, 255, 255},
    {255, 255, 255, 255},
}};

constexpr std::size_t kMaxColorValues = 5;

// The sum is formed in 64 bits, so an overlong number sticks at UINT32_MAX instead of wrapping:
// 429496729 followed by '6' gives 4294967295. The digit must be '0' to '9'.
std::uint32_t saturating_digit(std::uint32_t value, std::uint8_t digit) {
  const std::uint64_t next = std::uint64_t{value} * 10 + (digit - '0');
  return next > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(next);
}

// Clamps before the cast, because converting an out-of-range double to an integer is undefined.
// The fraction is cut: 0.5 gives 127.
std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(v * 255.0, 0.0, 255.0));
}

double hls_value(double m1, double m2, double hue) {
  hue -= std::floor(hue);
  if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
  if (hue < 0.5) return m2;
  if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
  return m1;
}

// Hue 0, lightness 50 and saturation 100 give m2 = 1 and m1 = 0. Red, looked up a third of a turn
// ahead, gets m2; green at 0 and blue at -1/3, which wraps to 2/3, get m1: the result is 255, 0,
// 0.
Rgba hls_to_rgb(std::uint32_t hue_degrees, std::uint32_t lightness, std::uint32_t saturation) {
  const double h = static_cast<double>(hue_degrees % 360) / 360.0;
  const double l = std::min(lightness, 100u) / 100.0;
  const double s = std::min(saturation, 100u) / 100.0;
  if (s == 0.0) return {channel(l), channel(l), channel(l), 255};
  const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  return {channel(hls_value(m1, m2, h + 1.0 / 3.0)), channel(hls_value(m1, m2, h)),
          channel(hls_value(m1, m2, h - 1.0 / 3.0)), 255};
}

std::uint8_t percent(std::uint32_t v) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(std::uint64_t{v} * 255 / 100, 255));
}

// The decoder's working canvas: rows are filled lazily (a row shorter than the width is
// transparent past its end), so growth is amortised by the row vectors and the canvas is
// laid out in full only once, at the end.
class SixelDecoder {
 public:
  SixelDecoder(bool transparent, std::size_t max_bytes)
      : max_pixels_(max_bytes / 4), transparent_(transparent) {}

  void feed(std::span<const std::uint8_t> data) {
    for (std::uint8_t b : data) byte(b);
    // A colour command at the very end of the data has no following byte to close it; without this
    // its palette entry would be lost.
    if (state_ == State::Color) end_color();
  }

  std::optional<DecodedSixel> finish() {
    if (width_ == 0 || height_ == 0) return std::nullopt;
    grow_height(band_y_ + 6);
    SixelFrame frame;
    frame.width = static_cast<std::uint32_t>(width_);
    frame.height = static_cast<std::uint32_t>(height_);
    frame.rgba.assign(width_ * height_ * 4, 0);
    for (std::size_t y = 0; y < rows_.size() && y < height_; ++y) {
      const auto& row = rows_[y];
      const std::size_t n = std::min(row.size(), width_);
      std::copy_n(reinterpret_cast<const std::uint8_t*>(row.data()), n * 4,
                  frame.rgba.data() + y * width_ * 4);
    }
    DecodedSixel image;
    image.frames.push_back(std::move(frame));
    image.palette = std::move(palette_);
    image.transparent = transparent_;
    return image;
  }

 private:
  enum class State : std::uint8_t { Plain, Repeat, Color };

  void byte(std::uint8_t b) {
    if (state_ == State::Repeat) {
      if (b >= '0' && b <= '9') {
        repeat_ = saturating_digit(repeat_, b);
        return;
      }
      // Reset before plain() runs, since this byte may itself be '!' or '#' and open a new state.
      // A missing or zero count draws once: "!5~" paints five columns, "!~" one.
      state_ = State::Plain;
      plain(b, std::clamp<std::uint32_t>(repeat_, 1, kSixelMaxDimension));
      return;
    }
    if (state_ == State::Color) {
      if (b >= '0' && b <= '9') {
        number_ = saturating_digit(number_, b);
        return;
      }
      if (b == ';') {
        push_color_value();
        return;
      }
      // The byte that ends a colour command is not part of it and goes on to plain(): in "#2~" the
      // '~' is drawn with register 2.
      end_color();
    }
    plain(b, 1);
  }

  void plain(std::uint8_t b, std::uint32_t repeat) {
    if (b >= '?' && b <= '~') {
      draw(static_cast<std::uint8_t>(b - '?'), repeat);
    } else if (b == '!') {
      state_ = State::Repeat;
      repeat_ = 0;
    } else if (b == '#') {
      state_ = State::Color;
      number_ = 0;
      color_values_.clear();
    } else if (b == '$') {
      x_ = 0;
    } else if (b == '-') {
      band_y_ = std::min<std::size_t>(band_y_ + 6, kSixelMaxDimension);
      x_ = 0;
      grow_height(band_y_ + 6);
    }
  }

  void push_color_value() {
    if (color_values_.size() < kMaxColorValues) color_values_.push_back(number_);
    number_ = 0;
  }

  void end_color() {
    // The last number has no ';' after it, so it is stored here. This also ensures that
    // color_values_[0] exists.
    push_color_value();
    state_ = State::Plain;
    const auto reg = static_cast<std::uint16_t>(std::min<std::uint32_t>(color_values_[0], 65535));
    // Five values define the register as well as selecting it: "#1;2;100;0;0" sets register 1 to
    // 255, 0, 0. Fewer only select it.
    if (color_values_.size() >= 5) {
      const std::uint32_t pu = color_values_[1];
      Rgba c{0, 0, 0, 255};
      if (pu == 2) {
        c = {percent(color_values_[2]), percent(color_values_[3]), percent(color_values_[4]), 255};
      } else if (pu == 1) {
        c = hls_to_rgb(color_values_[2], color_values_[3], color_values_[4]);
      }
      palette_[reg] = c;
    }
    color_ = reg;
  }

  // Raises the height to `h` rows (a multiple of 6), within the caps.
  void grow_height(std::size_t h) {
    std::size_t limit = kSixelMaxDimension - kSixelMaxDimension % 6;
    // Rounds down to whole bands: 1000 pixels at width 30 allow 33 rows, so 30.
    if (width_ > 0) limit = std::min(limit, (max_pixels_ / width_) / 6 * 6);
    height_ = std::max(height_, std::min(h, limit));
  }

  void draw(std::uint8_t bits, std::uint32_t repeat) {
    const std::size_t want = std::min<std::size_t>(x_ + repeat, kSixelMaxDimension);
    if (want > width_) {
      const std::size_t rows = std::max<std::size_t>(height_, band_y_ + 6);
      // Dividing by the taller of the current height and this band's bottom keeps width_ * height_
      // within max_pixels_, which bounds the allocation in finish(): 1000 pixels over 6 rows cap
      // the width at 166.
      width_ = std::max(width_, std::min(want, max_pixels_ / rows));
    }
    grow_height(band_y_ + 6);
    if (bits != 0) {
      Rgba c{255, 255, 255, 255};
      if (const auto it = palette_.find(color_); it != palette_.end()) c = it->second;
      const std::size_t x_end = std::min(x_ + repeat, width_);
      for (std::size_t k = 0; k < 6; ++k) {
        if ((bits & (1u << k)) == 0) continue;
        const std::size_t y = band_y_ + k;
        // x_ advances even past a capped width, so x_end can lie before it; std::fill would then
        // get a reversed range.
        if (y >= height_ || x_ >= x_end) continue;
        if (rows_.size() <= y) rows_.resize(y + 1);
        auto& row = rows_[y];
        if (row.size() < x_end) row.resize(x_end, Rgba{});
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(x_),
                  row.begin() + static_cast<std::ptrdiff_t>(x_end), c);
      }
    }
    x_ = std::min<std::size_t>(x_ + repeat, kSixelMaxDimension);
  }

  std::vector<std::vector<Rgba>> rows_;
  std::map<std::uint16_t, Rgba> palette_ = [] {
    std::map<std::uint16_t, Rgba> p;
    for (std::uint16_t i = 0; i < kDefaultPalette.size(); ++i) p[i] = kDefaultPalette[i];
    return p;
  }();
  std::vector<std::uint32_t> color_values_;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::size_t x_ = 0;
  std::size_t band_y_ = 0;
  std::size_t max_pixels_;
  std::uint32_t repeat_ = 0;
  std::uint32_t number_ = 0;
  std::uint16_t color_ = 0;
  State state_ = State::Plain;
  bool transparent_;
};

}  // namespace

Rgba SixelFrame::pixel(std::uint32_t x, std::uint32_t y) const {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Counts a flat 16 bytes for each palette entry. SixelStore::insert adds this on storing and
// subtracts it on eviction, so bytes_ balances only while a stored image keeps its size.
std::size_t DecodedSixel::byte_size() const {
  std::size_t n = sizeof(DecodedSixel) + palette.size() * 16;
  for (const SixelFrame& f : frames) n += f.rgba.size();
  return n;
}

std::optional<DecodedSixel> decode_sixel(std::span<const std::uint8_t> data, bool transparent,
                                         std::size_t max_bytes) {
  SixelDecoder decoder(transparent, max_bytes);
  decoder.feed(data);
  return decoder.finish();
}

std::uint32_t SixelStore::insert(DecodedSixel image) {
  const std::size_t size = image.byte_size();
  // Stops once the store is empty, so an image larger than the whole budget is still stored,
  // alone.
  while (!images_.empty() && bytes_ + size > budget_) {
    bytes_ -= images_.begin()->second.byte_size();
    images_.erase(images_.begin());
  }
  const std::uint32_t id = next_id_++;
  bytes_ += size;
  images_.emplace(id, std::move(image));
  return id;
}

// The pointer refers to the stored image itself and dangles once insert() evicts that image.
const DecodedSixel* SixelStore::find(std::uint32_t id) const {
  const auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

void Terminal::dcs_dispatch(std::span<const std::uint8_t> body) {
  std::size_t i = 0;
  while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == ';')) ++i;
  if (i < body.size() && body[i] == 'q') {
    // The second numeric parameter selects a transparent background.
    std::size_t index = 0;
    std::uint32_t value = 0;
    std::uint32_t second = 0;
    for (std::size_t j = 0; j < i; ++j) {
      if (body[j] == ';') {
        if (index == 1) second = value;
        ++index;
        value = 0;
      } else {
        value = saturating_digit(value, body[j]);
      }
    }
    // Covers a second parameter ended by 'q' instead of ';': "0;1q" and "0;1;0q" both give 1.
    if (index == 1) second = value;
    if (auto image = decode_sixel(body.subspan(i + 1), second == 1, sixels_.budget())) {
      const std::uint32_t id = sixels_.insert(std::move(*image));
      queue(event::SixelImage{id});
      return;
    }
  }
  queue(event::Passthrough{std::string(reinterpret_cast<const char*>(body.data()), body.size())});
}

}  // namespace kelmora_terminal
