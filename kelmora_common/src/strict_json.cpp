#include "kelmora_common/strict_json.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kelmora_common {
namespace {

// Builds the document through nlohmann's own SAX parser, which keeps its open
// containers on a heap stack, while counting the depth and, when asked, remembering
// the keys of every open object so a repeated key fails the parse.
template <typename Json>
class LimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  using string_t = typename Json::string_t;
  LimitedBuilder(Json& root, JsonReadRules rules) : Base(root, false), rules_(rules) {}

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    if (rules_.unique_keys) keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    if (rules_.unique_keys) keys_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(string_t& k) {
    if (rules_.unique_keys && !keys_.back().insert(k).second) {
      error_ = "key \"" + k + "\" given twice";
      return false;
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= rules_.max_depth) return true;
    error_ = fmt::format("nested deeper than {} levels", rules_.max_depth);
    return false;
  }

  JsonReadRules rules_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

template <typename Json>
Result<Json> parse_limited(std::string_view text, JsonReadRules rules) {
  Json root;
  LimitedBuilder<Json> builder(root, rules);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json, true);
  if (!ok)
    return fail("parse JSON", builder.error().empty() ? "invalid document" : builder.error());
  return root;
}

}  // namespace

Result<nlohmann::json> parse_json_limited(std::string_view text, JsonReadRules rules) {
  return parse_limited<nlohmann::json>(text, rules);
}

Result<nlohmann::ordered_json> parse_ordered_json_limited(std::string_view text,
                                                          JsonReadRules rules) {
  return parse_limited<nlohmann::ordered_json>(text, rules);
}

Result<void> check_nesting_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  std::size_t indent = 0;
  bool line_start = true;
  char quote = 0;
  bool comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      line_start = true;
      indent = 0;
      comment = false;
      continue;
    }
    if (line_start && c == ' ') {
      // Four columns a level is more than any indentation style uses.
      if (++indent > max_depth * 4) {
        return fail("check nesting", fmt::format("indented past {} levels", max_depth));
      }
      continue;
    }
    line_start = false;
    if (comment) continue;
    if (quote) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      comment = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        return fail("check nesting", fmt::format("nested deeper than {} levels", max_depth));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("parse JSON", "byte-order mark before the value");
  return parse_json_limited(text, {.unique_keys = true});
}

std::string dump_pretty_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string format_float32(float value) {
  std::string text = fmt::format("{}", value);
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace kelmora_common
