// Decoding each image format from a small fixture, the raw UI image format, frame
// timing, resizing by fit and the bounded cache.

#include <gtest/gtest.h>

#include "element_support.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/image_cache/image_cache.hpp"

namespace pembraui_core::image_cache {

// The path is taken from the source directory, so the working directory of the test run does not
// matter. A missing file records a failure but does not stop the test: the caller gets an empty
// vector and goes on to its own check of the decode result.
std::vector<std::uint8_t> fixture(const std::string& name) {
  auto bytes = kelmora_common::read_file(kelmora_common::testing::source_dir() /
                                         "pembraui_core/tests/elements/fixtures" / name);
  EXPECT_TRUE(bytes) << name;
  if (!bytes) return {};
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

namespace {

// The span points into the text and copies nothing, so it must not outlive it. Calls that pass a
// temporary string are fine because the temporary lives until the end of the full expression,
// decode included.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Rows are packed with four bytes a pixel and no padding. In a 4 x 2 image, pixel (3, 1) starts at
// (1 * 4 + 3) * 4 = 28, the last four of 32 bytes. The cast comes first so that the product is
// computed in size_t. There is no range check: x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const ImageData& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(ImageDecodeTest, EachFormatDecodesToRgba) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::array<std::uint8_t, 4> last_pixel;
  };
  const Case cases[] = {
      {"red_4x2.png", 4, 2, {255, 0, 0, 255}},
      {"red_4x2.webp", 4, 2, {255, 0, 0, 255}},
  };
  // The pixel at width - 1, height - 1 is read along with the size, so a buffer that is too short
  // or has its rows in another order shows up here.
  for (const auto& c : cases) {
    auto decoded = decode_image(fixture(c.file));
    ASSERT_TRUE(decoded) << c.file << ": " << decoded.error().message();
    // The decoder returns a variant; a null pointer here means the bytes decoded to another kind,
    // such as an SVG or an animation. The assertion has to precede the dereferences below.
    auto* image = std::get_if<ImageHandle>(&*decoded);
    ASSERT_TRUE(image) << c.file;
    EXPECT_EQ((*image)->width, c.width) << c.file;
    EXPECT_EQ((*image)->height, c.height) << c.file;
    EXPECT_EQ(pixel(**image, c.width - 1, c.height - 1), c.last_pixel) << c.file;
  }
  // The top left pixel is blue while the bottom right one is red, which catches a flipped image
  // that a single colour would hide.
  auto png = decode_image(fixture("red_4x2.png"));
  EXPECT_EQ(pixel(*std::get<ImageHandle>(*png), 0, 0),
            (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // JPEG is lossy: red stays clearly red.
  auto jpeg = decode_image(fixture("red_4x2.jpg"));
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  auto p = pixel(*std::get<ImageHandle>(*jpeg), 3, 1);
  EXPECT_GT(p[0], 230);
  EXPECT_LT(p[1], 30);
  // The format stores no alpha, so the value is filled in by the decoder and can be compared
  // exactly, unlike the colours.
  EXPECT_EQ(p[3], 255);
}

TEST(ImageDecodeTest, GifKeepsEveryFrameWithItsDelayAndAFiftyMillisecondFloor) {
  auto decoded = decode_image(fixture("two_frames.gif"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  auto* animation = std::get_if<std::shared_ptr<const AnimatedImage>>(&*decoded);
  ASSERT_TRUE(animation);
  // A fatal check, because the lines below index both frames.
  ASSERT_EQ((*animation)->frames.size(), 2u);
  EXPECT_EQ((*animation)->frames[0].duration_ms, 200u);
  EXPECT_EQ((*animation)->frames[1].duration_ms, 50u);  // 30 ms raised to the floor
  EXPECT_EQ((*animation)->total_ms, 250u);
  EXPECT_EQ(pixel(*(*animation)->frames[1].image, 0, 0),
            (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  struct Case {
    std::uint32_t elapsed;
    std::size_t frame;
    std::uint32_t remaining;
  };
  // Frame 0 covers 0 to 199 ms and frame 1 covers 200 to 249 ms. At 199 one millisecond is left,
  // and at 200 the second frame starts with its full 50. Past the total the animation loops: 260
  // is 10 ms into the second round, so 200 - 10 = 190 remain.
  for (const Case& c : {Case{0, 0, 200}, Case{199, 0, 1}, Case{200, 1, 50}, Case{260, 0, 190}}) {
    auto at = (*animation)->frame_at(c.elapsed);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->image, (*animation)->frames[c.frame].image) << c.elapsed;
    EXPECT_EQ(at->remaining_ms, c.remaining) << c.elapsed;
  }
  // With no frames the total is zero, so there is nothing to wrap the elapsed time into and the
  // result is empty.
  EXPECT_FALSE(AnimatedImage{}.frame_at(5));
}

TEST(ImageDecodeTest, FrameDurationsHaveAFiftyMillisecondFloor) {
  std::uint32_t total = 0;
  std::vector<std::uint32_t> durations;
  // The delays lie below, on and just above the floor: 0 and 20 are raised to 50, 50 and 51 stay
  // as they are. The sum is 50 + 50 + 50 + 51 + 100 = 301.
  for (std::uint32_t delay : {0u, 20u, 50u, 51u, 100u}) {
    durations.push_back(frame_duration_ms(delay, 1));
    total += durations.back();
  }
  EXPECT_EQ(durations, (std::vector<std::uint32_t>{50, 50, 50, 51, 100}));
  EXPECT_EQ(total, 301u);
  // The delay is a fraction, numerator first: 300 / 2 = 150. A zero denominator gives the floor
  // instead of a division by zero.
  EXPECT_EQ(frame_duration_ms(300, 2), 150u);
  EXPECT_EQ(frame_duration_ms(300, 0), 50u);
}

TEST(ImageDecodeTest, SvgIsParsedAndRasterisedToTheFit) {
  auto decoded = decode_image(fixture("green_8x4.svg"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  auto& svg = std::get<SvgDocument>(*decoded);
  EXPECT_FLOAT_EQ(svg.width, 8);
  EXPECT_FLOAT_EQ(svg.height, 4);
  struct Case {
    FitType fit;
    std::uint32_t width, height;
  };
  // A 2:1 document in a 10 x 10 box.
  for (const Case& c : {Case{FitType::Contain, 10, 5}, Case{FitType::Cover, 20, 10},
                        Case{FitType::Stretch, 10, 10}}) {
    auto raster = rasterize_svg(svg, 10, 10, c.fit);
    ASSERT_TRUE(raster) << raster.error().message();
    EXPECT_EQ((*raster)->width, c.width);
    EXPECT_EQ((*raster)->height, c.height);
    EXPECT_EQ(pixel(**raster, 1, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  }
}

TEST(ImageDecodeTest, SizesAndCacheOptionsHaveTheirDiagnosticForms) {
  // The texts are compared in full, including brackets and spacing, so any change to the form
  // fails here. Negative and zero sizes are printed as they are.
  EXPECT_EQ(size_debug_text(8, 4), "Vector2I([8, 4])");
  EXPECT_EQ(size_debug_text(0, -3), "Vector2I([0, -3])");
  EXPECT_STREQ(cache_option_debug_text(CacheOption::BySize), "BySize");
  EXPECT_STREQ(cache_option_debug_text(CacheOption::Original), "Original");
}

TEST(ImageDecodeTest, BrokenAndUnknownData) {
  auto broken = decode_image(fixture("truncated.png"));
  ASSERT_FALSE(broken);
  // The data is recognised as a PNG before decoding fails, so the error names the format. Bytes of
  // no known kind are a success holding Unrecognized instead, as the next check shows.
  EXPECT_NE(broken.error().message().find("decode png"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<Unrecognized>(*decode_image(as_bytes("BM plain bytes"))));
  EXPECT_FALSE(decode_image(as_bytes("<not svg")));
  // A GIF of a 1 x 1 screen that holds no image is an animation without frames.
  auto no_frames =
      decode_image(as_bytes(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x3b", 14)));
  ASSERT_TRUE(no_frames) << no_frames.error().message();
  auto* animation = std::get_if<std::shared_ptr<const AnimatedImage>>(&*no_frames);
  ASSERT_TRUE(animation);
  EXPECT_TRUE((*animation)->frames.empty());
}

TEST(ImageDecodeTest, RawUiImageHeaderAndPixels) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  // The payload size must equal width x height x channels: 2 x 1 rgb needs 6 bytes, 1 x 1 rgba
  // needs 4, and 0 x 0 needs none. The rgba payload contains a colon, so splitting has to stop
  // after the header. Widths must be plain digits that fit 32 bits: +1 is refused, and so is
  // 4294967296, one past the largest value.
  const Case cases[] = {
      {std::string("ui-img:rgb:2:1:") + "\x01\x02\x03\x04\x05\x06", ""},
      {std::string("ui-img:rgba:1:1:") + "a:c\x7f", ""},
      {"ui-img:rgb:0:0:", ""},
      {"ui-img:bgr:1:1:abc", "Custom header had field image_type with an invalid value of bgr"},
      {"ui-img:rgb:+1:1:abc", "Custom header had field width with an invalid value of +1"},
      {"ui-img:rgb:4294967296:1:abc", "Custom header had field width with an invalid value"},
      {"ui-img:rgb:1", "Custom header had width field missing"},
      {"ui-img:rgb:1:1:ab",
       "The custom image's expected bytes (3) did not match the actual number of bytes (2)."},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image(as_bytes(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message();
    } else {
      ASSERT_FALSE(decoded) << c.text;
      // Searched for as a part of the message, so text around it does not matter.
      EXPECT_NE(decoded.error().message().find(c.error), std::string::npos)
          << decoded.error().message();
    }
  }
  auto rgb = parse_ui_image(as_bytes(std::string("ui-img:rgb:2:1:") + "\x01\x02\x03\x04\x05\x06"));
  // Three-byte pixels are widened to four, with an opaque 255 put after each.
  EXPECT_EQ((*rgb)->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(ImageDecodeTest, ResizeByFit) {
  ImageData wide{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 200)};
  struct Case {
    FitType fit;
    std::uint32_t width, height;
  };
  // Contain scales 4 x 2 by 6 / 4 = 1.5 to 6 x 3. Cover scales by 6 / 2 = 3 to 12 x 6 and is then
  // cut to the 6 x 6 target.
  for (const Case& c :
       {Case{FitType::Contain, 6, 3}, Case{FitType::Cover, 6, 6}, Case{FitType::Stretch, 6, 6}}) {
    auto out = resize_with_fit(wide, 6, 6, c.fit);
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    // Blending equal samples must give the same value back, so a uniform source shows errors in
    // the filter's weights, in alpha as well as in colour.
    EXPECT_EQ(pixel(*out, 0, 0), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
  }
  // A zero-sized target is clamped to one pixel.
  EXPECT_EQ(resize_with_fit(wide, 0, 0, FitType::Stretch)->width, 1u);
}

// A bitmap never exceeds the device's texture limit on either side: contained images
// keep their shape, stretched ones only lose what is past the limit, covering ones
// are cut to the square.
TEST(ImageCacheTest, RequestsPastTheTextureLimitAreFittedIntoIt) {
  struct Case {
    std::uint32_t width, height;
    FitType fit;
    std::uint32_t want_width, want_height;
  };
  // With a limit of 256, a contained 512 x 64 is halved to 256 x 32, while a stretched one has
  // just its width cut down. A contained 20000 x 2 would be about 0.03 pixels high, so that side
  // is raised to 1. The 256 x 256 case sits exactly on the limit and passes unchanged.
  const Case cases[] = {
      {512, 64, FitType::Contain, 256, 32}, {512, 64, FitType::Stretch, 256, 64},
      {512, 64, FitType::Cover, 256, 256},  {64, 512, FitType::Contain, 32, 256},
      {20000, 2, FitType::Contain, 256, 1}, {256, 256, FitType::Stretch, 256, 256},
      {300, 10, FitType::Stretch, 256, 10},
  };
  for (const auto& c : cases) {
    // Kept at its own size, so the image's size is what meets the limit.
    auto image = std::make_shared<pembraui_core::scene::ImageData>(pembraui_core::scene::ImageData{
        c.width, c.height, std::vector<std::uint8_t>(std::size_t(c.width) * c.height * 4, 255)});
    // A new cache for each case: they share one source name, so a common cache could answer with
    // the bitmap of an earlier case.
    ImageCache cache;
    // The requested 1 x 1 has no effect with CacheOption::Original; if it were used, the results
    // would be one pixel in size.
    auto fitted = cache.image_from("file:a.png", ImageHandle(image),
                                   {1, 1, c.fit, false, CacheOption::Original, 256});
    ASSERT_TRUE(fitted) << fitted.error().message();
    EXPECT_EQ(fitted->image->width, c.want_width) << c.width << "x" << c.height;
    EXPECT_EQ(fitted->image->height, c.want_height) << c.width << "x" << c.height;
  }
}

TEST(ImageCacheTest, ReusesResultsKeysByTheFullSourceAndStaysInItsBudget) {
  const auto png = *decode_image(fixture("red_4x2.png"));
  // The budget is 4096 bytes. An 8 x 4 result takes 8 * 4 * 4 = 128 bytes, so the first entries
  // fit easily.
  ImageCache cache(4 * 1024);
  ImageRequest request{8, 4, FitType::Stretch};
  auto first = cache.image_from("file:a.png", png, request);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->image->width, 8u);
  auto again = cache.image_from("file:a.png", png, request);
  ASSERT_TRUE(again);
  // Equal handles, not just equal pixels, show that the second request was answered from the
  // cache.
  EXPECT_EQ(again->image, first->image);
  // Another source gets its own entry, even for the same pixels.
  auto other = cache.image_from("file:b.png", *decode_image(fixture("red_4x2.webp")), request);
  ASSERT_TRUE(other);
  EXPECT_NE(other->image, first->image);
  // At its own size a bitmap is shared as it is and nothing is stored.
  const std::size_t stored = cache.entries();
  auto same = cache.image_from("file:a.png", png, {4, 2, FitType::Stretch});
  EXPECT_EQ(same->image, std::get<ImageHandle>(png));
  EXPECT_EQ(cache.entries(), stored);
  // Large requests push the oldest entries out.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(cache.image_from("file:big" + std::to_string(i), png, {32, 16, FitType::Stretch}));
  }
  EXPECT_LE(cache.bytes_used(), 4u * 1024);
  // A texture limit fits the request into its square.
  auto limited = cache.image_from("file:a.png", png,
                                  {400, 200, FitType::Contain, false, CacheOption::BySize, 100});
  ASSERT_TRUE(limited);
  // 400 x 200 contained in a 100 x 100 square is scaled by 1 / 4.
  EXPECT_EQ(limited->image->width, 100u);
  EXPECT_EQ(limited->image->height, 50u);
  EXPECT_FALSE(cache.image_from("file:x", Unrecognized{}, request));
  // The original size of an animation comes from its first frame; without frames
  // there is none.
  auto empty = std::make_shared<const AnimatedImage>();
  auto original =
      cache.image_from("file:anim", empty, {1, 1, FitType::Contain, false, CacheOption::Original});
  ASSERT_FALSE(original);
  EXPECT_EQ(original.error().message(),
            "Requested CacheOption::Original for ImageType::AnimatedBitmap, which has no "
            "inherent size");
  auto unknown_original = cache.image_from("file:x", Unrecognized{},
                                           {1, 1, FitType::Contain, false, CacheOption::Original});
  ASSERT_FALSE(unknown_original);
  EXPECT_EQ(unknown_original.error().message(),
            "Requested CacheOption::Original for ImageType::Unrecognized, which has no "
            "inherent size");
}

}  // namespace
}  // namespace pembraui_core::image_cache

namespace pembraui_core::elements {
namespace {

class ImageElementTest : public testing::ElementTest {
 protected:
  // The base has to run first, since it creates the loop whose app the caches are registered in.
  void SetUp() override {
    ElementTest::SetUp();
    loop->app().update([](AppContext& cx) { register_image_caches(cx); });
  }
  // The lambda spells out its return type because a deduced one would drop the reference and yield
  // a copy of the cache.
  assets::AssetCache& asset_cache() {
    return loop->app().borrow_mut(
        [](AppContext& cx) -> assets::AssetCache& { return cx.singleton<assets::AssetCache>(); });
  }
  // Runs the loop until the background decode of `source` has been stored.
  void wait_for(const assets::AssetSource& source) {
    ASSERT_TRUE(loop->run_until([&] {
      auto wait = asset_cache().get_loaded<image_cache::ImageType>(source);
      return wait && wait->ready();
    }));
  }
};

TEST_F(ImageElementTest, ImageIsDrawnFittedAndCentredAndAnIconIsTinted) {
  // Stored directly under its id, so the first frame finds the image without waiting for a load.
  asset_cache().insert_raw_image("red",
                                 *image_cache::decode_image(image_cache::fixture("red_4x2.png")));
  Image image(assets::AssetSource::raw("red"));
  auto scene = frame(image, {0, 0}, {40, 40}, {5, 5});
  ASSERT_EQ(scene->ordinary_layers()[0].images.size(), 1u);
  const auto& drawn = scene->ordinary_layers()[0].images[0];
  // A 2:1 image in a 40 x 40 box: 40 x 20, centred vertically.
  EXPECT_EQ(drawn.bounds, (RectF{{5, 15}, {45, 35}}));
  EXPECT_EQ(drawn.image->width, 40u);

  // The icon's SVG is built in: it is drawn in the first frame that asks for it.
  auto icon = Icon::of(IconKind::Check, {1, 2, 3, 255}, 16);
  auto icon_scene = frame(*icon, {0, 0}, {100, 100});
  ASSERT_EQ(icon_scene->ordinary_layers()[0].icons.size(), 1u);
  EXPECT_EQ(icon_scene->ordinary_layers()[0].icons[0].color, (scene::ColorU{1, 2, 3, 255}));
  EXPECT_EQ(icon->size(), (Vector2F{16, 16}));

  // A raw source that was never stored fails at once and shows the error element.
  testing::Box* placeholder = nullptr;
  Image missing = Image(assets::AssetSource::raw("nothing"))
                      .with_error_placeholder(testing::box({10, 10}, &placeholder));
  auto missing_scene = frame(missing, {0, 0}, {40, 40});
  EXPECT_TRUE(missing_scene->ordinary_layers()[0].images.empty());
  // An origin is recorded in paint, so having one proves that the placeholder was really painted.
  EXPECT_TRUE(placeholder->origin());
}

// A built-in icon keeps its square where there is room for it and shrinks, still centred,
// where the space offered is smaller, instead of painting outside that space.
TEST_F(ImageElementTest, ABuiltInIconShrinksIntoLessSpaceThanItsSquare) {
  // The first paint loads the built-in SVG.
  frame(*Icon::of(IconKind::Search, {255, 255, 255, 255}, 16), {0, 0}, {16, 16});
  // From here on the icon is loaded, so the cases below depend on the offered space alone.
  wait_for(assets::AssetSource::bundled(icon_path(IconKind::Search)));
  struct Case {
    Vector2F offered;
    Vector2F size;
    RectF drawn;  // the icon's bounds painted at (5, 5)
  };
  // The drawn square's side is the shorter of the offered sides, at most 16. In 10 x 12 it is 10,
  // with 2 left over in height, so y starts at 5 + 1 = 6. In 16 x 8 it is 8, and x starts at 5 + 4
  // = 9. The element's own size is the whole offered space up to 16 a side, not the square.
  const Case cases[] = {
      {{100, 100}, {16, 16}, {{5, 5}, {21, 21}}},
      {{16, 16}, {16, 16}, {{5, 5}, {21, 21}}},
      {{10, 12}, {10, 12}, {{5, 6}, {15, 16}}},
      {{16, 8}, {16, 8}, {{9, 5}, {17, 13}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offered " << c.offered.x << " x " << c.offered.y);
    auto icon = Icon::of(IconKind::Search, {255, 255, 255, 255}, 16);
    auto scene = frame(*icon, {0, 0}, c.offered, {5, 5});
    EXPECT_EQ(icon->size(), c.size);
    ASSERT_EQ(scene->ordinary_layers()[0].icons.size(), 1u);
    EXPECT_EQ(scene->ordinary_layers()[0].icons[0].bounds, c.drawn);
  }
}

TEST_F(ImageElementTest, SizeToImageFitsTheIntrinsicSizeOnceLoaded) {
  // 200 x 100 in a 100 x 100 box.
  image_cache::ImageType wide = std::make_shared<const image_cache::ImageData>(
      image_cache::ImageData{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 9)});
  asset_cache().insert_raw_image("wide", wide);
  struct Case {
    image_cache::FitType fit;
    Vector2F size;
  };
  // Contain halves the image to 100 x 50. Cover needs a scale of 1 to fill the height, so the
  // element comes out 200 wide, past the maximum it was given.
  for (const Case& c : {Case{image_cache::FitType::Contain, {100, 50}},
                        Case{image_cache::FitType::Cover, {200, 100}},
                        Case{image_cache::FitType::Stretch, {100, 100}}}) {
    Image image = Image(assets::AssetSource::raw("wide")).size_to_image(true).with_fit(c.fit);
    EXPECT_EQ(layout(image, {0, 0}, {100, 100}), c.size);
  }
  // Without size_to_image the intrinsic size is ignored and the element takes the whole maximum.
  Image unsized(assets::AssetSource::raw("wide"));
  EXPECT_EQ(layout(unsized, {0, 0}, {100, 100}), (Vector2F{100, 100}));
}

}  // namespace
}  // namespace pembraui_core::elements
