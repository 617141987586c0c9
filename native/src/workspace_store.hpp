#pragma once
// The workspace folder tree in the user's Documents folder: location, seed
// content, snapshot and sync-job files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace kestrova {

namespace fs = std::filesystem;

inline constexpr const char* workspace_folder_name = "Kestrova Offline Workspace";

// The twelve folders of the tree, in creation order.
extern const std::vector<std::string_view> workspace_folders;

std::expected<fs::path, std::string> workspace_root();
std::expected<void, std::string> ensure_workspace_tree(const fs::path& root);
// workspace_root, then ensure_workspace_tree: the first steps of every command.
std::expected<fs::path, std::string> open_workspace();

// Snapshot.
std::expected<WorkspaceSnapshot, std::string> build_workspace_snapshot(const fs::path& root);
std::expected<WorkspaceSnapshot, std::string> get_workspace_snapshot();
std::expected<DocumentSummary, std::string> document_summary(const fs::path& path);
std::uint64_t count_entries(const fs::path& folder);

// Sync queue.
std::expected<void, std::string> queue_sync_job(const fs::path& root, std::string_view kind,
                                                std::string_view title, std::string_view detail);
std::vector<SyncJob> load_sync_queue(const fs::path& root);

// First run (workspace_seed.cpp).
std::expected<void, std::string> seed_workspace(const fs::path& root);
std::expected<WorkspaceSnapshot, std::string> initialize_workspace();

}  // namespace kestrova
