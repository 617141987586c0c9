#pragma once
// The device identity and the stored cloud session.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "json.hpp"
#include "records.hpp"

namespace kestrova {

namespace fs = std::filesystem;

std::expected<DeviceIdentity, std::string> get_device_identity();

// Decodes a session value by the record's rules (all eight keys required,
// others dropped). Errors carry the JSON pointer of the fault.
std::expected<CloudSession, json::DecodeError> decode_cloud_session(const Json& value);

std::expected<std::optional<CloudSession>, std::string> read_cloud_session(const fs::path& root);
std::expected<std::optional<CloudSession>, std::string> load_cloud_session();
std::expected<CloudSession, std::string> save_cloud_session(CloudSession session);
std::expected<void, std::string> clear_cloud_session();

}  // namespace kestrova
