// Small text and platform utilities: key names, character offsets, word boundaries,
// display servers, clipboard images and HTML.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>

#include "pembraui_core/clipboard_utils.hpp"
#include "pembraui_core/core/display_server.hpp"
#include "pembraui_core/core/frame_cache.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/core/keystroke_classifiers.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/text/char_offsets.hpp"

namespace pembraui_core {
namespace {

using ::testing::ElementsAre;

TEST(KeyNames, SingleCharactersAndNamedKeysAreKnown) {
  struct Case {
    std::string key;
    bool known;
  };
  // A single character is known whatever its case, and it is counted in characters, since "é"
  // takes two bytes. Longer names must match exactly in lower case: "numpadenter" is known and
  // "NumpadEnter" is not. Function keys stop at f20.
  const Case cases[] = {{"a", true},
                        {"A", true},
                        {"1", true},
                        {"-", true},
                        {"é", true},
                        {"", false},
                        {"ab", false},
                        {"f20", true},
                        {"f21", false},
                        {"numpadenter", true},
                        {"NumpadEnter", false},
                        {"Tab", false},
                        {"escape", true}};
  for (const auto& c : cases) EXPECT_EQ(core::is_known_key(c.key), c.known) << c.key;
}

// Each letter found in mods switches on one modifier: c for ctrl, a for alt, s for shift and m for
// cmd. Order does not matter, so ks("p", "ms") is cmd+shift+p.
core::Keystroke ks(std::string key, std::string mods = "") {
  core::Keystroke k;
  k.key = std::move(key);
  k.ctrl = mods.find('c') != std::string::npos;
  k.alt = mods.find('a') != std::string::npos;
  k.shift = mods.find('s') != std::string::npos;
  k.cmd = mods.find('m') != std::string::npos;
  return k;
}

TEST(KeystrokeClassifiers, VimToggleAndTerminalActions) {
  // The key is matched without regard to case, but the modifiers must be exactly ctrl and shift:
  // one fewer or one more is refused.
  EXPECT_TRUE(core::is_toggle_vim_mode_keystroke(ks("V", "cs")));
  EXPECT_FALSE(core::is_toggle_vim_mode_keystroke(ks("v", "c")));
  EXPECT_FALSE(core::is_toggle_vim_mode_keystroke(ks("v", "cms")));
  using enum core::TerminalKeyAction;
  struct Case {
    core::Keystroke keystroke;
    std::optional<core::TerminalKeyAction> action;
  };
  // An extra modifier usually cancels the match: ctrl+r opens the history search, while
  // ctrl+shift+r and ctrl+alt+r give nothing. The key "c" shows how much the modifier decides,
  // with cmd copying, ctrl interrupting and alt doing nothing. "I" with ctrl still matches
  // although it is upper case.
  const Case cases[] = {
      {ks("r", "c"), HistorySearchOpen},
      {ks("r", "cs"), std::nullopt},
      {ks("r", "ca"), std::nullopt},
      {ks("up", "c"), HistoryUp},
      {ks("up", "a"), HistoryUp},
      {ks("tab", "s"), TabCompletePrev},
      {ks("enter", "s"), InsertNewline},
      {ks("enter"), Submit},
      {ks("m", "m"), std::nullopt},
      {ks("c", "m"), Copy},
      {ks("c", "cm"), std::nullopt},
      {ks("c", "a"), std::nullopt},
      {ks("C", "cs"), std::nullopt},
      {ks("c", "c"), Interrupt},
      {ks("I", "c"), ToggleInputTypeLock},
      {ks("p", "ms"), WorkflowSearchOpen},
      {ks("v", "m"), Paste},
      {ks("escape"), DismissCompletion},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::terminal_action_for_keystroke(c.keystroke), c.action) << c.keystroke.key;
  }
}

TEST(KeystrokeClassifiers, PtyInput) {
  std::vector<int> modes;
  core::KeyEncoder encode = [&](const core::Keystroke& k, int mode) {
    // Records each call, so the final check on modes also proves which keystrokes never reached
    // the encoder.
    modes.push_back(mode);
    return std::optional<std::string>("enc:" + k.key);
  };
  // Plain ctrl+c gives the control byte directly and cmd+v gives no input at all, both without the
  // encoder. Adding alt to ctrl+c sends it through the encoder.
  EXPECT_EQ(core::pty_input_for_keystroke(ks("c", "c"), true, true, encode), "\x03");
  EXPECT_EQ(core::pty_input_for_keystroke(ks("v", "m"), false, false, encode), std::nullopt);
  EXPECT_EQ(core::pty_input_for_keystroke(ks("c", "ca"), true, false, encode), "enc:c");
  EXPECT_EQ(core::pty_input_for_keystroke(ks("up"), false, true, encode), "enc:up");
  // Two calls in all: the mode is 2 when only the first flag is set and 4 when only the second is.
  EXPECT_THAT(modes, ElementsAre(2, 4));
}

TEST(TextForms, EventsAndWindowOptions) {
  core::Event changed = core::ModifierStateChanged{{1, 2}, {}, std::nullopt};
  // Whole coordinates keep one decimal, so 1 prints as 1.0, and an absent key code prints as None.
  EXPECT_EQ(core::event_debug_text(changed),
            "ModifierStateChanged { mouse_position: Vector2F([1.0, 2.0]), modifiers: "
            "ModifiersState { alt: false, cmd: false, shift: false, ctrl: false, func: false }, "
            "key_code: None }");
  // A key's details are part of its form, with the unmodified key as an optional text.
  core::Keystroke alt_e;
  alt_e.alt = true;
  alt_e.key = "e";
  // Texts are compared exactly, so field order, spacing and quoting all count. The two bytes of
  // "é" come out as they are, not escaped.
  const struct {
    core::Event event;
    std::string text;
  } cases[] = {
      {core::KeyDown{alt_e, "\xC3\xA9", {false, true, "e"}, false},
       "KeyDown { keystroke: Keystroke { ctrl: false, alt: true, shift: false, cmd: false, meta: "
       "false, key: \"e\", caps_lock: false }, chars: \"\xC3\xA9\", details: KeyEventDetails { "
       "left_alt: false, right_alt: true, key_without_modifiers: Some(\"e\") }, is_composing: "
       "false }"},
      {core::KeyDown{{}, "", {}, true},
       "KeyDown { keystroke: Keystroke { ctrl: false, alt: false, shift: false, cmd: false, meta: "
       "false, key: \"\", caps_lock: false }, chars: \"\", details: KeyEventDetails { left_alt: "
       "false, right_alt: false, key_without_modifiers: None }, is_composing: true }"},
      // Each dropped path is a quoted text, so a path with ", " in it stays one entry.
      {core::DragAndDropFiles{{"/tmp/a, b.txt", "/tmp/c"}, {1, 2}},
       "DragAndDropFiles { paths: [\"/tmp/a, b.txt\", \"/tmp/c\"], location: Vector2F([1.0, "
       "2.0]) }"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::event_debug_text(c.event), c.text);
  EXPECT_EQ(core::key_code_name(core::KeyCode::F1), "F1");
  EXPECT_EQ(fmt::format("{}", core::WindowId{3}), "WindowId(3)");
  core::WindowOptions options;
  options.title = "Kelmora";
  // Only the title was set, so this text also pins the default of every other option it prints.
  // Changing a default means changing this line.
  EXPECT_EQ(core::window_options_debug_text(options),
            "WindowOptions { bounds: Default, hide_title_bar: true, title: Some(\"Kelmora\"), "
            "style: Normal, background_blur_radius_pixels: None, background_blur_texture: false, "
            "gpu_power_preference: HighPerformance, backend_preference: None, window_instance: "
            "None }");
}

TEST(CharOffsets, ChecksOffsetsAndPointsAgainstTheCharacterCount) {
  const std::string text = "h\xC3\xA9llo";  // five characters, six bytes
  // An offset equal to the length is valid and stands for the end of the text.
  EXPECT_EQ(text::check_char_offset(text, 5).value(), 5u);
  // Offset 6 would be valid if bytes were counted, so the error shows that the limit is in
  // characters.
  EXPECT_EQ(text::check_char_offset(text, 6).error(), "Offset 6 out of bounds; char length is 5");
  EXPECT_EQ(text::str_char_row_col_to_offset(text, 0, 5).value(), 5u);
  // The text counts as a single row, so any row other than 0 is refused, even with column 0.
  EXPECT_EQ(text::str_char_row_col_to_offset(text, 1, 0).error(),
            "Row 1 out of bounds; str only has 1 row");
  EXPECT_EQ(text::str_char_row_col_to_offset(text, 0, 6).error(),
            "Column 6 out of bounds; char length is 5");
  EXPECT_EQ(text::chars_from_offset(text, 1).value(), U"\u00E9llo");
  // Characters before an offset come nearest first: from offset 2 that is "é" and then "h".
  EXPECT_EQ(text::chars_before_offset(text, 2).value(), U"\u00E9h");
  EXPECT_FALSE(text::chars_before_offset(text, 9).has_value());
}

TEST(CharOffsets, BoundaryScannerFindsWordStartsThenTheEndOnce) {
  auto word = [](char32_t c) { return !text::is_word_separator(c); };
  struct Case {
    std::string text;
    std::size_t offset;
    bool forward;
    std::vector<std::size_t> boundaries;
  };
  // In "foo  bar baz" the words start at 0, 5 and 9 and the length is 12. Scanning forward skips
  // the word it starts in and gives 5, 9 and then the end, 12. Scanning backward from 12 gives the
  // places where the earlier words end, 8 and 3, and then 0. An empty text gives its single
  // position once.
  const Case cases[] = {
      {"foo  bar baz", 0, true, {5, 9, 12}},
      {"", 0, true, {0}},
      {"foo  bar baz", 12, false, {8, 3, 0}},
      {"a.b", 0, true, {2, 3}},
  };
  for (const auto& c : cases) {
    auto scanner = c.forward ? text::boundary_scanner_forward(c.text, c.offset, word)
                             : text::boundary_scanner_backward(c.text, c.offset, word);
    ASSERT_TRUE(scanner);
    // The loop stops only when the scanner returns nothing, so a scanner that kept repeating the
    // last boundary would hang here.
    std::vector<std::size_t> found;
    while (auto next = scanner->next_boundary()) found.push_back(*next);
    EXPECT_EQ(found, c.boundaries) << c.text;
  }
}

TEST(CharOffsets, WordSeparators) {
  for (char32_t c : {U' ', U'\t', U'\u3000', U'!', U'~', U'-', U'\u00AB', U'\u00BB'}) {
    EXPECT_TRUE(text::is_word_separator(c)) << static_cast<int>(c);
  }
  // The underscore counts as part of a word although it is punctuation, and so do letters outside
  // ASCII.
  for (char32_t c : {U'_', U'a', U'Z', U'0', U'\u00E9'}) {
    EXPECT_FALSE(text::is_word_separator(c)) << static_cast<int>(c);
  }
}

TEST(DisplayServer, FromTheHandleKindAndWaylandDisplay) {
  struct Case {
    std::uint8_t kind;
    const char* wayland;  // null: unset
    core::DisplayServer expected;
  };
  // The variable matters only for kinds 4 and 5, where a usable value turns X11 into
  // X11UnderWayland. An empty value counts as unset, and so does one that is not valid UTF-8, as
  // with the byte 0xFF. Kind 6 gives Wayland even with the variable unset, and kind 9 gives
  // Windows even with it set.
  const Case cases[] = {
      {4, nullptr, core::DisplayServer::X11},
      {5, "", core::DisplayServer::X11},
      {4, "wayland-0", core::DisplayServer::X11UnderWayland},
      {5, "wayland-\xff", core::DisplayServer::X11},
      {6, nullptr, core::DisplayServer::Wayland},
      {9, "wayland-0", core::DisplayServer::Windows},
      {1, nullptr, core::DisplayServer::MacOs},
      {2, nullptr, core::DisplayServer::Other},
  };
  for (const auto& c : cases) {
    if (c.wayland) {
      // This changes the environment of the whole process, so each case sets or clears the
      // variable itself and the test ends by clearing it.
      setenv("WAYLAND_DISPLAY", c.wayland, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    // The kind is cast to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(core::detect_display_server(c.kind), c.expected) << int(c.kind);
  }
  unsetenv("WAYLAND_DISPLAY");
}

namespace cu = clipboard_utils;

// Returns RGBA pixels, four bytes each, or an empty vector when the header cannot be read. In that
// case width and height keep the values they had.
std::vector<std::uint8_t> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t& width,
                                     std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Must be set after the header is read and before the size is computed: reading fills in the
  // file's own format, and PNG_IMAGE_SIZE depends on this field.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(ClipboardImages, EncodedFilesPassThroughAndPixelsBecomePng) {
  std::vector<std::uint8_t> pixels(16);
  // The largest value is 15 * 13 = 195, so no byte wraps and all sixteen differ. A swapped channel
  // or row would therefore show in the comparison.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  auto png = cu::clipboard_image_preserve_or_convert({pixels, 2, 2}, "shot.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime_type, "image/png");
  EXPECT_EQ(png->filename, "shot.png");
  std::uint32_t w = 0, h = 0;
  EXPECT_EQ(decode_png(png->data, w, h), pixels);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);

  // Here the data is a PNG file and not raw pixels. It must be recognised by its content and
  // returned byte for byte, not encoded a second time.
  auto again = cu::clipboard_image_preserve_or_convert({png->data, 2, 2}, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, png->data);

  struct Sniff {
    std::string bytes;
    std::optional<std::string> mime;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain literal would be cut at the first one. A bare
  // "GIF89a" is refused although its signature is right, because there is too little data after
  // it, and the PDF header is long enough but not an image.
  const Sniff sniffs[] = {{"GIF89a\x01\x00\x01\x00"s, "image/gif"},
                          {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
                          {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
                          {"GIF89a", std::nullopt},
                          {"%PDF-1.7 more", std::nullopt}};
  for (const auto& s : sniffs) {
    std::vector<std::uint8_t> bytes(s.bytes.begin(), s.bytes.end());
    auto kept = cu::keep_original_image_format(bytes, std::nullopt);
    EXPECT_EQ(kept ? std::optional(kept->mime_type) : std::nullopt, s.mime) << s.bytes;
  }
}

TEST(ClipboardImages, PixelBuffersOfTheWrongSizeGiveNothing) {
  // One byte below and one above the 2 * 2 * 4 = 16 bytes that the size calls for.
  for (std::size_t size : {15u, 17u}) {
    std::vector<std::uint8_t> pixels(size);
    EXPECT_FALSE(cu::clipboard_image_to_png_bytes(2, 2, &pixels, std::nullopt)) << size;
  }
  std::vector<std::uint8_t> none;
  // The width does not fit in 32 bits. Cut down to 32 bits it would become 0, and an empty buffer
  // would then look like the right size, so the range has to be checked first.
  EXPECT_FALSE(cu::clipboard_image_to_png_bytes(std::uint64_t{1} << 32, 1, &none, std::nullopt));
  EXPECT_FALSE(cu::clipboard_image_to_png_bytes(2, 2, nullptr, std::nullopt));
}

class FakeClipboard final : public cu::ClipboardImageSource {
 public:
  // Covers three outcomes: an image, no image, or an error. Each test step sets the one it needs.
  kelmora_common::Result<std::optional<cu::RawClipboardImage>> answer;
  kelmora_common::Result<std::optional<cu::RawClipboardImage>> image() override { return answer; }
};

TEST(ClipboardImages, ReadingTakesTheFileNameFromHtmlThenText) {
  FakeClipboard clipboard;
  clipboard.answer = std::optional(cu::RawClipboardImage{std::vector<std::uint8_t>(4, 255), 1, 1});
  auto images = cu::read_clipboard_image(
      clipboard, std::string("<img src=\"file:///Users/me/Desktop/Screen%20Shot.PNG\">"), "");
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 1u);
  // The name is the last part of the src path. Its percent escape is kept as written, and the
  // upper-case extension is still accepted as an image.
  EXPECT_EQ(images->front().filename, "Screen%20Shot.PNG");

  // An empty clipboard and a failed read look the same to the caller: both give no images.
  clipboard.answer = std::optional<cu::RawClipboardImage>();
  EXPECT_FALSE(cu::read_clipboard_image(clipboard, std::nullopt, ""));
  clipboard.answer = std::unexpected(kelmora_common::Error("clipboard busy"));
  EXPECT_FALSE(cu::read_clipboard_image(clipboard, std::nullopt, ""));
}

TEST(ClipboardText, FileNamesFromHtmlAndText) {
  struct Case {
    std::string input;
    bool html;
    std::optional<std::string> name;
  };
  // In the first row the src names no file, so the alt text is used, and the second row shows that
  // alt text is taken whole, even when it looks like a path. HTML without a tag is searched word
  // by word, with the brackets and comma trimmed. Plain text yields the last part of a path,
  // whichever line it is on, and the extension may be in either case.
  const Case cases[] = {
      {"<img src=\"https://x/y/\" alt=\"diagram.png\">", true, "diagram.png"},
      {"<img src=\"x\" alt=\"C:\\Users\\me\\anim.gif\">", true, "C:\\Users\\me\\anim.gif"},
      {"see (photo.webp), here", true, "photo.webp"},
      {"A remark\r\nC:\\Users\\me\\Pictures\\cat.jpeg\r\n", false, "cat.jpeg"},
      {"  /tmp/pic.JPG  ", false, "pic.JPG"},
      {"no images here", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found =
        c.html ? cu::image_file_name_from_html(c.input) : cu::image_file_name_from_text(c.input);
    EXPECT_EQ(found, c.name) << c.input;
  }
  // Nothing follows the scheme, so the input comes back unchanged instead of as an empty name.
  EXPECT_EQ(cu::file_name_from_path("file://"), "file://");
  // Both kinds of slash separate parts, even mixed in one path, and a slash at the end is ignored.
  EXPECT_EQ(cu::file_name_from_path("C:\\a/b\\c.png"), "c.png");
  EXPECT_EQ(cu::file_name_from_path("/a/dir/"), "dir");
  // An empty value counts as no value, while a value whose closing quote is missing runs to the
  // end of the text.
  EXPECT_EQ(cu::html_attribute_value("src=\"\"", "src=\""), std::nullopt);
  EXPECT_EQ(cu::html_attribute_value("src=\"open", "src=\""), "open");
}

TEST(ClipboardText, HtmlToPlainText) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Tags and runs of white space each shrink to one space, and the ends are trimmed. Numeric
  // references may be decimal or hex and may carry a plus sign: 66, 0x41, 0x42 and 67 give "BABC".
  // An unknown name stays as written, and so does 0xD800, a surrogate and not a character, which
  // is also set off by spaces. A "<" that is never closed swallows the rest. In the 26-letter
  // name, a to x fill the 24 bytes, y overflows and is lost with them, and "z;b" remains.
  const Case cases[] = {
      {"<p>a&amp;b</p><p>c&nbsp;d</p>", "a&b c d"},
      {"one &foo; two", "one &foo; two"},
      {"&#66;&#x41;&#X42;&#+67;", "BABC"},
      {"x&#xD800;y", "x &#xD800; y"},
      {"  plain \t text\n here ", "plain text here"},
      {"&lt;tag&gt; &quot;q&quot; &apos;s&#39;", "<tag> \"q\" 's'"},
      {"a<b", "a"},
      // A name longer than 24 bytes is dropped with the character that overflowed it.
      {"a&abcdefghijklmnopqrstuvwxyz;b", "a z;b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cu::html_to_plain_text(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace pembraui_core

namespace pembraui_core {
namespace {

using Cache = core::FrameCache<std::string, std::string>;

// Counts its calls, so a test can tell a cached entry from one that was built again.
struct Counting {
  int builds = 0;
  std::shared_ptr<const std::string> operator()(const std::string& key) {
    ++builds;
    return std::make_shared<const std::string>("shaped " + key);
  }
};

TEST(FrameCache, EntriesLiveWhileEveryFrameUsesThem) {
  Cache cache;
  Counting build;
  // Passed by std::ref so that the count rises in this object and not in a copy.
  auto first = cache.get_or_build("a", std::ref(build));
  // Compares shared pointers, so it checks that the very same object came back and not just an
  // equal text.
  EXPECT_EQ(cache.get_or_build("a", std::ref(build)), first);
  cache.get_or_build("b", std::ref(build));
  EXPECT_EQ(build.builds, 2);
  cache.finish_frame();  // frame 1: a, b
  // Entries from the last finished frame are still there, so this is a hit and also carries "a"
  // into the next frame. "b" is not asked for in this frame and is dropped when it finishes.
  cache.get_or_build("a", std::ref(build));
  cache.finish_frame();  // frame 2: a only
  cache.get_or_build("a", std::ref(build));
  cache.get_or_build("b", std::ref(build));
  EXPECT_EQ(build.builds, 3);  // b was shaped again, a never
  cache.evict("a");
  // Evicting a key that is not in the cache does nothing.
  cache.evict("missing");
  cache.get_or_build("a", std::ref(build));
  // The evicted "a" had to be built again within the same frame, which makes the fourth build
  // after a, b and b.
  EXPECT_EQ(build.builds, 4);
}

// A minimal run type with just the two positions that strip_leading_bom adjusts.
struct StyleRun {
  std::size_t start;
  std::size_t end;
};

TEST(FrameCache, LeadingByteOrderMarkIsRemovedWithRunsShifted) {
  std::string text = "\xEF\xBB\xBFhello";
  std::vector<StyleRun> runs{{0, 5}, {2, 3}};
  // The mark takes three bytes but is one character, and runs are counted in characters, so
  // positions move down by one. The run 0 to 5 becomes 0 to 4, because a start of 0 stays at 0
  // instead of wrapping below it, and a start of 2 becomes 1.
  core::strip_leading_bom(text, runs);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(runs[0].start, 0u);
  EXPECT_EQ(runs[0].end, 4u);
  EXPECT_EQ(runs[1].start, 1u);
  std::string plain = "hello";
  std::vector<StyleRun> unchanged{{0, 5}};
  core::strip_leading_bom(plain, unchanged);
  // Without a mark at the front, neither the text nor the runs may move.
  EXPECT_EQ(unchanged[0].end, 5u);
}

}  // namespace
}  // namespace pembraui_core
