#include "json.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace kestrova::json {

namespace {

// Counts the characters the parser has consumed, so that faults found by our
// own checks (a key given twice, a record that does not decode) can be placed
// at a line and column like the parser's own errors.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

std::string line_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Builds the value like nlohmann's own DOM parser, and refuses a key that its
// object already holds (nlohmann would silently keep the last one).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  StrictBuilder(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

  Json root;
  std::string error;

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(std::move(value)); }

  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    Json* object = add_container(Json::object());
    stack_.push_back(object);
    return true;
  }
  bool key(string_t& name) override {
    Json& object = *stack_.back();
    auto [slot, inserted] = object.get_ref<Json::object_t&>().emplace(name, nullptr);
    if (!inserted) {
      error = "duplicate field `" + name + "`" + line_column(text_, *consumed_);
      return false;
    }
    pending_ = &slot->second;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    Json* array = add_container(Json::array());
    stack_.push_back(array);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& fault) override {
    // nlohmann words it "[json.exception.parse_error.101] parse error at line 1, column 2: <what>".
    std::string what = fault.what();
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    // It also quotes what it read last ("; last read: '...'"), which can be
    // part of a secret stored in the file; the line and column say where.
    const std::string quoted = "; last read: '" + last_token + "'";
    if (auto at = what.find(quoted); at != std::string::npos) what.erase(at, quoted.size());
    error = what + line_column(text_, *consumed_ > 0 ? *consumed_ - 1 : 0);
    return false;
  }

 private:
  template <typename T>
  bool add(T&& value) {
    place(Json(std::forward<T>(value)));
    return true;
  }
  Json* add_container(Json&& value) { return place(std::move(value)); }
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }

  // Values nested deeper than this are refused: copying, comparing, writing
  // and destroying a value recurse once per level, and a file or argument
  // nested a million levels deep would overflow the stack.
  static constexpr std::size_t max_depth = 128;
  bool too_deep() {
    if (stack_.size() < max_depth) return false;
    error = "recursion limit exceeded" + line_column(text_, *consumed_);
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
};

// Finds where the value at one pointer ends in the text.
class Locator : public nlohmann::json_sax<Json> {
 public:
  Locator(std::string target, const std::size_t* consumed) : target_(std::move(target)), consumed_(consumed) {}
  std::size_t found = std::string::npos;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  // The parser reads one character past a number before it reports it.
  bool number_integer(number_integer_t) override { return scalar(1); }
  bool number_unsigned(number_unsigned_t) override { return scalar(1); }
  bool number_float(number_float_t, const string_t&) override { return scalar(1); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    frames_.back().key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool array;
    std::size_t index = 0;
    std::string key;
  };
  std::string current_pointer() const {
    Json::json_pointer pointer;
    for (const auto& frame : frames_) {
      pointer /= frame.array ? std::to_string(frame.index) : frame.key;
    }
    return pointer.to_string();
  }
  void step() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  bool scalar(std::size_t read_ahead = 0) {
    if (current_pointer() == target_) {
      found = *consumed_ - std::min(read_ahead, *consumed_);
      return false;
    }
    step();
    return true;
  }
  bool open(bool array) {
    frames_.push_back(Frame{array});
    return true;
  }
  bool close() {
    frames_.pop_back();
    if (current_pointer() == target_) {
      found = *consumed_;
      return false;
    }
    step();
    return true;
  }

  std::string target_;
  const std::size_t* consumed_;
  std::vector<Frame> frames_;
};

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann's reader takes a NUL byte for the end of the input and ignores
  // whatever follows it. No JSON text holds one (outside a string it is no
  // token, inside one it must be escaped), so it is refused where it stands.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("unexpected NUL byte" + line_column(text, nul + 1));
  }
  std::size_t consumed = 0;
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  StrictBuilder builder(text, &consumed);
  bool ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true, false);
  if (!ok) {
    if (builder.error.empty()) builder.error = "invalid JSON" + line_column(text, consumed);
    return std::unexpected(builder.error);
  }
  return std::move(builder.root);
}

std::string locate(std::string_view text, const DecodeError& error) {
  std::size_t consumed = 0;
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  Locator locator(error.where.to_string(), &consumed);
  Json::sax_parse(first, last, &locator, Json::input_format_t::json, false, false);
  std::size_t offset = locator.found == std::string::npos ? text.size() : locator.found;
  return error.message + line_column(text, offset);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::expected<std::string, DecodeError> require_string(const Json& object, const char* key,
                                                      const Json::json_pointer& at) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(DecodeError{"missing field `" + std::string(key) + "`", at, true});
  if (!found->is_string()) return std::unexpected(DecodeError{invalid_type(*found, "a string"), at / key});
  return found->get<std::string>();
}

std::string write_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string write_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kestrova::json
