/*
 * Turns JSON text into a Document and reads fixed sets of named fields out of it, with messages
 * for missing, mistyped or repeated ones. parse runs nlohmann's SAX parser over the text; its
 * events drive Builder, which grows the value tree and notes each repeated key under the JSON
 * pointer of its object. Record::open then looks up the expected fields of one object or array and
 * carries the pointer along, so that nested records can ask about duplicates at their own place.
 * The string helpers work on an opened Record.
 */
#include <optional>

#include "kelmora/api/json_document.hpp"

namespace kelmora::api::json {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

// The tilde is escaped as well as the slash, or a key holding "~1" would look like one holding
// "/". For example "a/b~c" becomes "a~1b~0c".
std::string escape_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the value and notes duplicate keys; refuses nesting deeper than kMaxDepth.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  // The parser goes on while a callback returns true and stops at the first false, so scalars
  // answer with put's constant true.
  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    Frame& top = stack_.back();
    // This must run before the value is placed, because placing it makes contains true for a first
    // occurrence too. The text {"a":1,"a":2} records ("", "a") here and ends up holding 2. The key
    // is stored unescaped, the pointer escaped.
    if (top.value->contains(k)) doc_.duplicates.emplace_back(top.pointer, k);
    top.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A view into the exception's own text, which lives only during this call; error_ takes a copy
    // at the end.
    std::string_view what = ex.what();
    // nlohmann starts its messages with a bracketed id such as "[json.exception.parse_error.101]
    // "; that part is cut off.
    if (what.starts_with('[')) {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    // The parser quotes the text it last read, which may be part of a secret.
    if (auto quote = what.find("; last read: "); quote != std::string_view::npos) {
      // Everything from the marker on is dropped, not just the quoted text.
      what = what.substr(0, quote);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into doc_.value. It stays valid while the container is open, because values are added
    // only to the top frame, so a parent array cannot grow and move its elements meanwhile.
    json* value;
    std::string pointer;
    // The last key read in this object, waiting for its value; stays empty for an array.
    std::string key;
  };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Places `v` where the parser is: the root, the next array slot or the current key.
  json* place(json v, std::string& pointer) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      pointer.clear();
      return &doc_.value;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      // The size before the push is the index of the new element: the third one in "/items" gets
      // "/items/2".
      pointer = top.pointer + "/" + std::to_string(top.value->size());
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    pointer = top.pointer + "/" + escape_pointer_token(top.key);
    // A repeated key finds its existing slot here, so the last value wins.
    json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }

  bool put(json v) {
    std::string pointer;
    place(std::move(v), pointer);
    return true;
  }

  bool open(json container) {
    // Checked before anything is placed, so the stack never holds more than kMaxDepth frames.
    // Scalars open no frame and do not count.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return fail("recursion limit exceeded");
    }
    std::string pointer;
    json* slot = place(std::move(container), pointer);
    stack_.push_back(Frame{slot, std::move(pointer), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Document& doc_;
  std::vector<Frame> stack_;
  std::string error_;
};

std::string_view type_phrase(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::number_float:
      return "floating point";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    default:
      return "value";
  }
}

}  // namespace

// `pointer` is the escaped pointer of the enclosing object and `key` the plain key, the form in
// which Builder::key stores them.
bool Document::has_duplicate(std::string_view pointer, std::string_view key) const {
  for (const auto& [p, k] : duplicates) {
    if (p == pointer && k == key) return true;
  }
  return false;
}

Result<Document> parse(std::string_view text) {
  Document doc;
  Builder builder(doc);
  bool ok = false;
  try {
    // The two flags make text after the value an error and leave comments unsupported. Syntax
    // errors arrive through Builder::parse_error and a false result, not as exceptions.
    ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         true, false);
  } catch (const std::exception& e) {
    return std::unexpected(Error(std::string(kReadPrefix) + e.what()));
  }
  if (!ok) return std::unexpected(Error(std::string(kReadPrefix) + builder.error()));
  return doc;
}

Result<json> read_json_response(std::string_view body) {
  auto doc = parse(body);
  if (!doc) return std::unexpected(doc.error());
  // The list of duplicates goes away with the Document, so callers of this function just see the
  // last value of a repeated key.
  return std::move(doc->value);
}

Error invalid_type(const json& value, std::string_view expected) {
  return Error("invalid type: " + std::string(type_phrase(value)) + ", expected " +
               std::string(expected));
}

// Accepts an object, or an array holding the values in the order of `fields`. The record keeps
// pointers into `value`, which must outlive it and stay unchanged. Keys not in `fields` are
// ignored, even when repeated.
Result<Record> Record::open(const Document& doc, const json& value, std::string pointer,
                            std::string_view name, std::initializer_list<std::string_view> fields) {
  Record record;
  record.pointer_ = std::move(pointer);
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return std::unexpected(Error("invalid length " + std::to_string(value.size()) +
                                   ", expected struct " + std::string(name) + " with " +
                                   std::to_string(fields.size()) + " elements"));
    }
    std::size_t i = 0;
    for (auto field : fields) {
      record.fields_.push_back({field, &value[i], record.pointer_ + "/" + std::to_string(i)});
      ++i;
    }
    return record;
  }
  if (!value.is_object())
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
  for (auto field : fields) {
    if (doc.has_duplicate(record.pointer_, field)) {
      return std::unexpected(Error("duplicate field `" + std::string(field) + "`"));
    }
    auto it = value.find(std::string(field));
    // A null pointer means the key is absent; a JSON null gives a real pointer to a null value.
    // The helpers below rely on that difference.
    record.fields_.push_back({field, it == value.end() ? nullptr : &*it,
                              record.pointer_ + "/" + escape_pointer_token(field)});
  }
  return record;
}

const json* Record::get(std::string_view field) const {
  for (const auto& f : fields_) {
    if (f.name == field) return f.value;
  }
  return nullptr;
}

// Gives a pointer for an absent field as well; a name that open was not given yields the record's
// own pointer.
std::string Record::pointer_of(std::string_view field) const {
  for (const auto& f : fields_) {
    if (f.name == field) return f.pointer;
  }
  return pointer_;
}

Result<std::string> required_string(const Record& r, std::string_view field) {
  const json* v = r.get(field);
  if (v == nullptr) return std::unexpected(Error("missing field `" + std::string(field) + "`"));
  // A JSON null ends here as "invalid type: null, expected a string", not as a missing field.
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Record& r, std::string_view field) {
  const json* v = r.get(field);
  // Absent and null mean the same here: success with an empty optional.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace kelmora::api::json
