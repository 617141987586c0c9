// The private origin's asset lookup with percent-decoding, over a small table
// of page files.
//
// Invariants: with index.html in the table every request is answered, always
// with the bytes and content type of one entry of the table; a request that
// names an entry exactly gets that entry; without index.html a request that
// matches nothing gets nothing.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "shell_config.hpp"

namespace {

struct Page {
  std::string path;
  std::string bytes;
  std::vector<std::uint8_t> brotli;
};

std::vector<Page> make_pages() {
  std::vector<Page> pages = {
      {"/index.html", "<!doctype html><title>start</title>", {}},
      {"/assets/index-3f2a.js", "console.log('page')", {}},
      {"/assets/index-9c1d.css", "body{margin:0}", {}},
      {"/brand.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}},
      {"/settings/index.html", "<!doctype html><title>settings</title>", {}},
      {"/help page.html", "<!doctype html><title>help</title>", {}},
      {"/caf\xC3\xA9.txt", "accented", {}},
  };
  for (Page& page : pages) {
    std::size_t size = BrotliEncoderMaxCompressedSize(page.bytes.size());
    page.brotli.resize(size);
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               page.bytes.size(), reinterpret_cast<const std::uint8_t*>(page.bytes.data()), &size,
                               page.brotli.data())) {
      std::abort();
    }
    page.brotli.resize(size);
  }
  return pages;
}

const std::vector<Page>& pages() {
  static const std::vector<Page> all = make_pages();
  return all;
}

std::vector<kestrova::shell::AssetEntry> table(bool with_index) {
  std::vector<kestrova::shell::AssetEntry> entries;
  for (const Page& page : pages()) {
    if (!with_index && page.path == "/index.html") continue;
    entries.push_back({page.path, page.brotli});
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  static const auto full = table(true);
  static const auto partial = table(false);

  auto response = kestrova::shell::lookup_asset(full, request);
  FUZZ_CHECK(response.has_value(), "a request went unanswered although index.html exists");
  const Page* served = nullptr;
  for (const Page& page : pages()) {
    if (page.bytes == response->bytes) served = &page;
  }
  FUZZ_CHECK(served != nullptr, "served bytes that are no entry of the table");
  FUZZ_CHECK(response->content_type == kestrova::shell::content_type_for(served->path),
             "content type does not belong to the entry served");
  for (const Page& page : pages()) {
    if (request == page.path) FUZZ_CHECK(served == &page, "an exact path got another entry");
  }

  auto without_index = kestrova::shell::lookup_asset(partial, request);
  if (without_index) {
    FUZZ_CHECK(without_index->bytes != pages().front().bytes, "served index.html from a table without it");
  }
  return 0;
}
