#include "imaging/deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace imaging::deflate {

namespace {

constexpr unsigned kMaxBits = 15;
// Codes up to this long are found with one look-up; longer ones (rare symbols)
// a bit at a time.
constexpr unsigned kFastBits = 10;
// Fixed blocks give codes to literal/length symbols 286 and 287 and distance
// symbols 30 and 31, which stand for nothing.
constexpr std::size_t kLitLenSymbols = 288, kDistSymbols = 32;
// What a dynamic block may declare: more is refused, even unused.
constexpr unsigned kMaxLitLen = 286, kMaxDist = 30;

constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order a dynamic block lists the lengths of the code-length code in.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// The stream's bits, least significant first, read across its pieces. Bits
// above the ones held are always zero.
class Bits {
 public:
  explicit Bits(const std::vector<std::string_view>& pieces) : pieces_(&pieces) {}

  // Holds at least 57 bits afterwards, unless the stream has run out.
  void refill() {
    while (count_ <= 56) {
      if (at_ == end_ && !next_piece()) return;
      if (static_cast<std::size_t>(end_ - at_) >= 8) {  // as many whole bytes as fit, in one load
        const unsigned room = (64 - count_) / 8;
        std::uint64_t word = 0;
        std::memcpy(&word, at_, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        if (room < 8) word &= (std::uint64_t{1} << (room * 8)) - 1;
        buf_ |= word << count_;
        at_ += room, loaded_ += room, count_ += room * 8;
        return;
      }
      buf_ |= std::uint64_t{static_cast<std::uint8_t>(*at_++)} << count_;
      ++loaded_, count_ += 8;
    }
  }

  bool has(unsigned n) const { return count_ >= n; }
  unsigned peek() const { return static_cast<unsigned>(buf_); }
  unsigned take(unsigned n) {
    const auto v = static_cast<unsigned>(buf_ & ((std::uint64_t{1} << n) - 1));
    buf_ >>= n, count_ -= n;
    return v;
  }

  // Skips to the next byte boundary.
  void align() { take(count_ % 8); }

  // Skips `n` whole bytes (after `align`); false when the stream ends first.
  bool skip_bytes(std::uint64_t n) {
    const std::uint64_t held = std::min<std::uint64_t>(n, count_ / 8);
    for (std::uint64_t k = 0; k < held; ++k) take(8);
    n -= held;
    while (n > 0) {
      if (at_ == end_ && !next_piece()) return false;
      const std::uint64_t step = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - at_));
      at_ += step, loaded_ += step, n -= step;
    }
    return true;
  }

  // The bytes read so far; a byte part of whose bits were read counts.
  std::uint64_t consumed() const { return loaded_ - count_ / 8; }

 private:
  bool next_piece() {
    while (next_ < pieces_->size()) {
      const std::string_view piece = (*pieces_)[next_++];
      if (piece.empty()) continue;
      at_ = piece.data(), end_ = piece.data() + piece.size();
      return true;
    }
    return false;
  }

  const std::vector<std::string_view>* pieces_;
  std::size_t next_ = 0;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t buf_ = 0;
  unsigned count_ = 0;
  std::uint64_t loaded_ = 0;
};

// A canonical Huffman code: a table for the codes of up to kFastBits bits, and
// the symbols in code order, with the number of codes of each length, for the
// longer ones.
struct Code {
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // symbol << 4 | length, or 0
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxBits + 1> first{};  // the first code of each length
  std::array<std::uint16_t, kMaxBits + 1> start{};  // where its symbols start in `symbols`
  std::array<std::uint16_t, kLitLenSymbols> symbols{};
};

// How the lengths fill the code space. zlib takes a complete code; an empty
// one, and one of a single one-bit code, only for literals and distances.
enum class Shape { Empty, Single, Incomplete, Complete, Oversubscribed };

// The low 15 bits of `bits` in reverse order.
unsigned reversed15(unsigned bits) {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned i = 0; i < 8; ++i) t[b] |= static_cast<std::uint8_t>((b >> i & 1) << (7 - i));
    return t;
  }();
  return (unsigned{table[bits & 0xff]} << 8 | table[bits >> 8 & 0xff]) >> 1;
}

unsigned reversed(unsigned code, unsigned length) {
  unsigned out = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) out = out << 1 | (code & 1);
  return out;
}

// Makes `code` the code of `lengths` (0: the symbol has none).
Shape build(Code& code, const std::uint8_t* lengths, std::size_t n) {
  code.count.fill(0);
  for (std::size_t s = 0; s < n; ++s) ++code.count[lengths[s]];
  code.count[0] = 0;
  int left = 1;
  unsigned used = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - code.count[len];
    if (left < 0) return Shape::Oversubscribed;
    used += code.count[len];
  }
  std::array<std::uint16_t, kMaxBits + 1> offset{};
  for (unsigned len = 1, first = 0, start = 0; len <= kMaxBits; ++len) {
    code.first[len] = static_cast<std::uint16_t>(first), code.start[len] = static_cast<std::uint16_t>(start);
    offset[len] = static_cast<std::uint16_t>(start);
    first = (first + code.count[len]) << 1, start += code.count[len];
  }
  for (std::size_t s = 0; s < n; ++s)
    if (lengths[s] != 0) code.symbols[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  code.fast.fill(0);
  unsigned next = 0, index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len, next <<= 1)
    for (unsigned k = 0; k < code.count[len]; ++k, ++index, ++next) {
      const auto entry = static_cast<std::uint16_t>(code.symbols[index] << 4 | len);
      for (unsigned i = reversed(next, len); i < code.fast.size(); i += 1u << len) code.fast[i] = entry;
    }
  if (used == 0) return Shape::Empty;
  if (left == 0) return Shape::Complete;
  return used == 1 && code.count[1] == 1 ? Shape::Single : Shape::Incomplete;
}

// The next symbol; -1 for a code the block has not assigned, or past the
// stream's end.
[[gnu::always_inline]] inline int decode(Bits& in, const Code& code) {
  if (const unsigned entry = code.fast[in.peek() & ((1u << kFastBits) - 1)]; entry != 0) {
    if (!in.has(entry & 15)) return -1;
    in.take(entry & 15);
    return static_cast<int>(entry >> 4);
  }
  // A longer code: its first bits, read as a number, against each length's
  // range of codes.
  const unsigned bits = reversed15(in.peek());
  for (unsigned len = kFastBits + 1; len <= kMaxBits; ++len) {
    const unsigned value = bits >> (kMaxBits - len);
    if (value - code.first[len] < code.count[len]) {
      if (!in.has(len)) return -1;
      in.take(len);
      return code.symbols[code.start[len] + value - code.first[len]];
    }
  }
  return -1;
}

// A block's literals and copies up to its end; adds what it inflates to to `total`.
bool walk_codes(Bits& stream, const Code& lit, const Code& dist, std::uint64_t& total) {
  // Copies the loop keeps in registers; nothing else can alias them.
  Bits in = stream;
  std::uint64_t out = total;
  for (;;) {
    // A literal takes at most 15 bits, a copy 48: enough for either, unless the stream ends.
    if (!in.has(48)) in.refill();
    const int symbol = decode(in, lit);
    if (symbol < 0) return false;
    if (symbol < 256) {
      ++out;
      continue;
    }
    if (symbol == 256) {
      stream = in, total = out;
      return true;
    }
    const auto l = static_cast<std::size_t>(symbol - 257);
    if (l >= kLengthBase.size() || !in.has(kLengthExtra[l])) return false;
    const unsigned length = kLengthBase[l] + in.take(kLengthExtra[l]);
    const int d = decode(in, dist);
    if (d < 0 || static_cast<std::size_t>(d) >= kDistBase.size() || !in.has(kDistExtra[d])) return false;
    const unsigned distance = kDistBase[d] + in.take(kDistExtra[d]);
    if (distance > out) return false;  // before the stream's start
    out += length;
  }
}

bool walk_stored(Bits& in, std::uint64_t& out) {
  in.align();
  in.refill();
  if (!in.has(32)) return false;
  const unsigned length = in.take(16), check = in.take(16);
  if (length != (~check & 0xffff)) return false;
  out += length;
  return in.skip_bytes(length);
}

// zlib's rule for a literal/length or distance code.
bool usable(Shape shape) { return shape == Shape::Complete || shape == Shape::Single || shape == Shape::Empty; }

// A dynamic block's header: its two codes, as zlib checks them.
bool read_codes(Bits& in, Code& lit, Code& dist) {
  in.refill();
  if (!in.has(14)) return false;
  const unsigned nlen = in.take(5) + 257, ndist = in.take(5) + 1, ncode = in.take(4) + 4;
  if (nlen > kMaxLitLen || ndist > kMaxDist) return false;
  std::array<std::uint8_t, kCodeLengthOrder.size()> code_lengths{};
  for (unsigned i = 0; i < ncode; ++i) {
    in.refill();
    if (!in.has(3)) return false;
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
  }
  Code lengths_code;
  if (build(lengths_code, code_lengths.data(), code_lengths.size()) != Shape::Complete) return false;
  std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{};
  for (unsigned have = 0; have < nlen + ndist;) {
    in.refill();
    const int symbol = decode(in, lengths_code);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    unsigned copies = 0;
    if (symbol == 16) {  // the length before, 3 to 6 times
      if (have == 0 || !in.has(2)) return false;
      repeated = lengths[have - 1], copies = 3 + in.take(2);
    } else if (symbol == 17) {  // 3 to 10 zeros
      if (!in.has(3)) return false;
      copies = 3 + in.take(3);
    } else {  // 11 to 138 zeros
      if (!in.has(7)) return false;
      copies = 11 + in.take(7);
    }
    if (have + copies > nlen + ndist) return false;
    for (; copies > 0; --copies) lengths[have++] = repeated;
  }
  if (lengths[256] == 0) return false;  // no end of block
  return usable(build(lit, lengths.data(), nlen)) && usable(build(dist, lengths.data() + nlen, ndist));
}

// The fixed block's codes, made once.
struct Fixed {
  Code lit, dist;
  Fixed() {
    std::array<std::uint8_t, kLitLenSymbols> l{};
    for (std::size_t s = 0; s < l.size(); ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build(lit, l.data(), l.size());
    std::array<std::uint8_t, kDistSymbols> d{};
    d.fill(5);
    build(dist, d.data(), d.size());
  }
};

std::optional<Extent> walk_blocks(Bits& in) {
  static const Fixed fixed;
  Code lit, dist;
  std::uint64_t out = 0;
  for (bool last = false; !last;) {
    in.refill();
    if (!in.has(3)) return std::nullopt;
    last = in.take(1) == 1;
    bool ok = false;
    switch (in.take(2)) {
      case 0:
        ok = walk_stored(in, out);
        break;
      case 1:
        ok = walk_codes(in, fixed.lit, fixed.dist, out);
        break;
      case 2:
        ok = read_codes(in, lit, dist) && walk_codes(in, lit, dist, out);
        break;
      default:  // no such block type
        break;
    }
    if (!ok) return std::nullopt;
  }
  return Extent{in.consumed(), out};
}

}  // namespace

std::optional<Extent> walk(const std::vector<std::string_view>& pieces) {
  Bits in(pieces);
  return walk_blocks(in);
}

bool zlib_takes(const std::vector<std::string_view>& pieces) {
  Bits in(pieces);
  in.refill();
  if (!in.has(16)) return false;
  const unsigned cmf = in.take(8), flg = in.take(8);
  const bool header = (cmf & 0x0f) == 8 && cmf >> 4 <= 7 && (cmf << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
  return header && walk_blocks(in).has_value();
}

}  // namespace imaging::deflate
