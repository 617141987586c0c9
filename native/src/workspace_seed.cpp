// First run: the welcome document, the welcome draft and the read-me.
#include <build_config.hpp>

#include "platform/fs.hpp"
#include "workspace_store.hpp"
#include "writers.hpp"

namespace kestrova {

namespace {

constexpr std::string_view readme_text =
    "Kestrova Offline Workspace stores local files, mail, and sync metadata here.\n";

// Writes a seed at path only if nothing stands there. The content is written
// to a temporary file beside it and moved into place exclusively, so a seed
// that another process writes at the same moment is kept, and an interrupted
// write never leaves a partial seed under its name.
template <typename Fill>
std::expected<void, std::string> write_seed(const fs::path& path, Fill&& fill) {
  if (platform::attributes_readable(path)) return {};
  auto temp = platform::TempFile::create_beside(path);
  if (!temp) return std::unexpected(temp.error());
  if (auto filled = fill(*temp); !filled) return std::unexpected(filled.error());
  if (auto flushed = temp->flush(); !flushed) return std::unexpected(flushed.error());
  // "taken" means someone else seeded it just now; the temporary file goes.
  auto placed = temp->place_exclusively(path);
  if (!placed) return std::unexpected(placed.error());
  return {};
}

}  // namespace

std::expected<void, std::string> seed_workspace(const fs::path& root) {
  if (auto r = write_seed(root / "Documents" / "Welcome to Kestrova Offline.odt",
                          [](platform::TempFile& temp) {
                            return write_odf_package(temp.path(), "document", "Welcome to Kestrova Offline");
                          });
      !r) {
    return r;
  }
  std::string draft = message_file_text(build::contact_email, "Draft from Kestrova Offline", "draft",
                                        "This draft is stored locally and will remain available while offline.");
  if (auto r = write_seed(root / "Mail" / "Drafts" / "Welcome draft.eml",
                          [&](platform::TempFile& temp) { return temp.write_all(draft); });
      !r) {
    return r;
  }
  return write_seed(root / "Metadata" / "README.txt",
                    [](platform::TempFile& temp) { return temp.write_all(readme_text); });
}

std::expected<WorkspaceSnapshot, std::string> initialize_workspace() {
  auto root = open_workspace();
  if (!root) return std::unexpected(root.error());
  if (auto seeded = seed_workspace(*root); !seeded) return std::unexpected(seeded.error());
  return build_workspace_snapshot(*root);
}

}  // namespace kestrova
