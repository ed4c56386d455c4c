#pragma once
// The fuzz targets' assertion: a broken property aborts, which libFuzzer reports
// as a finding with the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
