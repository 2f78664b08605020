/*
 * Covers how a file becomes an attachment and how text attachments travel inside a prompt. Loading
 * goes by the extension: images come back as base64 with a mime type, other files as text, and
 * what cannot be attached gives a sentence meant for the user. The later tests fold text files
 * into a prompt as fenced blocks and take that fold apart again, so the two directions have to
 * agree on one format.
 */
#include "kelmora/agent/attachments/attachments.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace at = kelmora::agent::attachments;
namespace fs = std::filesystem;

// Gives each test its own temporary folder. A failed write is recorded but does not stop the test,
// which still gets the path back.
class AttachmentsTest : public ::testing::Test {
 protected:
  kelmora_common::testing::TempHome home;
  fs::path write(const std::string& name, const std::string& bytes) {
    const auto path = home.root() / name;
    EXPECT_TRUE(kelmora_common::write_file_atomically(path, bytes).has_value());
    return path;
  }
};

TEST_F(AttachmentsTest, ImageTypesComeFromTheExtensionWithoutCase) {
  struct Case {
    std::string name;
    std::optional<std::string> mime;  // nullopt: read as text
  } cases[] = {
      {"shot.PNG", "image/png"},   {"photo.JPG", "image/jpeg"},     {"photo.jpeg", "image/jpeg"},
      {"anim.WebP", "image/webp"}, {"loop.gif", "image/gif"},       {"notes.txt", std::nullopt},
      {"png", std::nullopt},       {"image.png.txt", std::nullopt},
  };
  // The bytes "abc" are no real image, yet "shot.PNG" is expected as image/png with data "YWJj":
  // the extension alone decides. Only the last one counts, so "image.png.txt" is text, and a bare
  // "png" has none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = at::load_attachment(write(c.name, "abc"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    if (c.mime) {
      const auto* image = std::get_if<at::ImageAttachment>(&*loaded);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->mime_type, *c.mime);
      EXPECT_EQ(image->data, "YWJj");
      EXPECT_EQ(image->name, c.name);
    } else {
      const auto* text = std::get_if<at::TextAttachment>(&*loaded);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->content, "abc");
    }
  }
}

TEST_F(AttachmentsTest, Base64PadsEveryRemainder) {
  EXPECT_EQ(at::base64_encode(""), "");
  EXPECT_EQ(at::base64_encode("a"), "YQ==");
  EXPECT_EQ(at::base64_encode("ab"), "YWI=");
  // The explicit length keeps the zero byte, where a plain literal would end. FF 00 10 splits into
  // the six-bit values 63, 48, 0 and 16, which are "/", "w", "A" and "Q"; three bytes need no
  // padding.
  EXPECT_EQ(at::base64_encode(std::string("\xff\x00\x10", 3)), "/wAQ");
}

TEST_F(AttachmentsTest, SizeLimitsSitExactlyAtTheirEdges) {
  // 5,505,024 bytes encode to exactly 7,340,032 characters.
  auto fits = at::load_attachment(write("fits.png", std::string(5'505'024, 'x')));
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(std::get<at::ImageAttachment>(*fits).data.size(), at::kMaxImageBase64Chars);
  // One byte more starts another group of three, giving 7,340,036 characters, four over the limit.
  // The limit therefore applies to the encoded size, not to the file's.
  auto image = at::load_attachment(write("big.png", std::string(5'505'025, 'x')));
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), "big.png is too large (max ~5 MB). Resize or compress the image.");

  // 262,144 is 256 × 1024 and still fits; the next byte is refused.
  EXPECT_TRUE(at::load_attachment(write("fits.txt", std::string(262'144, 'a'))).has_value());
  auto text = at::load_attachment(write("big.log", std::string(262'145, 'a')));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(),
            "big.log is too large to inline (max 256 KB of text). Point the agent at the path "
            "instead — it can read files itself.");
}

TEST_F(AttachmentsTest, UnreadableFilesGiveTheirSentence) {
  const std::string not_text =
      " is not an image or text file. Supported: png/jpg/webp/gif and any text file.";
  // FF and FE occur nowhere in valid UTF-8, so this content cannot pass as text, and ".zip" is not
  // an image extension.
  auto binary = at::load_attachment(write("bundle.zip", std::string("PK\x03\x04\xff\xfe", 6)));
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error(), "bundle.zip" + not_text);

  // An image name and a text name must give the same sentence, so a missing file is reported alike
  // on both paths.
  for (const auto* name : {"missing.png", "missing.txt"}) {
    auto missing = at::load_attachment(home.root() / name);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::string("Cannot read ") + name + ": No such file or directory");
  }
}

// What is not a regular file is never opened: a pipe would block the caller for ever
// and a device never ends. Links are followed to what they name.
TEST_F(AttachmentsTest, OnlyRegularFilesAreRead) {
  const fs::path fifo = home.root() / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link's .png extension takes the check to the image path as well. The expected error names
  // the link, not the pipe behind it.
  const fs::path to_fifo = home.root() / "to-fifo.png";
  fs::create_symlink(fifo, to_fifo);
  const fs::path to_text = home.root() / "to-notes.txt";
  fs::create_symlink(write("notes.txt", "hello"), to_text);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {fifo, "fifo.txt is a named pipe, not a file: only regular files can be attached."},
      {to_fifo, "to-fifo.png is a named pipe, not a file: only regular files can be attached."},
      {"/dev/zero", "zero is a character device, not a file: only regular files can be attached."},
      {home.root(), home.root().filename().string() +
                        " is a folder, not a file: only regular files can be attached."},
  };
  // The device and the folder come last in the table: neither is a regular file, and the sentence
  // says which kind was found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto loaded = at::load_attachment(c.path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
  auto linked = at::load_attachment(to_text);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_EQ(std::get<at::TextAttachment>(*linked).content, "hello");
}

TEST_F(AttachmentsTest, Base64DecodesWhatItEncodes) {
  // The lengths 0, 1, 2 and 4 cover no input, both kinds of padding and a full group followed by a
  // remainder. The last string needs its length because it holds a zero byte.
  for (const std::string& bytes :
       {std::string(), std::string("a"), std::string("ab"), std::string("\xff\x00\x10\x7f", 4)}) {
    EXPECT_EQ(at::base64_decode(at::base64_encode(bytes)), bytes);
  }
  // Three characters are not a whole group of four. The next input has the right length but holds
  // "*", which is outside the alphabet.
  EXPECT_FALSE(at::base64_decode("abc").has_value());
  EXPECT_FALSE(at::base64_decode("a*c=").has_value());
}

TEST(InlineTextAttachments, AppendsFencedBlocksInOrder) {
  EXPECT_EQ(at::inline_text_attachments("fix it", {}), "fix it");
  // A file without content still gets its block, with an empty line between the fences, so its
  // name is not lost.
  EXPECT_EQ(at::inline_text_attachments("fix it", {{"a.rs", "fn a() {}"}, {"b.txt", ""}}),
            "fix it\n\n[Attached file: a.rs]\n```\nfn a() {}\n```"
            "\n\n[Attached file: b.txt]\n```\n\n```");
}

TEST(InlineTextAttachments, TheUsersWordsComeBackWithoutTheFilesText) {
  EXPECT_EQ(at::without_inlined_text("fix it"), "fix it");
  // The content of notes.md has fences on lines of their own. Stopping at the first of them would
  // leave "never do this" among the user's words, so the block must run to its own closing fence.
  const std::string prompt = at::inline_text_attachments(
      "summarise these",
      {{"notes.md", "use tabs, not spaces\n```\nnever do this\n```"}, {"empty.txt", ""}});
  EXPECT_EQ(at::without_inlined_text(prompt),
            "summarise these\n\n[Attached file: notes.md]\n\n[Attached file: empty.txt]");
  // Here the file headings go as well; the call above keeps them and drops only the content.
  EXPECT_EQ(at::typed_part(prompt), "summarise these");
  EXPECT_EQ(at::typed_part("fix it"), "fix it");
  // Text that only looks like the start of a block stays the user's.
  EXPECT_EQ(at::without_inlined_text("see\n\n[Attached file: x\nby hand"),
            "see\n\n[Attached file: x\nby hand");
}

// A request is shown as typed with its files' names beside it: the fold taken apart.
TEST(InlineTextAttachments, AFoldedRequestComesApartIntoItsPromptAndNames) {
  // Each case is folded and split again, and must give back the same prompt and the names in
  // order. The third has content with a heading that could be mistaken for another file, and the
  // last has an empty prompt, so the fold begins right at its first block.
  const struct {
    std::string prompt;
    std::vector<at::InlineText> files;
  } folds[] = {
      {"fix it", {}},
      {"fix it", {{"a.rs", "fn a() {}"}, {"b.txt", ""}}},
      // Content that holds fences and the fold's own opening of its own.
      {"explain", {{"notes.md", "```sh\nmake\n```\n\n[Attached file: x]\n"}}},
      {"", {{"only.txt", "text"}}},
  };
  for (const auto& fold : folds) {
    const auto split =
        at::split_inline_text_attachments(at::inline_text_attachments(fold.prompt, fold.files));
    EXPECT_EQ(split.prompt, fold.prompt);
    std::vector<std::string> names;
    for (const auto& file : fold.files) names.push_back(file.name);
    EXPECT_EQ(split.names, names) << fold.prompt;
  }
  // Text the user typed that only looks like the start of a fold stays as it was.
  const std::string typed = "see\n\n[Attached file: a]\n```\nunclosed";
  EXPECT_EQ(at::split_inline_text_attachments(typed).prompt, typed);
  EXPECT_TRUE(at::split_inline_text_attachments(typed).names.empty());
}

}  // namespace
