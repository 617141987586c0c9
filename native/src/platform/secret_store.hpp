#pragma once
// Protection of secrets at rest with the desktop's per-user secret service.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Longest time one call of seal_secret or unseal_secret waits for the secret
// service, all its requests together.
inline constexpr std::chrono::seconds secret_service_time_bound{5};

// Seals plain under the user's key and returns the protected form as text.
// Fails with a sentence naming the cause when the secret service is
// unreachable, locked or does not answer in time. Never blocks unboundedly.
std::expected<std::string, std::string> seal_secret(std::string_view plain);

// Opens a value made by seal_secret. nullopt when the value is not in the
// protected form or cannot be opened (the caller then takes it as it is).
std::optional<std::string> unseal_secret(std::string_view stored);

// For tests running in a private keyring only.
namespace secret_store_testing {
// How many copies of this application's key the secret service holds, locked
// ones included.
std::expected<std::size_t, std::string> count_keys();
// Deletes every unlocked copy of this application's key.
std::expected<void, std::string> delete_keys();
}  // namespace secret_store_testing

}  // namespace kestrova::platform
