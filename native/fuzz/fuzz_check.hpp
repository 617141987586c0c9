#pragma once
// Invariant checks for the fuzz targets: a broken invariant aborts, so that
// libFuzzer (or the corpus replay) reports the input that broke it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                              \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, what);          \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace kestrova::fuzz {

// True when text ends in " at line L column C" with decimal L and C.
inline bool ends_with_location(std::string_view text) {
  auto at = text.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view rest = text.substr(at + 9);
  auto digits = [](std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    s.remove_prefix(n);
    return n > 0;
  };
  if (!digits(rest) || !rest.starts_with(" column ")) return false;
  rest.remove_prefix(8);
  return digits(rest) && rest.empty();
}

// True when text reads "<message> (os error <code>)".
inline bool is_os_error(std::string_view text) {
  auto at = text.rfind(" (os error ");
  return at != std::string_view::npos && text.ends_with(")") && at > 0;
}

}  // namespace kestrova::fuzz
