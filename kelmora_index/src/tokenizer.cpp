/*
 * Turns text into token ids for a BERT-style model, driven by a JSON description. from_json checks
 * the description and fills the vocabulary, the normaliser flags and the list of splitters; after
 * that the const methods only read them. encode repairs the UTF-8, has pre_tokenize normalise and
 * split it, feeds each word to word_pieces, then cuts the ids to the limit and adds the frame. The
 * splitters run in the order of the description, each on the pieces the one before it left.
 */
#include "tokenizer.hpp"

#include <oniguruma.h>
#include <utf8proc.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kelmora_common/files.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"
#include "text.hpp"

namespace kelmora_index {
using kelmora_common::Result;
using nlohmann::json;

namespace {

// All ASCII symbols count here, even those Unicode does not class as punctuation: '$' and '+' are
// in the ranges below, though their categories are currency and math symbol.
bool is_punctuation(char32_t cp) {
  if ((cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
      (cp >= 123 && cp <= 126)) {
    return true;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t cp) {
  // These three have the control category too, but normalize must turn them into spaces; dropping
  // them would join the words on both sides.
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF;
}

// Covers ideograph blocks only. Kana and Hangul fall outside the ranges, so normalize does not set
// them apart with spaces.
bool is_cjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B820 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// Several tokenizers may be loaded from different threads; the once flag makes the library setup
// run a single time, before the first pattern is compiled.
void onig_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

// One pre-tokenisation step: splits each piece into smaller ones.
struct WordPieceTokenizer::Splitter {
  // The regex and the two keep flags matter for Pattern alone; the other two kinds share one loop
  // and differ in whether punctuation is cut out.
  enum class Kind { Bert, WhitespaceSplit, Pattern } kind = Kind::Bert;
  // Owned, and freed by the destructor. The tokenizer holds its splitters through unique_ptr, so
  // moving it does not copy this handle.
  regex_t* regex = nullptr;
  bool keep_matches = true;  // Isolated: matches become pieces
  bool keep_between = true;  // text between matches stays too
  ~Splitter() {
    if (regex) onig_free(regex);
  }

  // Appends to out and leaves what is there, so one vector can collect the pieces of many calls.
  // Empty pieces are not added.
  void split(std::string_view piece, std::vector<std::string>& out) const {
    switch (kind) {
      case Kind::Bert:
      case Kind::WhitespaceSplit: {
        std::string word;
        std::size_t pos = 0;
        while (pos < piece.size()) {
          std::size_t start = pos;
          char32_t cp = next_code_point(piece, pos);
          if (kelmora_common::is_unicode_white_space(cp)) {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built in it.
            word.clear();
          } else if (kind == Kind::Bert && is_punctuation(cp)) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
            // Each punctuation character becomes a piece of its own: "a,b" gives "a", "," and "b",
            // and "!!" gives two pieces.
            out.emplace_back(piece.substr(start, pos - start));
          } else {
            word.append(piece.substr(start, pos - start));
          }
        }
        if (!word.empty()) out.push_back(std::move(word));
        return;
      }
      case Kind::Pattern: {
        auto* begin = reinterpret_cast<const OnigUChar*>(piece.data());
        auto* end = begin + piece.size();
        OnigRegion* region = onig_region_new();
        const OnigUChar* at = begin;
        std::size_t last = 0;
        while (at <= end) {
          // The search starts at `at` but is still given the true start of the piece, so anchors
          // and look-behind see the text before it.
          int r = onig_search(regex, begin, end, at, end, region, ONIG_OPTION_NONE);
          if (r < 0) break;
          auto ms = static_cast<std::size_t>(region->beg[0]);
          auto me = static_cast<std::size_t>(region->end[0]);
          // With the pattern "-" and the piece "a-b", both flags on give "a", "-", "b"; without
          // keep_matches it is "a", "b"; without keep_between just "-".
          if (keep_between && ms > last) out.emplace_back(piece.substr(last, ms - last));
          if (keep_matches && me > ms) out.emplace_back(piece.substr(ms, me - ms));
          last = me;
          // An empty match would be found again at the same place for ever, so the search is
          // pushed on by one.
          at = begin + (me > ms ? me : me + 1);
        }
        onig_region_free(region, 1);
        if (keep_between && last < piece.size()) out.emplace_back(piece.substr(last));
        return;
      }
    }
  }
};

// Defaulted here and not in the header, because destroying the vector of unique_ptr needs Splitter
// to be a complete type.
WordPieceTokenizer::WordPieceTokenizer() = default;
WordPieceTokenizer::WordPieceTokenizer(WordPieceTokenizer&&) noexcept = default;
WordPieceTokenizer& WordPieceTokenizer::operator=(WordPieceTokenizer&&) noexcept = default;
WordPieceTokenizer::~WordPieceTokenizer() = default;

Result<WordPieceTokenizer> WordPieceTokenizer::load(const std::filesystem::path& file) {
  auto text = kelmora_common::read_file(file);
  if (!text) return std::unexpected(text.error());
  auto tok = from_json(*text);
  // A read error is passed on as it is; a parse error gets the file name added, since from_json
  // sees text alone.
  if (!tok) return std::unexpected(tok.error().context("read tokenizer " + file.string()));
  return tok;
}

// Rejects what it cannot reproduce (other models, normalisers, splitters or behaviours) instead of
// ignoring it, because ids that differ from those the model was trained with would go unnoticed.
Result<WordPieceTokenizer> WordPieceTokenizer::from_json(std::string_view text) {
  // A parse failure becomes a discarded value, so the check below handles bad JSON and a
  // non-object in one place.
  json doc = kelmora_common::parse_json_limited(text).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  if (doc.is_discarded() || !doc.is_object()) {
    return kelmora_common::fail("parse tokenizer", "not a JSON object");
  }
  WordPieceTokenizer tok;
  // value() returns a copy; binding it to a const reference keeps that copy alive to the end of
  // the function. The same holds for norm, strip, pre and p below.
  const json& model = doc.value("model", json::object());
  if (model.value("type", "") != "WordPiece" || !model.contains("vocab") ||
      !model["vocab"].is_object()) {
    return kelmora_common::fail("parse tokenizer", "only WordPiece models are supported");
  }
  for (const auto& [token, id] : model["vocab"].items()) {
    if (!id.is_number_integer()) return kelmora_common::fail("parse tokenizer", "bad vocab id");
    tok.vocab_[token] = id.get<std::int64_t>();
  }
  tok.continuing_prefix_ = model.value("continuing_subword_prefix", "##");
  tok.max_chars_per_word_ = model.value("max_input_chars_per_word", std::size_t{100});
  auto id_of = [&](const std::string& token, std::int64_t fallback) {
    auto it = tok.vocab_.find(token);
    return it != tok.vocab_.end() ? it->second : fallback;
  };
  std::string unk = model.value("unk_token", "[UNK]");
  // word_pieces falls back on this id for words it cannot build, so a vocabulary without it is
  // refused. A missing [CLS] or [SEP] takes the unknown id, and a missing [PAD] takes 0.
  if (!tok.vocab_.contains(unk)) {
    return kelmora_common::fail("parse tokenizer", "the unknown token is not in the vocabulary");
  }
  tok.unk_id_ = id_of(unk, 0);
  tok.cls_id_ = id_of("[CLS]", tok.unk_id_);
  tok.sep_id_ = id_of("[SEP]", tok.unk_id_);
  tok.pad_id_ = id_of("[PAD]", 0);
  // An explicit padding section wins over the id looked up by name.
  if (doc.contains("padding") && doc["padding"].is_object()) {
    tok.pad_id_ = doc["padding"].value("pad_id", tok.pad_id_);
  }

  const json& norm = doc.value("normalizer", json());
  if (norm.is_object()) {
    if (norm.value("type", "") != "BertNormalizer") {
      return kelmora_common::fail("parse tokenizer", "unsupported normalizer");
    }
    tok.clean_text_ = norm.value("clean_text", true);
    tok.chinese_chars_ = norm.value("handle_chinese_chars", true);
    tok.lowercase_ = norm.value("lowercase", true);
    const json& strip = norm.value("strip_accents", json());
    // When the setting is null or absent, accent stripping follows lowercase: a description with
    // lowercase false and no strip_accents keeps its accents.
    tok.strip_accents_ = strip.is_boolean() ? strip.get<bool>() : tok.lowercase_;
  } else {
    // No normaliser means the text passes unchanged, so the members' true defaults must be
    // switched off.
    tok.clean_text_ = tok.chinese_chars_ = tok.strip_accents_ = tok.lowercase_ = false;
  }

  // A Sequence and a single pre-tokenizer both end up as one list. With neither, the list stays
  // empty and pre_tokenize splits on white space.
  std::vector<json> steps;
  const json& pre = doc.value("pre_tokenizer", json());
  if (pre.is_object() && pre.value("type", "") == "Sequence") {
    for (const auto& s : pre.value("pretokenizers", json::array())) steps.push_back(s);
  } else if (pre.is_object()) {
    steps.push_back(pre);
  }
  for (const json& step : steps) {
    auto splitter = std::make_unique<Splitter>();
    std::string type = step.value("type", "");
    std::string pattern;
    if (type == "BertPreTokenizer") {
      splitter->kind = Splitter::Kind::Bert;
    } else if (type == "WhitespaceSplit") {
      splitter->kind = Splitter::Kind::WhitespaceSplit;
    } else if (type == "Whitespace") {
      splitter->kind = Splitter::Kind::Pattern;
      // Takes runs of word characters or runs of other non-space characters: "don't!" gives "don",
      // "'", "t" and "!". The white space between matches is dropped.
      pattern = "\\w+|[^\\w\\s]+";
      splitter->keep_between = false;
    } else if (type == "Split") {
      splitter->kind = Splitter::Kind::Pattern;
      const json& p = step.value("pattern", json::object());
      if (p.contains("Regex") && p["Regex"].is_string()) {
        pattern = p["Regex"].get<std::string>();
      } else if (p.contains("String") && p["String"].is_string()) {
        // A literal: escape every character that means something in a pattern.
        for (char c : p["String"].get<std::string>()) {
          // Escaping makes the literal match itself: "a.b" becomes "a\.b", which does not match
          // "axb".
          if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern.push_back('\\');
          }
          pattern.push_back(c);
        }
      } else {
        return kelmora_common::fail("parse tokenizer", "split without a pattern");
      }
      std::string behavior = step.value("behavior", "Isolated");
      if (behavior == "Removed") {
        splitter->keep_matches = false;
      } else if (behavior != "Isolated") {
        return kelmora_common::fail("parse tokenizer", "unsupported split behaviour " + behavior);
      }
      if (step.value("invert", false)) {
        splitter->keep_between = false;
        splitter->keep_matches = true;
      }
    } else {
      return kelmora_common::fail("parse tokenizer", "unsupported pre-tokenizer " + type);
    }
    if (splitter->kind == Splitter::Kind::Pattern) {
      onig_init_once();
      OnigErrorInfo info;
      auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
      int r = onig_new(&splitter->regex, p, p + pattern.size(), ONIG_OPTION_NONE,
                       ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
      if (r != ONIG_NORMAL) {
        OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
        onig_error_code_to_str(message, r, &info);
        // Keeps the Splitter destructor from freeing a pattern that was never built.
        splitter->regex = nullptr;
        return kelmora_common::fail("parse tokenizer pattern",
                                    reinterpret_cast<const char*>(message));
      }
    }
    tok.splitters_.push_back(std::move(splitter));
  }
  return tok;
}

// The order matters: cleaning and ideograph spacing work on the original characters, accents are
// stripped next, and lowercasing comes last on what remains.
std::string WordPieceTokenizer::normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    if (clean_text_) {
      // U+FFFD is also what encode puts in place of bad bytes, so with cleaning on those leave no
      // trace in the words.
      if (cp == 0 || cp == 0xFFFD || is_control(cp)) continue;
      if (kelmora_common::is_unicode_white_space(cp)) cp = ' ';
    }
    // The spaces make each ideograph a word of its own once the text is split; two in a row get
    // two spaces between them, which yield no empty word.
    if (chinese_chars_ && is_cjk(cp)) {
      out.push_back(' ');
      append_utf8(out, cp);
      out.push_back(' ');
      continue;
    }
    append_utf8(out, cp);
  }
  if (strip_accents_) {
    utf8proc_uint8_t* nfd = nullptr;
    // Decomposition parts a letter from its accent, so U+00E9 becomes "e" and U+0301; the loop
    // below drops the second as a nonspacing mark. If the call fails, the text goes on unstripped.
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(out.data()),
                          static_cast<utf8proc_ssize_t>(out.size()), &nfd, UTF8PROC_DECOMPOSE);
    if (n >= 0 && nfd) {
      std::string_view decomposed(reinterpret_cast<const char*>(nfd), static_cast<std::size_t>(n));
      std::string stripped;
      std::size_t p = 0;
      while (p < decomposed.size()) {
        char32_t cp = next_code_point(decomposed, p);
        if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_MN) continue;
        append_utf8(stripped, cp);
      }
      out = std::move(stripped);
    }
    // utf8proc allocates the result with malloc, so it is released with free; a null pointer is
    // fine.
    std::free(nfd);
  }
  if (lowercase_) {
    std::string lower;
    lower.reserve(out.size());
    std::size_t p = 0;
    while (p < out.size()) {
      append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(
                             static_cast<utf8proc_int32_t>(next_code_point(out, p)))));
    }
    out = std::move(lower);
  }
  return out;
}

std::vector<std::string> WordPieceTokenizer::pre_tokenize(std::string_view text) const {
  std::vector<std::string> pieces{normalize(text)};
  for (const auto& splitter : splitters_) {
    std::vector<std::string> next;
    for (const auto& piece : pieces) splitter->split(piece, next);
    pieces = std::move(next);
  }
  // Without any configured step the whole text would be a single word, so it is split on white
  // space.
  if (splitters_.empty()) {
    std::vector<std::string> words;
    Splitter ws;
    ws.kind = Splitter::Kind::WhitespaceSplit;
    for (const auto& piece : pieces) ws.split(piece, words);
    pieces = std::move(words);
  }
  return pieces;
}

// Greedy longest match. With "play" and "##ing" in the vocabulary, "playing" is tried whole, then
// shortened to "play", which is found; the rest is looked up as "##ing".
void WordPieceTokenizer::word_pieces(std::string_view word, std::vector<std::int64_t>& out) const {
  std::size_t chars = 0;
  for (std::size_t p = 0; p < word.size(); next_code_point(word, p)) ++chars;
  // The limit counts code points, not bytes, and bounds the repeated lookups below, whose number
  // grows with the square of the length.
  if (chars > max_chars_per_word_) {
    out.push_back(unk_id_);
    return;
  }
  std::vector<std::int64_t> pieces;
  std::size_t start = 0;
  std::string candidate;
  while (start < word.size()) {
    std::size_t end = word.size();
    std::int64_t found = -1;
    std::size_t found_end = 0;
    while (end > start) {
      candidate.clear();
      if (start > 0) candidate = continuing_prefix_;
      candidate.append(word.substr(start, end - start));
      if (auto it = vocab_.find(candidate); it != vocab_.end()) {
        found = it->second;
        found_end = end;
        break;
      }
      // Step back one whole character.
      do {
        // Bytes of the form 10xxxxxx continue a character, so end moves back until it stands on a
        // first byte and a candidate never holds half a character.
        --end;
      } while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
    }
    // One part without a match makes the whole word a single unknown token. The parts found so far
    // sit in the local pieces and are dropped with it.
    if (found < 0) {
      out.push_back(unk_id_);
      return;
    }
    pieces.push_back(found);
    start = found_end;
  }
  out.insert(out.end(), pieces.begin(), pieces.end());
}

Encoding WordPieceTokenizer::encode(std::string_view text, std::size_t max_tokens) const {
  std::vector<std::int64_t> ids;
  // The steps below decode with next_code_point, which expects valid UTF-8.
  std::string valid = lossy_utf8(text);
  for (const auto& word : pre_tokenize(valid)) {
    word_pieces(word, ids);
    // Later words could not fit, so long texts stop early. With max_tokens 8, five ids and a word
    // of three more make 8; the loop ends and body cuts them to 6, leaving room for the frame.
    if (ids.size() + 2 >= max_tokens) break;
  }
  std::size_t body = max_tokens >= 2 ? std::min(ids.size(), max_tokens - 2) : 0;
  Encoding enc;
  enc.ids.reserve(body + 2);
  enc.ids.push_back(cls_id_);
  enc.ids.insert(enc.ids.end(), ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(body));
  enc.ids.push_back(sep_id_);
  // There is one segment and no padding here, so the types are all 0 and the attention all 1, in
  // vectors as long as ids.
  enc.type_ids.assign(enc.ids.size(), 0);
  enc.attention.assign(enc.ids.size(), 1);
  return enc;
}

}  // namespace kelmora_index
