#pragma once
// Protection of secrets at rest with the desktop's per-user secret service.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Seals plain under the user's key and returns the protected form as text.
// Fails with a sentence naming the cause when the secret service is
// unreachable, locked or does not answer in time. Never blocks unboundedly.
std::expected<std::string, std::string> seal_secret(std::string_view plain);

// Opens a value made by seal_secret. nullopt when the value is not in the
// protected form or cannot be opened (the caller then takes it as it is).
std::optional<std::string> unseal_secret(std::string_view stored);

}  // namespace kestrova::platform
