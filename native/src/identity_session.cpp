/*
 * Keeps two files in the workspace's Metadata folder: device.json, the device identity, which is
 * created on first use and only read after that, and cloud-session.json, the saved cloud session.
 * Each public function first calls open_workspace and returns its error text if that fails. The
 * identity is written once, through a temporary file that is placed exclusively, so two programs
 * creating it at the same moment settle on one file. The session is rewritten whole through
 * replace_file with its offline token sealed, and unsealed again when read; decode faults carry a
 * JSON pointer that json::locate turns into a line and column.
 */
#include "identity_session.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs.hpp"
#include "platform/secret_store.hpp"
#include "workspace_store.hpp"

namespace kestrova {

// ---------------------------------------------------------- device identity

namespace {

fs::path identity_path(const fs::path& root) { return root / "Metadata" / "device.json"; }
fs::path session_path(const fs::path& root) { return root / "Metadata" / "cloud-session.json"; }

// getrandom may fill fewer bytes than asked, so the loop keeps going until all 16 are set, and it
// retries when a signal interrupts the call.
std::expected<std::string, std::string> random_uuid() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Could not read the system's random source: " + platform::os_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  // These two masks make the third group of the text start with 4 and the fourth group with one of
  // 8, 9, a or b, which the identity tests check.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, giving 8-4-4-4-12 digits: 32 hex digits plus 4
    // hyphens, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// An unset variable and a value that is not valid UTF-8 both count as absent, so the caller falls
// through to its next choice; an empty value is kept as it is.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !platform::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Keys other than the three are ignored. Each of the three must be present and a string, and they
// are checked in the order listed, so the first fault is reported with its line and column in the
// file text.
std::expected<DeviceIdentity, std::string> parse_identity(const std::string& text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  const Json::json_pointer top;
  if (!value->is_object()) {
    return std::unexpected(json::locate(text, {json::invalid_type(*value, "struct DeviceIdentity"), top}));
  }
  DeviceIdentity identity;
  std::pair<const char*, std::string*> members[] = {
      {"deviceId", &identity.deviceId},
      {"deviceName", &identity.deviceName},
      {"devicePublicKey", &identity.devicePublicKey},
  };
  for (auto& [key, out] : members) {
    auto member = json::require_string(*value, key, top);
    if (!member) return std::unexpected(json::locate(text, member.error()));
    *out = std::move(*member);
  }
  return identity;
}

std::expected<DeviceIdentity, std::string> read_identity(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_identity(*text);
}

}  // namespace

std::expected<DeviceIdentity, std::string> get_device_identity() {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  fs::path path = identity_path(*root);
  // When the path's attributes can be read, the file is returned as it stands, or its error is
  // returned; it is never repaired or replaced. A folder at the path ends here with the read
  // error.
  if (platform::attributes_readable(path)) return read_identity(path);

  DeviceIdentity identity;
  auto id = random_uuid();
  if (!id) return std::unexpected(id.error());
  // "ksw-" plus the 36-character UUID gives the 40-character id.
  identity.deviceId = "ksw-" + *id;
  // COMPUTERNAME wins over HOSTNAME, even when it is empty. The fixed name is used only when both
  // are unset or not UTF-8.
  identity.deviceName = environment_text("COMPUTERNAME")
                            .or_else([] { return environment_text("HOSTNAME"); })
                            .value_or("Kestrova Offline Workspace");
  auto key = random_uuid();
  if (!key) return std::unexpected(key.error());
  // The 20-character prefix plus a second, separately drawn UUID gives a 56-character key.
  identity.devicePublicKey = "kestrova-device-key-" + *key;

  // The file is created complete and exclusively: a crash leaves no truncated
  // identity, and when two programs create one at the same moment, both end
  // with the one that landed first.
  auto temp = platform::TempFile::create_beside(path);
  if (!temp) return std::unexpected(temp.error());
  if (auto written = temp->write_all(json::write_pretty(to_json(identity))); !written) {
    return std::unexpected(written.error());
  }
  if (auto flushed = temp->flush(); !flushed) return std::unexpected(flushed.error());
  auto placed = temp->place_exclusively(path);
  if (!placed) return std::unexpected(placed.error());
  // Another program placed its file first, so that file is read back and this identity is dropped;
  // both callers then return the same identity.
  if (*placed == platform::TempFile::Placed::taken) return read_identity(path);
  return identity;
}

// ------------------------------------------------------------ cloud session

std::expected<CloudSession, json::DecodeError> decode_cloud_session(const Json& value) {
  const Json::json_pointer top;
  if (!value.is_object()) return std::unexpected(json::DecodeError{json::invalid_type(value, "struct CloudSession"), top});
  CloudSession session;
  auto base = json::require_string(value, "baseUrl", top);
  if (!base) return std::unexpected(base.error());
  session.baseUrl = std::move(*base);
  auto token = json::require_string(value, "offlineToken", top);
  if (!token) return std::unexpected(token.error());
  session.offlineToken = std::move(*token);

  // user, account, device and mailAccounts take any JSON value, including null; only their
  // presence is checked. A missing key is reported at the enclosing object's pointer.
  auto any = [&](const char* key, Json& out) -> std::optional<json::DecodeError> {
    auto found = value.find(key);
    if (found == value.end()) return json::DecodeError{"missing field `" + std::string(key) + "`", top, true};
    out = *found;
    return std::nullopt;
  };
  if (auto fault = any("user", session.user)) return std::unexpected(*fault);
  if (auto fault = any("account", session.account)) return std::unexpected(*fault);
  if (auto fault = any("device", session.device)) return std::unexpected(*fault);
  if (auto fault = any("mailAccounts", session.mailAccounts)) return std::unexpected(*fault);
  // mailAccounts must also be an array, but its elements are not checked.
  if (!session.mailAccounts.is_array()) {
    return std::unexpected(json::DecodeError{json::invalid_type(session.mailAccounts, "a sequence"), top / "mailAccounts"});
  }
  if (auto fault = any("services", session.services)) return std::unexpected(*fault);

  auto saved = value.find("savedAt");
  if (saved == value.end()) return std::unexpected(json::DecodeError{"missing field `savedAt`", top, true});
  // A negative integer is reported as a bad value rather than a bad type: -1 gives "invalid value:
  // integer `-1`, expected u64". A float such as 1.5 falls through to the next check and gives
  // "invalid type: floating point `1.5`, expected u64".
  if (saved->is_number_integer() && !saved->is_number_unsigned()) {
    return std::unexpected(json::DecodeError{"invalid value: " + json::describe(*saved) + ", expected u64", top / "savedAt"});
  }
  if (!saved->is_number_unsigned()) {
    return std::unexpected(json::DecodeError{json::invalid_type(*saved, "u64"), top / "savedAt"});
  }
  session.savedAt = saved->get<std::uint64_t>();
  return session;
}

std::expected<std::optional<CloudSession>, std::string> read_cloud_session(const fs::path& root) {
  fs::path path = session_path(root);
  // If the path's attributes cannot be read, the result is success with an empty optional, meaning
  // there is no stored session.
  if (!platform::attributes_readable(path)) return std::optional<CloudSession>();
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = json::parse_strict(*text);
  if (!value) return std::unexpected(value.error());
  auto session = decode_cloud_session(*value);
  if (!session) return std::unexpected(json::locate(*text, session.error()));
  // A value that is not in the protected form (or cannot be opened) is taken
  // as the token itself.
  if (auto plain = platform::unseal_secret(session->offlineToken)) session->offlineToken = std::move(*plain);
  return std::optional<CloudSession>(std::move(*session));
}

std::expected<std::optional<CloudSession>, std::string> load_cloud_session() {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  return read_cloud_session(*root);
}

std::expected<CloudSession, std::string> save_cloud_session(CloudSession session) {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  // savedAt is always set to the current time, whatever value the caller passed in.
  session.savedAt = platform::unix_now();
  auto sealed = platform::seal_secret(session.offlineToken);
  if (!sealed) return std::unexpected(sealed.error());
  // Only the copy written to disk holds the sealed token. The caller gets back the plain token
  // together with the new savedAt.
  CloudSession stored = session;
  stored.offlineToken = std::move(*sealed);
  if (auto written = platform::replace_file(session_path(*root), json::write_pretty(to_json(stored))); !written) {
    return std::unexpected(written.error());
  }
  return session;
}

std::expected<void, std::string> clear_cloud_session() {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  fs::path path = session_path(*root);
  // If there is no file, clearing succeeds, so clear can be called any number of times.
  if (!platform::attributes_readable(path)) return {};
  // A folder at the path makes unlink fail, and the OS error text is returned.
  if (::unlink(path.c_str()) != 0) return std::unexpected(platform::os_error_text(errno));
  platform::sync_folder(path.parent_path());
  return {};
}

}  // namespace kestrova
