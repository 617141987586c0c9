#pragma once
#include <filesystem>
#include <optional>

namespace kestrova::platform {

// The current user's Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs,
// else $HOME/Documents; nullopt when no home folder can be found.
std::optional<std::filesystem::path> documents_folder();

}  // namespace kestrova::platform
