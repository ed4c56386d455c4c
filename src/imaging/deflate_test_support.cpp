/*
 * Writes single final deflate blocks as raw bytes, with no wrapper around them. Both kinds of
 * block go the same way: code lengths become canonical codes, then the header fields and symbols
 * pass through one bit packer, which hands back the finished string. The lengths are used as
 * given, with no check that they form a complete code.
 */
#include "imaging/deflate_test_support.hpp"

#include <cstdint>

namespace imaging::testing {

namespace {

// Bits as a deflate stream packs them: values least significant bit first,
// Huffman codes most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put(value >> i & 1);
    return *this;
  }
  BitWriter& code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put(code >> i & 1);
    return *this;
  }
  // Zero bits fill the rest of a last partial byte; a stream ending on a byte boundary gets no
  // extra one.
  std::string done() {
    if (count_ > 0) out_ += static_cast<char>(byte_);
    byte_ = 0, count_ = 0;
    return out_;
  }

 private:
  void put(std::uint32_t bit) {
    byte_ |= bit << count_;
    if (++count_ == 8) out_ += static_cast<char>(byte_), byte_ = 0, count_ = 0;
  }
  std::string out_;
  std::uint32_t byte_ = 0;
  int count_ = 0;
};

// The canonical codes deflate gives symbols of these code lengths.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
  std::vector<std::uint32_t> count(16), next(16), codes(lengths.size());
  for (int l : lengths) ++count[static_cast<std::size_t>(l)];
  // Unused symbols must take no code space. Lengths {2, 1, 3, 3} then get first codes 0, 10 and
  // 110 (binary) for one, two and three bits, so the symbols get 10, 0, 110 and 111.
  count[0] = 0;
  for (std::size_t len = 1; len < 16; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
  return codes;
}

// The order a dynamic header lists the code-length code's lengths in.
constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

std::string Dynamic::stream() const {
  std::vector<int> cl = length_code;
  if (cl.empty())
    for (int s = 0; s < 19; ++s) cl.push_back(s < 13 ? 4 : 5);
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(static_cast<std::uint32_t>(lit.size() - 257), 5);
  w.bits(static_cast<std::uint32_t>(dist.size() - 1), 5).bits(19 - 4, 4);
  for (int s : kOrder) w.bits(static_cast<std::uint32_t>(cl[s]), 3);
  const auto cl_codes = canonical(cl);
  std::vector<std::pair<int, int>> symbols = header;
  // Without a given header each length is sent as its own symbol, with no repeat codes.
  if (symbols.empty())
    for (const auto* lengths : {&lit, &dist})
      for (int l : *lengths) symbols.emplace_back(l, 0);
  for (auto [symbol, extra] : symbols) {
    w.code(cl_codes[static_cast<std::size_t>(symbol)], cl[static_cast<std::size_t>(symbol)]);
    // The extra bits hold the repeat count less its minimum: {18, 127} stands for 138 zeros, as 18
    // starts at 11.
    if (symbol >= 16) w.bits(static_cast<std::uint32_t>(extra), symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
  }
  const auto lit_codes = canonical(lit);
  for (unsigned char c : text) w.code(lit_codes[c], lit[c]);
  // Giving symbol 256 no length yields a block without an end.
  if (lit.size() > 256 && lit[256] != 0) w.code(lit_codes[256], lit[256]);
  return w.done();
}

std::vector<int> literals(std::size_t symbols) {
  std::vector<int> l(symbols, 0);
  for (std::size_t s = 0; s < 256; ++s) l[s] = 9;
  l[256] = l[257] = 2;
  return l;
}

std::string fixed_block(const std::vector<int>& symbols) {
  std::vector<int> lengths(288);
  // All 288 lengths count, even for symbols no stream may use: the nine-bit codes start at (48 +
  // 152) * 2 = 400, and leaving out the last two symbols would shift them to 396.
  for (std::size_t s = 0; s < lengths.size(); ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  const auto codes = canonical(lengths);
  BitWriter w;
  w.bits(1, 1).bits(1, 2);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto symbol = static_cast<std::size_t>(symbols[i]);
    w.code(codes[symbol], lengths[symbol]);
    // Fixed distance codes are five bits and equal their symbol. The increment consumes the pair's
    // second half, so a length symbol must not come last.
    if (symbol > 256) w.code(static_cast<std::uint32_t>(symbols[++i]), 5);
  }
  return w.done();
}

}  // namespace imaging::testing
