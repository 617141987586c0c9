#pragma once
// Everything the desktop shell needs before it opens the window, fixed at
// build time: product identity, the window table, the built-in page files,
// the window icon, what the page may ask of the shell, and the link opener's
// page script. Portable: no GTK here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

// The private origin that serves the built-in page. The scheme is registered
// with the web view and never reaches the network.
inline constexpr std::string_view private_scheme = "kestrova";
inline constexpr std::string_view private_host = "app";
// "kestrova://app/": the page's origin and the start page's address.
std::string private_origin_url(std::string_view path = "");

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
};

struct ProductIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application identifier
};

enum class Theme { follow_system, light, dark };

// One row of the window table.
struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // path in the built-in assets
  int width = 0, height = 0;          // inner size at start, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  std::optional<std::pair<int, int>> max_size;
  std::optional<std::pair<int, int>> position;  // none: the system places it
  bool center = false;
  bool create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool shadow = true;
  Theme theme = Theme::follow_system;
  bool drag_drop_enabled = true;  // drops are taken by the shell, not the page
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool devtools = false;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: no policy is added
};

struct Configuration {
  ProductIdentity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
};

// One file of the built-in page: its path ("/index.html") and its bytes
// compressed with Brotli.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};
using AssetTable = std::span<const AssetEntry>;

struct AssetResponse {
  std::string bytes;  // uncompressed
  std::string content_type;
};

// The built-in page files, generated at build time from the page build.
// Defined by the generated source that only the window programs link.
AssetTable builtin_assets();
// The 32 x 32 RGBA window icon (4,096 bytes), generated with the assets.
std::span<const std::uint8_t> builtin_window_icon();

inline constexpr int window_icon_size = 32;
inline constexpr std::size_t window_icon_bytes = window_icon_size * window_icon_size * 4;

// Serves a request path of the private origin: a trailing "/" is dropped,
// percent-escapes are decoded, the root means "index.html"; then the path,
// the path + ".html", the path + "/index.html" and finally "index.html" are
// tried. nullopt when nothing matches (or an entry does not decode).
std::optional<AssetResponse> lookup_asset(AssetTable table, std::string_view request_path);

// "text/html", "text/javascript", "text/css", "image/svg+xml" by extension.
std::string content_type_for(std::string_view path);

// Decompresses Brotli data; nullopt when it is not a complete Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

// Operations of the shell that the page may call besides the program's
// commands, as they are named on the bridge.
namespace ops {
inline constexpr std::string_view open_url = "plugin:opener|open_url";
inline constexpr std::string_view reveal_item_in_dir = "plugin:opener|reveal_item_in_dir";
inline constexpr std::string_view app_name = "plugin:app|name";
inline constexpr std::string_view app_version = "plugin:app|version";
inline constexpr std::string_view app_identifier = "plugin:app|identifier";
}  // namespace ops

// Names of the form "plugin:<facility>|<operation>" are shell operations.
bool is_shell_operation(std::string_view name);

// The page's resolved permissions: the shell operations the window may call.
struct PagePermissions {
  std::string window;
  std::vector<std::string> allowed;
  bool allows(std::string_view operation) const;
};

// Schemes that the link opener hands to the system's default handler.
inline constexpr std::array<std::string_view, 4> opener_schemes = {"http", "https", "mailto", "tel"};
// True when the URL's scheme (compared without regard to case) is one of them.
bool opener_allows_url(std::string_view url);

// The link opener's page script: turns qualifying link clicks into calls of
// the open-URL operation.
std::string_view link_opener_script();

struct ApplicationContext {
  Configuration config;
  PackageInfo package;
  AssetTable assets;
  std::vector<std::uint8_t> window_icon;  // 32 x 32 RGBA
  PagePermissions permissions;
};

// Assembles the context from the built-in values and the given page files.
ApplicationContext make_application_context(AssetTable assets, std::span<const std::uint8_t> window_icon);

}  // namespace kestrova::shell
