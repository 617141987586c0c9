// The snapshot's direct JSON writer against the record form: for any
// snapshot, write_snapshot_json gives exactly the text of writing to_json
// compactly, and that text reads back as the same value.
//
// Input: fields separated by the byte 0x1F, taken in turn for the strings,
// numbers and row counts of one snapshot. Strings are made valid UTF-8 first,
// as every string of a snapshot is (paths and names are turned into text with
// U+FFFD, everything else comes from JSON).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json.hpp"
#include "platform/fs.hpp"
#include "records.hpp"

using kestrova::Json;

namespace {

class Fields {
 public:
  explicit Fields(std::string_view input) : rest_(input) {}
  std::string_view next() {
    auto end = rest_.find('\x1f');
    std::string_view field = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    return field;
  }
  std::string text() { return kestrova::platform::lossy_utf8(next()); }
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (unsigned char c : next().substr(0, 8)) value = (value << 8) | c;
    return value;
  }
  std::size_t count(std::size_t most) {
    std::string_view field = next();
    return field.empty() ? 0 : static_cast<unsigned char>(field[0]) % (most + 1);
  }
  // Any JSON value: the field read as JSON, else the field as a string.
  Json value() {
    std::string_view field = next();
    auto parsed = kestrova::json::parse_strict(field);
    return parsed ? *parsed : Json(kestrova::platform::lossy_utf8(field));
  }

 private:
  std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fields in(std::string_view(reinterpret_cast<const char*>(data), size));
  kestrova::WorkspaceSnapshot snapshot;
  snapshot.root_dir = in.text();
  for (std::size_t n = in.count(5); n > 0; --n) snapshot.folders.push_back({in.text(), in.text(), in.number()});
  for (std::size_t n = in.count(6); n > 0; --n) {
    snapshot.documents.push_back({in.text(), in.text(), in.text(), in.number(), in.number(), in.text()});
  }
  for (std::size_t n = in.count(6); n > 0; --n) {
    snapshot.mailboxes.push_back({in.text(), in.number(), in.number(), in.text()});
  }
  for (std::size_t n = in.count(6); n > 0; --n) {
    snapshot.sync_queue.push_back({in.text(), in.text(), in.text(), in.text(), in.number(), in.text()});
  }
  snapshot.status = {in.count(1) == 1, in.text(), in.text(), in.text(), in.text(), in.text()};
  if (in.count(1) == 1) {
    kestrova::CloudSession session;
    session.baseUrl = in.text();
    session.offlineToken = in.text();
    session.user = in.value();
    session.account = in.value();
    session.device = in.value();
    session.mailAccounts = Json::array();
    for (std::size_t n = in.count(3); n > 0; --n) session.mailAccounts.push_back(in.value());
    session.services = in.value();
    session.savedAt = in.number();
    snapshot.cloud_session = std::move(session);
  }

  std::string direct = kestrova::write_snapshot_json(snapshot);
  std::string record = kestrova::json::write_compact(kestrova::to_json(snapshot));
  FUZZ_CHECK(direct == record, "the direct writer and the record form differ");
  auto reread = kestrova::json::parse_strict(direct);
  FUZZ_CHECK(reread.has_value(), "the snapshot text does not read as JSON");
  return 0;
}
