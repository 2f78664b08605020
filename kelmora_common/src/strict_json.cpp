#include "kelmora_common/strict_json.hpp"

#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kelmora_common {
namespace {

// Builds the document through nlohmann's own SAX parser while remembering the keys
// of every open object, so a repeated key fails the parse.
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  explicit StrictBuilder(nlohmann::json& root) : Base(root, false) {}

  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    return Base::key(k);
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    (void)position;
    (void)token;
    return false;
  }

  const std::string& duplicate() const { return duplicate_; }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::string duplicate_;
  std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_strict_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("parse JSON", "byte-order mark before the value");
  nlohmann::json root;
  StrictBuilder builder(root);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                      nlohmann::json::input_format_t::json, true);
  if (!builder.duplicate().empty()) {
    return fail("parse JSON", "key \"" + builder.duplicate() + "\" given twice");
  }
  if (!ok)
    return fail("parse JSON", builder.error().empty() ? "invalid document" : builder.error());
  return root;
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
