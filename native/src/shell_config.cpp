/*
 * Serves the built-in page and sets up the shell around it. lookup_asset turns a request path into
 * a key and finds a Brotli-compressed entry in the asset table, falling back in the end to
 * index.html. It returns the decompressed bytes with a type chosen from the entry's extension.
 * opener_allows_url and the injected click script limit which links are handed out for opening.
 * make_application_context checks the icon size and that index.html exists, then assembles the
 * window, identity and permitted operations.
 */
#include "shell_config.hpp"

#include <algorithm>
#include <stdexcept>

#include <brotli/decode.h>

#include "build_config.hpp"

namespace kestrova::shell {

std::string private_origin_url(std::string_view path) {
  std::string url(private_scheme);
  url += "://";
  url += private_host;
  url += '/';
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  url += path;
  return url;
}

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2D" -> "-"; a "%" that does not start an escape stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the percent sign: "%2D" at i 0 passes since 2 < 3, while a
    // trailing "%2" is kept as literal text.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // '2' and 'D' give 2 * 16 + 13 = 45, which is '-'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string_view without_leading_slash(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// Linear scan in which table paths are compared without their leading slash; the first match wins.
const AssetEntry* find_entry(AssetTable table, std::string_view key) {
  for (const AssetEntry& entry : table) {
    if (without_leading_slash(entry.path) == key) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is drained 16 KiB at a time, and the loop repeats while the decoder reports the buffer
  // full.
  std::uint8_t buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The bytes written this round are the buffer size minus what remains in available_out.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // Truncated input or a decode error ends the loop without success, and bytes left after the
  // stream also count as failure.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  // The page build only emits the four kinds above; anything else is served
  // as opaque bytes rather than guessed.
  return "application/octet-stream";
}

std::optional<AssetResponse> lookup_asset(AssetTable table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // One trailing slash is dropped, so "docs/" and "docs" map to the same key.
  if (!path.empty() && path.back() == '/') path.pop_back();
  std::string key(without_leading_slash(path));
  if (key.empty()) key = "index.html";

  const AssetEntry* entry = find_entry(table, key);
  // Tries the exact key, then key + ".html", then key + "/index.html", then index.html itself, so
  // unknown paths get the entry document.
  if (entry == nullptr) entry = find_entry(table, key + ".html");
  if (entry == nullptr) entry = find_entry(table, key + "/index.html");
  if (entry == nullptr) entry = find_entry(table, "index.html");
  if (entry == nullptr) return std::nullopt;

  auto bytes = brotli_decompress(entry->brotli);
  if (!bytes) return std::nullopt;
  // The type comes from the matched entry, not the request: "/settings" served from
  // "settings.html" is text/html.
  return AssetResponse{std::move(*bytes), content_type_for(entry->path)};
}

bool is_shell_operation(std::string_view name) {
  // Requires a non-empty name between "plugin:" (7 characters, hence bar > 7) and "|", and at
  // least one character after the bar. "plugin:opener|open_url" passes, but "plugin:|x" does not.
  if (!name.starts_with("plugin:")) return false;
  const auto bar = name.find('|');
  return bar != std::string_view::npos && bar > 7 && bar + 1 < name.size();
}

bool PagePermissions::allows(std::string_view operation) const {
  // Exact string match only, with no prefix or case folding.
  return std::find(allowed.begin(), allowed.end(), operation) != allowed.end();
}

bool opener_allows_url(std::string_view url) {
  // RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const auto colon = url.find(':');
  // A missing colon or an empty scheme is rejected, so relative references never pass.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    // Lower-cases each letter before comparing, so "HTTPS" matches "https" if that is listed.
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::find(opener_schemes.begin(), opener_schemes.end(), scheme) != opener_schemes.end();
}

std::string_view link_opener_script() {
  // Intercepts only primary-button link clicks with target _blank, or with Ctrl or Shift held. It
  // skips clicks already handled or made with Meta or Alt. The href is resolved against the link's
  // base URI, and only the four listed protocols are sent to the opener operation.
  static constexpr std::string_view script =
      "(() => {\n"
      "  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];\n"
      "  window.addEventListener('click', (e) => {\n"
      "    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;\n"
      "    const a = e.composedPath().find((n) => String(n.nodeName).toUpperCase() === 'A');\n"
      "    const h = a && a.getAttribute('href');\n"
      "    if (h == null) return;\n"
      "    if (a.getAttribute('target') !== '_blank' && !e.ctrlKey && !e.shiftKey) return;\n"
      "    let u;\n"
      "    try { u = new URL(h, a.baseURI); } catch { return; }\n"
      "    if (!schemes.includes(u.protocol)) return;\n"
      "    e.preventDefault();\n"
      "    __kestrovaIpc.invoke('plugin:opener|open_url', { url: u.href }).catch(() => {});\n"
      "  });\n"
      "})();\n";
  return script;
}

ApplicationContext make_application_context(AssetTable assets, std::span<const std::uint8_t> window_icon) {
  // Any length other than window_icon_bytes throws before any context is built.
  if (window_icon.size() != window_icon_bytes) {
    throw std::runtime_error("the window icon is not a 32 x 32 RGBA image");
  }
  // The fallback chain in lookup_asset ends at index.html, so its presence is checked here up
  // front.
  if (find_entry(assets, "index.html") == nullptr) {
    throw std::runtime_error("the built-in assets have no index.html");
  }

  WindowConfig main;
  main.label = "main";
  main.title = build::product_name;
  main.page = "index.html";
  main.width = 1280;
  main.height = 820;
  main.min_width = 980;
  main.min_height = 680;

  ApplicationContext context;
  context.config.identity = {build::product_name, build::version, build::application_id};
  context.config.windows.push_back(std::move(main));
  context.package = {build::product_name, build::version, build::description};
  context.assets = assets;
  context.window_icon.assign(window_icon.begin(), window_icon.end());
  context.permissions.window = "main";
  // PagePermissions::allows checks requested operations against these five names.
  context.permissions.allowed = {std::string(ops::open_url), std::string(ops::reveal_item_in_dir),
                                 std::string(ops::app_name), std::string(ops::app_version),
                                 std::string(ops::app_identifier)};
  return context;
}

}  // namespace kestrova::shell
