#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::workspace {

// Walks one text by characters and yields word boundaries as byte offsets; a word is
// a maximal run of characters that are not white space. Used to select the word
// under a double click in command output.
class WordBoundaryWalk {
 public:
  enum class Mode : std::uint8_t { StartsForward = 0, EndsForward = 1, StartsBackward = 2 };

  // `start` is a character index; backward walks usually start at the text's end.
  WordBoundaryWalk(std::string_view text, std::size_t start, Mode mode);

  // The next boundary, or nullopt once the walk is exhausted.
  std::optional<std::size_t> next();

 private:
  std::optional<char32_t> peek() const;
  std::optional<std::size_t> byte_offset(std::ptrdiff_t position) const;

  std::vector<char32_t> chars_;
  std::vector<std::size_t> byte_of_;  // byte offset of each character, then the text size
  std::ptrdiff_t position_;
  Mode mode_;
  bool in_word_ = false;
  bool done_ = false;
};

// The byte range of the run of non-blank characters that holds the character at byte
// `byte` of `text`, found by walking back to its start and on to its end; none on white
// space or past the text. A double click in command output selects it.
std::optional<std::pair<std::size_t, std::size_t>> word_around(std::string_view text,
                                                               std::size_t byte);

}  // namespace kelmora::workspace
