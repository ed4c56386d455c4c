#pragma once
// A walk through a deflate stream that checks it as zlib's inflate does, without
// writing out what it inflates to. The plain PNG reader inflates with ISA-L,
// some times zlib's speed, but ISA-L takes some streams that zlib refuses: a
// block whose Huffman codes (literal/length, distance, or the code of the code
// lengths) leave part of the code space unused, which the block then never
// reaches. libpng, and with it the codec module, refuses such a file; the reader
// takes a file only when this walk takes its stream too, so both give the same
// answer.
//
//   if (!imaging::deflate::zlib_takes(idat)) return std::nullopt;  // left to the codec module
//
// Threading: safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace imaging::deflate {

// How far a raw deflate stream reaches: the bytes its blocks take (the last
// block's final byte included) and the bytes it inflates to.
struct Extent {
  std::uint64_t bytes = 0;
  std::uint64_t out = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

// The extent of the raw deflate stream that `pieces` hold, read in order as
// one; none where zlib's raw inflate would stop with an error or want more input.
std::optional<Extent> walk(const std::vector<std::string_view>& pieces);

// Whether `pieces` hold a zlib stream whose header (deflate, a window of at most
// 32 KiB, no preset dictionary) and blocks zlib's inflate takes. What follows the
// last block, the checksum included, is left to the inflater.
bool zlib_takes(const std::vector<std::string_view>& pieces);

}  // namespace imaging::deflate
