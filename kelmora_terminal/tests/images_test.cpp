/*
 * Checks sixel and kitty inline images two ways: through a Terminal that is fed whole escape
 * strings and then read back as events and stored images, and by direct calls to the decoder, the
 * sixel store and the kitty state. Direct calls let a test choose a budget of a few kilobytes, so
 * eviction and refusal appear quickly. Taking the events empties the queue, so a test that feeds
 * twice sees just the later results. Image ids run on within one terminal or store, so the numbers
 * expected depend on the order of the uploads.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::events_of;
using testing::feed;

std::string dcs(std::string_view body) {
  return "\x1bP" + std::string(body) + "\x1b\\";
}
std::string apc(std::string_view body) {
  return "\x1b_" + std::string(body) + "\x1b\\";
}

TEST(Sixel, DecodesOneBandInTheSelectedColour) {
  Terminal term(5, 10, 0);
  // A sixel character carries its six bits plus 63, so ~ (126) gives 63, all bits set: one column,
  // six pixels high. Register 1 is selected but never defined here, so its colour comes from the
  // built-in palette.
  feed(term, dcs("q#1~"));
  const auto events = term.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], TerminalEvent(event::SixelImage{1}));
  const DecodedSixel* image = term.sixel_images().find(1);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->frames.size(), 1u);
  const SixelFrame& frame = image->frames[0];
  EXPECT_EQ(frame.width, 1u);
  EXPECT_EQ(frame.height, 6u);
  for (std::uint32_t y = 0; y < 6; ++y) EXPECT_EQ(frame.pixel(0, y), (Rgba{128, 0, 0, 255}));
  EXPECT_FALSE(image->transparent);
  // The second parameter, 1, is what makes this image transparent. Its event sits at index 0
  // because the earlier take_events call removed the one for image 1.
  feed(term, dcs("0;1q~"));
  EXPECT_EQ(events_of<event::SixelImage>(term.take_events())[0].image_id, 2u);
  EXPECT_TRUE(term.sixel_images().find(2)->transparent);
}

struct SixelCase {
  const char* name;
  const char* data;
  std::uint32_t width;
  std::uint32_t height;
  // Expected pixels: (x, y, colour).
  std::vector<std::tuple<std::uint32_t, std::uint32_t, Rgba>> pixels;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SixelCase; failures then print the case name.
void PrintTo(const SixelCase& c, std::ostream* os) {
  *os << c.name;
}

class SixelImages : public ::testing::TestWithParam<SixelCase> {};

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
// Alpha 0 tells a pixel nobody painted from opaque black, {0, 0, 0, 255}.
constexpr Rgba kClear{0, 0, 0, 0};

TEST_P(SixelImages, Decode) {
  const SixelCase& c = GetParam();
  const auto image = decode_sixel(
      std::span(reinterpret_cast<const std::uint8_t*>(c.data), std::strlen(c.data)), false);
  ASSERT_TRUE(image);
  const SixelFrame& frame = image->frames.at(0);
  EXPECT_EQ(frame.width, c.width);
  EXPECT_EQ(frame.height, c.height);
  for (const auto& [x, y, colour] : c.pixels) EXPECT_EQ(frame.pixel(x, y), colour) << x << "," << y;
}

// Worked values: hls_grey has lightness 50 and saturation 0, so 255 * 50 / 100 = 127.5 is cut to
// 127. gap_is_transparent is 1 + 20 + 1 = 22 columns, where ? (63 - 63 = 0) advances without
// painting, so column 10 stays clear. In bits_map_top_down, @ is 64 - 63 = 1, and the lowest bit
// is the top pixel. The raster attributes announce 10 by 10, yet the size follows the data, 1 by
// 6. A case with no pixels checks the size alone.
INSTANTIATE_TEST_SUITE_P(
    Sixel, SixelImages,
    ::testing::Values(
        SixelCase{"undefined_register_is_white", "#20~", 1, 6, {{0, 0, kWhite}}},
        SixelCase{"rgb_percent", "#5;2;100;0;0~", 1, 6, {{0, 5, kRed}}},
        SixelCase{"hls_red", "#5;1;0;50;100~", 1, 6, {{0, 0, kRed}}},
        SixelCase{"hls_green", "#5;1;120;50;100~", 1, 6, {{0, 0, kGreen}}},
        SixelCase{"hls_grey", "#5;1;0;50;0~", 1, 6, {{0, 0, Rgba{127, 127, 127, 255}}}},
        SixelCase{"unknown_space_is_black", "#5;7;1;1;1~", 1, 6, {{0, 0, Rgba{0, 0, 0, 255}}}},
        SixelCase{
            "select_only", "#5;2;100;0;0#0~#5~", 2, 6, {{0, 0, Rgba{0, 0, 0, 255}}, {1, 0, kRed}}},
        SixelCase{"repeat", "!5~", 5, 6, {{4, 5, Rgba{0, 0, 0, 255}}}},
        SixelCase{"repeat_zero_is_one", "!0~", 1, 6, {}},
        SixelCase{"next_band", "~-~", 1, 12, {{0, 11, Rgba{0, 0, 0, 255}}}},
        SixelCase{"carriage_return_overdraws", "#1~$#2~", 1, 6, {{0, 0, Rgba{0, 128, 0, 255}}}},
        SixelCase{"gap_is_transparent",
                  "~!20?~",
                  22,
                  6,
                  {{0, 0, Rgba{0, 0, 0, 255}}, {10, 3, kClear}, {21, 5, Rgba{0, 0, 0, 255}}}},
        SixelCase{"bits_map_top_down", "#15@", 1, 6, {{0, 0, kWhite}, {0, 1, kClear}}},
        SixelCase{"raster_attributes_ignored", "\"1;1;10;10#15~", 1, 6, {{0, 0, kWhite}}},
        SixelCase{"blank", "???", 3, 6, {{1, 1, kClear}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sixel, StringsWithoutAPicturePassThrough) {
  Terminal term(5, 10, 0);
  feed(term, dcs("q") + dcs("+q544e") + dcs("1$r"));
  EXPECT_EQ(events_of<event::Passthrough>(term.take_events()),
            (std::vector<event::Passthrough>{{"q"}, {"+q544e"}, {"1$r"}}));
  EXPECT_EQ(term.sixel_images().size(), 0u);
}

TEST(Sixel, HugeRepeatsAreCappedAndGrowCheaply) {
  // A repeat far beyond the cap, many bands, and a canvas that would need gigabytes.
  std::string data = "#1!4000000000~";
  // With the first band this asks for 3001 * 6 = 18006 rows of 9999 columns, so both the side
  // limit and the byte budget come into play.
  for (int i = 0; i < 3000; ++i) data += "-!9999~";
  const auto image = decode_sixel(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), false);
  ASSERT_TRUE(image);
  const SixelFrame& frame = image->frames[0];
  EXPECT_LE(frame.width, kSixelMaxDimension);
  EXPECT_LE(frame.height, kSixelMaxDimension);
  EXPECT_LE(frame.rgba.size(), kSixelBudgetBytes);
  // The limits drop whole bands, so a capped image never ends partway through one.
  EXPECT_EQ(frame.height % 6, 0u);
  EXPECT_EQ(frame.pixel(0, 0), (Rgba{128, 0, 0, 255}));
}

TEST(Sixel, StoreEvictsTheOldestImagesBeyondItsBudget) {
  SixelStore store(4 * 1024);
  DecodedSixel image;
  // The frame is 10 * 25 pixels of 4 bytes, exactly the 1000 bytes given. Four such frames at most
  // fit in 4096 bytes, so ten inserts must evict; asking for just two survivors lets the store
  // count more than pixel bytes.
  image.frames.push_back(SixelFrame{std::vector<std::uint8_t>(1000, 1), 10, 25});
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(store.insert(image));
  EXPECT_EQ(ids.back(), 10u);
  EXPECT_LE(store.bytes_used(), 4u * 1024);
  EXPECT_EQ(store.find(1), nullptr);
  EXPECT_NE(store.find(10), nullptr);
  EXPECT_GE(store.size(), 2u);
}

TEST(Kitty, TransmitStoresAndAnswers) {
  Terminal term(5, 10, 0);
  feed(term, apc("Ga=T,f=100,i=7;aGVsbG8="));
  const auto events = term.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], TerminalEvent(event::Passthrough{"\x1b_Gi=7,p=0;OK\x1b\\"}));
  EXPECT_EQ(events[1], TerminalEvent(event::KittyImage{7}));
  const KittyImageData* image = term.kitty().find(7);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->data, "hello");
  EXPECT_EQ(image->format, 100);
  EXPECT_EQ(image->sequence, 1u);
}

TEST(Kitty, QuietStoresWithoutAnswering) {
  Terminal term(5, 10, 0);
  feed(term, apc("Ga=T,q=2,i=7,p=3,s=4,v=5;aGk="));
  EXPECT_EQ(term.take_events(), (std::vector<TerminalEvent>{event::KittyImage{7}}));
  EXPECT_EQ(term.kitty().find(7)->width, 4u);
  EXPECT_EQ(term.kitty().find(7)->height, 5u);
}

TEST(Kitty, ChunksJoinAndOnlyTheLastIsAnswered) {
  Terminal term(5, 10, 0);
  feed(term, apc("Gi=3,m=1;YWJj") + apc("Gi=3,m=1;ZGVm") + apc("Gi=3,m=0,p=9;Z2hp"));
  EXPECT_EQ(term.take_events(),
            (std::vector<TerminalEvent>{event::Passthrough{"\x1b_Gi=3,p=9;OK\x1b\\"},
                                        event::KittyImage{3}}));
  EXPECT_EQ(term.kitty().find(3)->data, "abcdefghi");
}

TEST(Kitty, ChunksWithoutIdGetFreshIds) {
  Terminal term(5, 10, 0);
  // Without i= the two chunks are not joined: the first opens upload 1, which stays pending and
  // cannot be found, and the second becomes image 2 on its own, holding just "def".
  feed(term, apc("Gm=1;YWJj") + apc("Gm=0;ZGVm"));
  EXPECT_EQ(term.kitty().find(1), nullptr);
  ASSERT_NE(term.kitty().find(2), nullptr);
  EXPECT_EQ(term.kitty().find(2)->data, "def");
  EXPECT_EQ(term.kitty().pending_count(), 1u);
}

TEST(Kitty, CommandsWithoutIdAreNeverAnswered) {
  // The shape of a chunked upload as an image viewer sends it: only the first chunk carries
  // the keys, the rest carry m= alone; then a stand-alone upload and a query, both without i=.
  Terminal term(5, 10, 0);
  // The three chunks take ids 1, 2 and 3, and the third is complete by itself; the stand-alone
  // upload is image 4. That makes two image events, for 3 and 4, and the query adds none.
  feed(term, apc("Ga=T,f=100,m=1;YWJj") + apc("Gm=1;ZGVm") + apc("Gm=0;Z2hp") +
                 apc("Ga=T,f=100;aGk=") + apc("Ga=q,p=4;aGk="));
  const auto events = term.take_events();
  EXPECT_TRUE(events_of<event::Passthrough>(events).empty());
  EXPECT_EQ(events_of<event::KittyImage>(events).size(), 2u);
  ASSERT_NE(term.kitty().find(4), nullptr);
  EXPECT_EQ(term.kitty().find(4)->data, "hi");
}

TEST(Kitty, QueryDeleteAndOddValues) {
  Terminal term(5, 10, 0);
  feed(term, apc("Ga=q,i=99"));
  EXPECT_EQ(term.take_events(),
            (std::vector<TerminalEvent>{event::Passthrough{"\x1b_Gi=99,p=0;OK\x1b\\"}}));
  // An unknown action counts as a transmission, so image 7 is stored before the delete removes it.
  // Image 8 shows that blanks around keys and values are dropped and that undecodable base64
  // leaves the image stored with empty data.
  feed(term, apc("Gi=7,f=12,a=x;aGk=") + apc("Ga=d,i=7") + apc("Gi=8, f = 24 ;!!!"));
  const auto events = term.take_events();
  EXPECT_EQ(events_of<event::KittyImage>(events).size(), 2u);
  EXPECT_EQ(term.kitty().find(7), nullptr);
  ASSERT_NE(term.kitty().find(8), nullptr);
  EXPECT_EQ(term.kitty().find(8)->format, 24);
  EXPECT_TRUE(term.kitty().find(8)->data.empty());
  feed(term, apc("Gi=9,f=12;aGk="));
  EXPECT_EQ(term.kitty().find(9)->format, 32);
  feed(term, apc("X") + apc("") + apc("Gi=\xff"));
  EXPECT_TRUE(term.take_events().size() == 2u);  // only the transmission of image 9
}

// Padding may be left out, but one character alone holds 6 bits, too few for a byte, so "a" fails
// with or without padding. An empty input is a valid empty result, not a failure.
TEST(Kitty, Base64) {
  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64("aGVsbG8"), "hello");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_FALSE(decode_base64("a"));
  EXPECT_FALSE(decode_base64("aGk*"));
  EXPECT_FALSE(decode_base64("a==="));
}

TEST(Kitty, BudgetEvictsOldImagesAndRefusesOversizedUploads) {
  KittyGraphicsState state(10 * 1024);
  // The payload here is already decoded: its size is the number of bytes stored.
  auto transmit = [&](std::uint32_t id, std::size_t size, bool more) {
    KittyCommand cmd;
    cmd.image_id = id;
    cmd.payload = std::string(size, 'x');
    cmd.more = more;
    return state.execute(std::move(cmd));
  };
  for (std::uint32_t id = 1; id <= 5; ++id) EXPECT_TRUE(transmit(id, 3000, false).image_id);
  EXPECT_LE(state.bytes_used(), 10u * 1024);
  EXPECT_EQ(state.find(1), nullptr);
  EXPECT_NE(state.find(5), nullptr);
  // An upload larger than the whole budget is dropped up to its last chunk.
  EXPECT_FALSE(transmit(20, 6000, true).image_id);
  // The total is now 12000 bytes against a budget of 10240. The refusal stays silent until the
  // chunk with more set to false, which carries the single error answer.
  EXPECT_FALSE(transmit(20, 6000, true).image_id);
  const auto last = transmit(20, 10, false);
  EXPECT_FALSE(last.image_id);
  EXPECT_EQ(last.response, "\x1b_Gi=20,p=0;ENOSPC:image storage budget exceeded\x1b\\");
  EXPECT_EQ(state.find(20), nullptr);
  EXPECT_LE(state.bytes_used(), 10u * 1024);
  // Abandoned uploads are evicted too.
  for (std::uint32_t id = 100; id < 200; ++id) transmit(id, 500, true);
  EXPECT_LE(state.bytes_used(), 10u * 1024);
  EXPECT_TRUE(transmit(300, 10, false).image_id);
}

TEST(Kitty, AnUploadEvictedMidwayIsRefusedToItsEnd) {
  // Image 1 is half sent when image 2 needs its room; the rest of image 1 must not open a
  // new upload that would store only the bytes after the eviction.
  KittyGraphicsState state(1024);
  auto transmit = [&](std::uint32_t id, std::size_t size, bool more, std::uint8_t quiet = 0) {
    KittyCommand cmd;
    cmd.image_id = id;
    cmd.payload = std::string(size, 'x');
    cmd.more = more;
    cmd.quiet = quiet;
    return state.execute(std::move(cmd));
  };
  // The payloads add up to 100 + 800 = 900 bytes, below the budget of 1024, yet upload 1 is
  // evicted, so the state counts more than payload bytes. Keep that in mind when changing these
  // sizes.
  EXPECT_FALSE(transmit(1, 100, true).response);
  EXPECT_TRUE(transmit(2, 800, false).image_id);
  EXPECT_EQ(state.pending_count(), 0u);
  EXPECT_FALSE(transmit(1, 50, true).response);
  const auto last = transmit(1, 10, false);
  EXPECT_FALSE(last.image_id);
  EXPECT_EQ(last.response, "\x1b_Gi=1,p=0;ENOSPC:image storage budget exceeded\x1b\\");
  EXPECT_EQ(state.find(1), nullptr);
  // Refused chunks are swallowed without reopening an upload, so nothing is left pending for id 1.
  EXPECT_EQ(state.pending_count(), 0u);
  ASSERT_NE(state.find(2), nullptr);
  // Once refused to its end, the id uploads afresh; a quiet refusal is not answered.
  EXPECT_EQ(transmit(1, 10, false).response, "\x1b_Gi=1,p=0;OK\x1b\\");
  EXPECT_EQ(state.find(1)->data.size(), 10u);
  transmit(3, 100, true, 1);
  transmit(4, 900, false);
  const auto quiet_last = transmit(3, 10, false, 1);
  EXPECT_FALSE(quiet_last.response);
  EXPECT_FALSE(quiet_last.image_id);
  EXPECT_EQ(state.find(3), nullptr);
}

}  // namespace
}  // namespace kelmora_terminal
