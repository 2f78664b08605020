#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora_index {

struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
  std::vector<std::int64_t> attention;
};

// A WordPiece tokenizer read from a tokenizer.json: BERT normalisation, whitespace,
// punctuation or pattern pre-tokenisation, greedy longest-match word pieces, and the
// [CLS] ... [SEP] frame.
class WordPieceTokenizer {
 public:
  static kelmora_common::Result<WordPieceTokenizer> from_json(std::string_view json);
  static kelmora_common::Result<WordPieceTokenizer> load(const std::filesystem::path& file);
  WordPieceTokenizer(WordPieceTokenizer&&) noexcept;
  WordPieceTokenizer& operator=(WordPieceTokenizer&&) noexcept;
  ~WordPieceTokenizer();

  // At most `max_tokens` ids, the frame included.
  Encoding encode(std::string_view text, std::size_t max_tokens) const;
  std::int64_t pad_id() const { return pad_id_; }

  // The normalised words before word pieces, for tests.
  std::vector<std::string> pre_tokenize(std::string_view text) const;

 private:
  WordPieceTokenizer();
  struct Splitter;

  std::string normalize(std::string_view text) const;
  void word_pieces(std::string_view word, std::vector<std::int64_t>& out) const;

  bool clean_text_ = true;
  bool chinese_chars_ = true;
  bool strip_accents_ = true;
  bool lowercase_ = true;
  std::vector<std::unique_ptr<Splitter>> splitters_;
  std::unordered_map<std::string, std::int64_t> vocab_;
  std::string continuing_prefix_ = "##";
  std::size_t max_chars_per_word_ = 100;
  std::int64_t unk_id_ = 0, cls_id_ = 0, sep_id_ = 0, pad_id_ = 0;
};

}  // namespace kelmora_index
