#pragma once
// Test support: deflate streams built bit by bit, for the cases an encoder never
// writes (codes that leave code space unused, symbols that stand for nothing).
//
//   std::string s = imaging::testing::Dynamic{imaging::testing::literals(), {2, 2}, "abc"}.stream();
//   // a final dynamic block of three literals whose distance code uses half its code space
//
// Include only from tests.
#include <string>
#include <utility>
#include <vector>

namespace imaging::testing {

// A final dynamic block: its header declares the literal/length code lengths `lit`
// and the distance code lengths `dist` (or, when `header` is given, the
// code-length symbols there with their extra bits), then the block holds the
// literals of `text` and its end. The code-length code gives symbols 0-12 four
// bits and 13-18 five (complete), unless `length_code` gives its lengths by symbol.
struct Dynamic {
  std::vector<int> lit, dist;
  std::string text;
  std::vector<std::pair<int, int>> header{};  // (code-length symbol, extra bits)
  std::vector<int> length_code{};

  std::string stream() const;
};

// Complete literal/length code lengths over `symbols` symbols: 0-255 nine bits,
// 256 (the end) and 257 two, the rest none.
std::vector<int> literals(std::size_t symbols = 258);

// A final fixed block of the literal/length symbols given, each length symbol
// followed by its distance symbol; no extra bits are written (length symbols
// 257-264 and distance symbols 0-3 have none).
std::string fixed_block(const std::vector<int>& symbols);

}  // namespace imaging::testing
