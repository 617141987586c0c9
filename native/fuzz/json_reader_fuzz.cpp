// The strict JSON reader, alone and as it reads device.json,
// cloud-session.json and job files.
//
// Invariants:
// - parse_strict accepts exactly what nlohmann's own parser accepts, minus
//   objects with a key given twice, and reads the same value;
// - its failures end in " at line L column C";
// - what it reads survives writing and reading again;
// - the three file readers accept a file exactly when the text is a valid
//   record, and word their failures like the reader.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "fuzz_check.hpp"
#include "identity_session.hpp"
#include "json.hpp"
#include "scratch_workspace.hpp"
#include "workspace_store.hpp"

using kestrova::Json;
using kestrova::OrderedJson;
using kestrova::fuzz::ends_with_location;
using kestrova::fuzz::ScratchHome;

namespace {

// What nlohmann's lenient reader lets through and the strict one must not: a
// key given twice (nlohmann keeps the last), nesting deeper than 128 levels.
struct Shape {
  bool duplicate = false;
  std::size_t depth = 0;
};

Shape shape_of(std::string_view text) {
  struct Counter : nlohmann::json_sax<Json> {
    bool duplicate = false;
    std::size_t depth = 0;
    std::vector<std::set<std::string>> stack;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      stack.emplace_back();
      depth = std::max(depth, stack.size());
      return true;
    }
    bool key(string_t& name) override {
      if (!stack.back().insert(name).second) duplicate = true;
      return true;
    }
    bool end_object() override {
      stack.pop_back();
      return true;
    }
    bool start_array(std::size_t) override {
      stack.emplace_back();
      depth = std::max(depth, stack.size());
      return true;
    }
    bool end_array() override {
      stack.pop_back();
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } counter;
  Json::sax_parse(text.begin(), text.end(), &counter, Json::input_format_t::json, true, false);
  return {counter.duplicate, counter.depth};
}

constexpr std::size_t max_depth = 128;

bool is_identity(const Json& value) {
  if (!value.is_object()) return false;
  for (const char* key : {"deviceId", "deviceName", "devicePublicKey"}) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& scratch = ScratchHome::root();  // sets HOME first
  auto root = kestrova::open_workspace();
  FUZZ_CHECK(root && *root == scratch, "the scratch workspace could not be made");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader on its own, against nlohmann's lenient reader.
  auto strict = kestrova::json::parse_strict(text);
  Json lenient = Json::parse(text.begin(), text.end(), nullptr, false);
  if (strict) {
    // No JSON text holds a raw NUL byte: outside strings it is no token, inside it must be escaped.
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "a text with a NUL byte was read as JSON");
    FUZZ_CHECK(!lenient.is_discarded(), "strict reader accepted what nlohmann refuses");
    FUZZ_CHECK(shape_of(text).depth <= max_depth, "strict reader accepted a value nested too deep");
    FUZZ_CHECK(*strict == lenient, "strict reader read another value than nlohmann");
    std::string again = kestrova::json::write_compact(OrderedJson(*strict));
    auto reread = kestrova::json::parse_strict(again);
    FUZZ_CHECK(reread && *reread == *strict, "a value read did not survive writing and reading again");
    std::string pretty = kestrova::json::write_pretty(OrderedJson(*strict));
    FUZZ_CHECK(!pretty.ends_with("\n"), "indented text ends in a line end");
    auto reread_pretty = kestrova::json::parse_strict(pretty);
    FUZZ_CHECK(reread_pretty && *reread_pretty == *strict, "indented text did not read back");
  } else {
    FUZZ_CHECK(ends_with_location(strict.error()), "reader failure without line and column");
    if (!lenient.is_discarded() && text.find('\0') == std::string_view::npos) {
      Shape shape = shape_of(text);
      FUZZ_CHECK(shape.duplicate || shape.depth > max_depth,
                 "strict reader refused a value nlohmann reads, without a key given twice or deep nesting");
    }
  }

  const auto& root = ScratchHome::root();

  // device.json.
  ScratchHome::write(root / "Metadata" / "device.json", text);
  auto identity = kestrova::get_device_identity();
  bool valid_identity = strict && is_identity(*strict);
  FUZZ_CHECK(identity.has_value() == valid_identity, "identity reader disagrees with the record's rules");
  if (identity) {
    FUZZ_CHECK(identity->deviceId == (*strict)["deviceId"].get<std::string>(), "deviceId changed on reading");
    FUZZ_CHECK(identity->deviceName == (*strict)["deviceName"].get<std::string>(), "deviceName changed on reading");
  } else {
    FUZZ_CHECK(ends_with_location(identity.error()), "identity failure without line and column");
  }

  // cloud-session.json.
  ScratchHome::write(root / "Metadata" / "cloud-session.json", text);
  auto session = kestrova::read_cloud_session(root);
  bool valid_session = strict && kestrova::decode_cloud_session(*strict).has_value();
  FUZZ_CHECK(session.has_value() == valid_session, "session reader disagrees with the record's rules");
  if (session) {
    FUZZ_CHECK(session->has_value(), "a session file present read as no session");
    OrderedJson out = kestrova::to_json(**session);
    FUZZ_CHECK(kestrova::json::parse_strict(kestrova::json::write_pretty(out)).has_value(),
               "a session read does not write as JSON");
  } else {
    FUZZ_CHECK(ends_with_location(session.error()), "session failure without line and column");
  }

  // A job file: listed exactly when it reads as one JSON value.
  ScratchHome::write(root / "SyncQueue" / "job.json", text);
  auto jobs = kestrova::load_sync_queue(root);
  // The job reader keeps no value, so deep nesting is no danger to it and it
  // need not refuse it.
  if (strict || shape_of(text).depth <= max_depth) {
    FUZZ_CHECK(jobs.size() == (strict ? 1u : 0u), "job reader disagrees with the JSON reader");
  }
  return 0;
}
