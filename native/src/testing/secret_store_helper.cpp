// Runs one secret-store call in a process of its own, for the tests that need
// several processes or another environment.
//   kestrova_secret_store_helper seal TEXT    prints the sealed form; on failure the error on stderr, exit 1
//   kestrova_secret_store_helper unseal TEXT  prints the plain text; exit 3 when it cannot be opened
//   kestrova_secret_store_helper count        prints how many copies of the key the keyring holds
// It first reads standard input to its end, so that a test can release several
// helpers at the same moment by closing one pipe.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"

int main(int argc, char** argv) {
  constexpr const char* usage = "usage: kestrova_secret_store_helper seal TEXT | unseal TEXT | count\n";
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc != (mode == "count" ? 2 : 3)) {
    std::fputs(usage, stderr);
    return 2;
  }
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  if (mode == "count") {
    auto count = kestrova::platform::secret_store_testing::count_keys();
    if (!count) {
      std::fprintf(stderr, "%s\n", count.error().c_str());
      return 1;
    }
    std::printf("%zu\n", *count);
    return 0;
  }
  if (mode == "seal") {
    auto sealed = kestrova::platform::seal_secret(argv[2]);
    if (!sealed) {
      std::fprintf(stderr, "%s\n", sealed.error().c_str());
      return 1;
    }
    std::printf("%s\n", sealed->c_str());
    return 0;
  }
  if (mode == "unseal") {
    auto plain = kestrova::platform::unseal_secret(argv[2]);
    if (!plain) return 3;
    std::printf("%s\n", plain->c_str());
    return 0;
  }
  std::fputs(usage, stderr);
  return 2;
}
