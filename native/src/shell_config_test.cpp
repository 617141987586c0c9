/*
 * Tests the shell's built-in page serving, link-opener scheme filter, page script, application
 * context and private-origin addresses against a miniature page build. A Fixture Brotli-compresses
 * each file and keeps an AssetEntry table that views its own storage, so each test builds one and
 * passes its table() to lookup_asset or make_application_context. Case tables pair an input with
 * its expected answer and label each row with SCOPED_TRACE or a streamed message, so a failure
 * names the row that broke.
 */
#include "shell_config.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::shell {
namespace {

// Compresses text the way the generated asset table stores files. The buffer is sized to the
// encoder's worst case plus slack; BrotliEncoderCompress reads size as the capacity and writes
// back the used length, which then trims the vector. A failed compression is recorded as a failing
// expectation, not thrown.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A page build in miniature, including names that exercise every fallback.
using Files = std::vector<std::pair<std::string, std::string>>;

// Owns the compressed bytes and an AssetEntry table whose path views and byte spans point into
// files. The two loops run one after the other, so no entry is taken while files can still
// reallocate and move the strings and vectors it would view.
struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<AssetEntry> entries;

  explicit Fixture(Files contents) {
    for (auto& [path, text] : contents) files.emplace_back(path, compress(text));
    for (auto& [path, bytes] : files) entries.push_back({path, bytes});
  }
  Fixture(const Fixture&) = delete;  // entries point into files
  AssetTable table() const { return entries; }
};

// About five thousand generated lines, used both as a served script and as the real stream that
// the truncation test cuts in half.
const std::string big_script = [] {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "export const v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
  return s;
}();

// Copying is deleted and no move constructor is declared, so this compiles only because the
// returned prvalue is built directly in the caller's object, as in const Fixture fixture = page().
Fixture page() {
  return Fixture(Files{{"/index.html", "<!doctype html>\n<html lang=\"en\"></html>\n"},
                  {"/assets/index-NBZdWUaO.js", big_script},
                  {"/assets/index-C1fu8k4D.css", "body{margin:0}\n"},
                  {"/kestrova-mark.svg", "<svg/>"},
                  {"/help.html", "help page"},
                  {"/help/index.html", "help folder"},
                  {"/guide/index.html", "guide folder"},
                  {"/a b.css", "spaced"}});
}

// Traces of the fallback order: "/help" matches help.html before help/index.html is tried;
// "/guide" has no file and no guide.html, so guide/index.html answers; "/settings/mail" and "/%zz"
// match nothing and fall to index.html.
TEST(LookupAsset, ResolvesPathsByTheFallbackRules) {
  const Fixture fixture = page();
  struct Case {
    const char* request;
    std::string body;
    const char* content_type;
  };
  const Case cases[] = {
      {"/", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},
      {"", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},
      {"/index.html", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},
      {"/assets/index-NBZdWUaO.js", big_script, "text/javascript"},
      {"/assets/index-C1fu8k4D.css", "body{margin:0}\n", "text/css"},
      {"/kestrova-mark.svg", "<svg/>", "image/svg+xml"},
      {"/kestrova%2Dmark.svg", "<svg/>", "image/svg+xml"},  // percent-escapes are decoded
      {"/a%20b.css", "spaced", "text/css"},
      {"/help", "help page", "text/html"},         // path + ".html" comes before path + "/index.html"
      {"/help/", "help page", "text/html"},        // the trailing "/" is dropped first
      {"/guide", "guide folder", "text/html"},     // path + "/index.html"
      {"/guide/", "guide folder", "text/html"},
      {"/settings/mail", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},  // unknown: the page
      {"/assets/missing.js", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},
      {"/%zz", "<!doctype html>\n<html lang=\"en\"></html>\n", "text/html"},  // a bad escape stays literal
  };
  // ASSERT_TRUE inside the loop ends the test at the first row with no response, since the next
  // two lines would dereference it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = lookup_asset(fixture.table(), c.request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->bytes, c.body);
    EXPECT_EQ(response->content_type, c.content_type);
  }
}

// Without /index.html the last fallback has nothing to give, so the root and unknown paths answer
// nullopt, while an exact file still resolves.
TEST(LookupAsset, AnswersNothingWithoutAPageOrForDamagedData) {
  const Fixture no_page(Files{{"/assets/app.js", "x"}});
  EXPECT_FALSE(lookup_asset(no_page.table(), "/").has_value());
  EXPECT_FALSE(lookup_asset(no_page.table(), "/other").has_value());
  EXPECT_TRUE(lookup_asset(no_page.table(), "/assets/app.js").has_value());

  // Bytes that are not a Brotli stream under the index name make even the root request fail
  // instead of being served or skipped.
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  const AssetEntry damaged[] = {{"/index.html", junk}};
  EXPECT_FALSE(lookup_asset(damaged, "/").has_value());

  // A stream cut short is not a page either.
  auto whole = compress(big_script);
  // The first half of a real stream ends before the stream is complete, which brotli_decompress
  // counts as failure.
  const AssetEntry truncated[] = {{"/index.html", std::span(whole).first(whole.size() / 2)}};
  EXPECT_FALSE(lookup_asset(truncated, "/").has_value());
}

// Only the four opener schemes pass, compared without regard to case; a leading space, a prefix
// glued to the scheme, a bare host, an empty string and the private origin's own scheme are all
// refused.
TEST(LinkOpener, AcceptsOnlyWebMailAndTelephoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b#c", true}, {"http://example.com", true}, {"mailto:a@example.com", true},
      {"tel:+15551234", true},             {"HTTPS://EXAMPLE.COM", true}, {"file:///etc/passwd", false},
      {"ftp://example.com", false},        {"javascript:alert(1)", false}, {"data:text/html,x", false},
      {"/etc/passwd", false},              {"example.com", false},        {"", false},
      {"xhttps://example.com", false},     {" https://example.com", false}, {"kestrova://app/", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(opener_allows_url(url), allowed) << url;
}

// Only checks the text: it is non-empty, ends in a newline, names each allowed scheme quoted with
// its colon, and names the open-URL operation; the script is not run.
TEST(LinkOpener, ScriptIsInstalledText) {
  const std::string_view script = link_opener_script();
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script.back(), '\n');
  for (const char* scheme : {"'http:'", "'https:'", "'mailto:'", "'tel:'"}) {
    EXPECT_NE(script.find(scheme), std::string_view::npos) << scheme;
  }
  EXPECT_NE(script.find(ops::open_url), std::string_view::npos);
}

// The package and window values are fixed at build time, so these literals change with them. Each
// ops name is a shell operation and allowed; other well-formed plugin names are shell operations
// but denied.
TEST(ApplicationContext, CarriesTheWindowTablePackageAndPermissions) {
  const Fixture fixture = page();
  const std::vector<std::uint8_t> icon(window_icon_bytes, 0x7f);
  const ApplicationContext context = make_application_context(fixture.table(), icon);

  EXPECT_EQ(context.package.name, "Kestrova Offline Workspace");
  EXPECT_EQ(context.package.version, "0.1.0");
  EXPECT_EQ(context.package.description, "Kestrova Offline Workspace desktop shell");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowConfig& main = context.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Kestrova Offline Workspace");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280, 820));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(980, 680));
  EXPECT_FALSE(main.position.has_value());
  EXPECT_FALSE(main.center || main.devtools || main.fullscreen || main.maximized);
  EXPECT_FALSE(context.config.security.content_security_policy.has_value());
  EXPECT_EQ(context.window_icon.size(), 4096u);

  for (auto op : {ops::open_url, ops::reveal_item_in_dir, ops::app_name, ops::app_version, ops::app_identifier}) {
    EXPECT_TRUE(is_shell_operation(op)) << op;
    EXPECT_TRUE(context.permissions.allows(op)) << op;
  }
  for (const char* op : {"plugin:window|close", "plugin:window|set_size", "plugin:opener|open_path",
                         "plugin:shell|execute", "plugin:fs|read_file"}) {
    EXPECT_TRUE(is_shell_operation(op)) << op;
    EXPECT_FALSE(context.permissions.allows(op)) << op;
  }
  // Not shell operations: a plain command, a missing "|", an empty facility or operation, and a
  // prefix in another case.
  for (const char* name : {"get_workspace_snapshot", "plugin:", "plugin:x", "plugin:|x", "Plugin:app|name"}) {
    EXPECT_FALSE(is_shell_operation(name)) << name;
  }

  // Assembly throws std::runtime_error when the icon is not window_icon_bytes long (100 against
  // 4,096 here) or when the table has no /index.html.
  EXPECT_THROW(make_application_context(fixture.table(), std::vector<std::uint8_t>(100)), std::runtime_error);
  const Fixture no_page(Files{{"/assets/app.js", "x"}});
  EXPECT_THROW(make_application_context(no_page.table(), icon), std::runtime_error);
}

TEST(PrivateOrigin, Addresses) {
  EXPECT_EQ(private_origin_url(), "kestrova://app/");
  EXPECT_EQ(private_origin_url("index.html"), "kestrova://app/index.html");
  EXPECT_EQ(private_origin_url("/assets/x.js"), "kestrova://app/assets/x.js");
}

}  // namespace
}  // namespace kestrova::shell
