/*
 * Holds the deflate walk against zlib itself: the same bytes go to both, and they must agree on
 * whether the stream is taken and, if so, on how many bytes it uses and inflates to. Accepted
 * streams come from zlib's own compressor at several levels and strategies; the odd and broken
 * ones are built by hand from code lengths and symbols. Each expected zlib message is checked
 * first, so a case cannot pass for a reason other than the one it names. The last test covers the
 * two-byte zlib header.
 */
#include "imaging/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/deflate_test_support.hpp"

namespace {

using imaging::deflate::Extent;
using imaging::testing::Dynamic;
using imaging::testing::fixed_block;
using imaging::testing::literals;

// zlib's raw inflate of `stream`: "" when it takes it whole, else its message.
std::string zlib_says(const std::string& stream, Extent* extent = nullptr) {
  z_stream z{};
  // Negative window bits select a raw stream, with no zlib header or checksum, and a window of up
  // to 32 KiB.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  // Inflation is done in one call, so this buffer must hold the whole output; 1 MiB is well above
  // the roughly 100 KB the tests produce.
  std::string out(std::size_t{1} << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  // When input runs out zlib sets no message, so that case gets a text of its own.
  std::string said = status == Z_STREAM_END ? "" : z.msg ? z.msg : "wants more input";
  // Counts what was used, not what was offered: bytes after the last block stay in `avail_in` and
  // are left out.
  if (extent) *extent = {stream.size() - z.avail_in, out.size() - z.avail_out};
  inflateEnd(&z);
  return said;
}

std::string deflated(const std::string& data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  // `deflateBound` gives room for the worst case, so a single call with Z_FINISH completes the
  // stream; the string is then cut to what was written.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Cuts `s` into views of `size` bytes, the last possibly shorter, with an empty piece at each end
// because the walk has to step over those. `size` must not be 0, or the loop would not advance,
// and the views are valid only as long as the bytes of `s`.
std::vector<std::string_view> pieces_of(std::string_view s, std::size_t size) {
  std::vector<std::string_view> out{std::string_view()};
  for (std::size_t at = 0; at < s.size(); at += size) out.push_back(s.substr(at, size));
  out.emplace_back();
  return out;
}

}  // namespace

TEST(DeflateWalk, TakesWhatZlibWritesAndEndsWhereItEnds) {
  // Text, runs and noise: 100 KB, so the stored and Huffman blocks come several times.
  std::string data;
  // A fixed seed, so a failure can be repeated.
  std::mt19937 gen(5);
  while (data.size() < 100'000) {
    data += "the quick brown fox jumps over the lazy dog ";
    data.append(gen() % 300, static_cast<char>('a' + gen() % 3));
    for (int i = 0; i < 200; ++i) data += static_cast<char>(gen());
  }
  for (int level : {0, 1, 6, 9})
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
      // The bytes added at the end must not count: both zlib and the walk have to stop at the
      // final block.
      const std::string stream = deflated(data, level, strategy) + "after the stream";
      Extent zlib;
      ASSERT_EQ(zlib_says(stream, &zlib), "") << level << "/" << strategy;
      // Pieces of 1 and 7 bytes are too short for the walk's eight-byte load and force its
      // byte-by-byte path across piece borders; the whole stream in one piece uses the wide load.
      for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        const auto walked = imaging::deflate::walk(pieces_of(stream, piece));
        ASSERT_TRUE(walked) << level << "/" << strategy << " in pieces of " << piece;
        EXPECT_EQ(*walked, zlib) << level << "/" << strategy << " in pieces of " << piece;
        EXPECT_EQ(walked->out, data.size());
      }
    }
}

TEST(DeflateWalk, RefusesWhatZlibRefusesAndTakesTheOddCodesItTakes) {
  // The length is given because the text begins with a zero byte, which would otherwise end it.
  const std::string text("\0\x01\x02\xff\x80xyz", 8);
  std::vector<int> lit_incomplete = literals();
  // The lengths from `literals()` fill the code space exactly, so taking one code away leaves a
  // gap, and shortening one, as below, overfills it.
  lit_incomplete[257] = 0;
  std::vector<int> lit_oversubscribed = literals();
  lit_oversubscribed[258 - 1] = 1;
  std::vector<int> no_end = literals();
  // This leaves a gap as well, but the missing end of block is tested before the code is built, so
  // it is what zlib reports.
  no_end[256] = 0;
  std::vector<int> end_only(257, 0);
  end_only[256] = 1;
  std::vector<int> length_code_incomplete;
  // Thirteen codes of 4 bits and five of 5 bits fill 13/16 + 5/32 = 31/32 of the space, so this
  // code falls just short of complete.
  for (int s = 0; s < 19; ++s) length_code_incomplete.push_back(s < 13 ? 4 : s < 18 ? 5 : 0);
  // A final stored block with length 3, whose complement should be 0xfffc but reads 0xfffd. The
  // literal is split because a, b and c are hex digits and would be taken into the escape before
  // them.
  std::string stored_mismatch(
      "\x01\x03\x00\xfd\xff"
      "abc",
      8);
  // In the cases below, {18, 127} stands for 11 + 127 = 138 zeros; three of them make 414, more
  // than the 286 + 30 lengths a block may declare. In the fixed blocks, distance symbol 1 means 2
  // bytes back, too far after a single 'a', while symbol 0 means 1 byte back and is taken.
  struct Case {
    const char* name;
    std::string stream;
    std::string zlib;  // what zlib says: "" when it takes the stream
  } cases[] = {
      // ISA-L takes this one: the block never reaches the unused half of the distance code.
      {"a distance code using half its code space", Dynamic{literals(), {2, 2}, text}.stream(),
       "invalid distances set"},
      {"no distance code at all", Dynamic{literals(), {0}, text}.stream(), ""},
      {"a distance code of one one-bit code", Dynamic{literals(), {1, 0, 0}, text}.stream(), ""},
      {"a distance code of two one-bit codes", Dynamic{literals(), {0, 1, 1}, text}.stream(), ""},
      {"a literal code of the end alone", Dynamic{end_only, {0}, ""}.stream(), ""},
      {"an incomplete literal code", Dynamic{lit_incomplete, {1, 1}, text}.stream(), "invalid literal/lengths set"},
      {"an oversubscribed literal code", Dynamic{lit_oversubscribed, {1, 1}, text}.stream(),
       "invalid literal/lengths set"},
      {"no code for the end of the block", Dynamic{no_end, {1, 1}, text}.stream(),
       "invalid code -- missing end-of-block"},
      {"288 literal/length codes declared", Dynamic{literals(288), {1, 1}, text}.stream(),
       "too many length or distance symbols"},
      {"31 distance codes declared", Dynamic{literals(), std::vector<int>(31, 5), text}.stream(),
       "too many length or distance symbols"},
      {"an incomplete code-length code", Dynamic{literals(), {1, 1}, text, {}, length_code_incomplete}.stream(),
       "invalid code lengths set"},
      {"a repeat with nothing before it", Dynamic{literals(), {1, 1}, text, {{16, 0}}}.stream(),
       "invalid bit length repeat"},
      {"zeros past the last length", Dynamic{literals(), {1, 1}, text, {{18, 127}, {18, 127}, {18, 127}}}.stream(),
       "invalid bit length repeat"},
      {"a fixed block's literal/length symbol 286", fixed_block({'a', 286, 256}), "invalid literal/length code"},
      {"a fixed block's distance symbol 30", fixed_block({'a', 257, 30, 256}), "invalid distance code"},
      {"a copy from before the start", fixed_block({'a', 257, 1, 256}), "invalid distance too far back"},
      {"a copy of the byte before", fixed_block({'a', 257, 0, 256}), ""},
      {"a stored block whose length does not check", stored_mismatch, "invalid stored block lengths"},
      {"block type 3", std::string("\x07", 1), "invalid block type"},
      {"a stream cut short", Dynamic{literals(), {1, 1}, text}.stream().substr(0, 40), "wants more input"},
      {"nothing", "", "wants more input"},
  };
  for (const auto& c : cases) {
    Extent zlib;
    ASSERT_EQ(zlib_says(c.stream, &zlib), c.zlib) << c.name;
    const auto walked = imaging::deflate::walk({c.stream});
    // The walk gives no reason for a refusal, so only the verdict is compared, and the extents
    // just where both take the stream.
    EXPECT_EQ(walked.has_value(), c.zlib.empty()) << c.name;
    if (walked) {
      EXPECT_EQ(*walked, zlib) << c.name;
    }
  }
}

TEST(DeflateZlibTakes, ChecksTheHeaderAsZlibDoes) {
  const std::string blocks = deflated("a few words, a few words", 6, Z_DEFAULT_STRATEGY);
  struct Case {
    const char* name;
    std::string header;
    bool takes;
  } cases[] = {
      {"deflate, 32 KiB window", "\x78\x9c", true}, {"deflate, 256-byte window", "\x08\x1d", true},
      {"a 64 KiB window", "\x88\x98", false},       {"not deflate", "\x79\x18", false},
      {"a bad check", "\x78\x9d", false},           {"a preset dictionary", "\x78\xbb", false},
  };
  for (const auto& c : cases) {
    // Guards the table itself: the two bytes, read as one big-endian number, must divide by 31 in
    // all cases but the bad check. 0x789c is 30876 = 31 × 996. The other refusals therefore come
    // from the window, method or dictionary bits.
    ASSERT_EQ((static_cast<unsigned char>(c.header[0]) * 256 + static_cast<unsigned char>(c.header[1])) % 31 == 0,
              std::string(c.name) != "a bad check")
        << c.name;
    // The header and the blocks are separate pieces, and no checksum follows, since the walk does
    // not ask for one.
    EXPECT_EQ(imaging::deflate::zlib_takes({c.header, blocks}), c.takes) << c.name;
  }
  // One byte is not a whole header, so it is refused before any field is looked at.
  EXPECT_FALSE(imaging::deflate::zlib_takes({std::string_view("\x78")}));
}
