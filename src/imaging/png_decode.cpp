#include "imaging/png_decode.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/deflate.hpp"
#include "imaging/png.hpp"

namespace imaging::png {

namespace {

// Colour types of the plain files.
constexpr std::uint8_t kRgb = 2, kRgba = 6;
// Larger images are left to the codec module, with the rest.
constexpr std::uint32_t kMaxSide = 16384;
// Rows inflated and unfiltered at a time: small enough to stay in the cache
// between the two, so the file's pixels are never held twice.
constexpr std::uint32_t kStripRows = 16;
// Image data from which the check of its stream runs on a thread of its own:
// walked in well under a millisecond, less would not pay for the thread.
constexpr std::size_t kWalkBeside = std::size_t{64} << 10;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 | u[3];
}

// What decoding needs of the file: its header and its image data, in the
// chunks it came in.
struct Plain {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bpp = 0;  // bytes per pixel: 3 or 4
  std::vector<std::string_view> data;
};

bool plain_header(std::string_view ihdr, Plain& out) {
  if (ihdr.size() != 13) return false;
  out.width = be32(ihdr.data());
  out.height = be32(ihdr.data() + 4);
  const auto depth = static_cast<std::uint8_t>(ihdr[8]), colour = static_cast<std::uint8_t>(ihdr[9]);
  // Compression 0, filter method 0, not interlaced.
  if (depth != 8 || (colour != kRgb && colour != kRgba) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
    return false;
  out.bpp = colour == kRgb ? 3 : 4;
  return out.width > 0 && out.height > 0 && out.width <= kMaxSide && out.height <= kMaxSide;
}

// The chunks up to IEND, each one's CRC checked. None for anything but a plain
// file: a damaged chunk, a transparency chunk, a critical chunk this reader does
// not know, image data split by another chunk, a file cut short.
std::optional<Plain> read_chunks(std::string_view bytes) {
  if (!bytes.starts_with(kSignature)) return std::nullopt;
  Plain out;
  bool header = false, data_ended = false;
  for (std::size_t at = kSignature.size();;) {
    if (bytes.size() - at < 12) return std::nullopt;
    const std::uint32_t length = be32(bytes.data() + at);
    if (length > bytes.size() - at - 12) return std::nullopt;
    const std::string_view type = bytes.substr(at + 4, 4), data = bytes.substr(at + 8, length);
    if (crc(0, bytes.substr(at + 4, 4 + std::size_t{length})) != be32(bytes.data() + at + 8 + length))
      return std::nullopt;
    at += 12 + std::size_t{length};
    if (!header) {
      if (type != "IHDR" || !plain_header(data, out)) return std::nullopt;
      header = true;
      continue;
    }
    if (type == "IDAT") {
      if (data_ended) return std::nullopt;
      out.data.push_back(data);
      continue;
    }
    data_ended = !out.data.empty();
    if (type == "IEND") return out.data.empty() ? std::nullopt : std::optional(std::move(out));
    if (type == "tRNS" || type == "IHDR") return std::nullopt;
    // Ancillary chunks (lower-case first letter) say nothing the pixels depend on
    // here; a palette is only a suggestion for RGB files.
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && type != "PLTE") return std::nullopt;
  }
}

// ---- Filters ------------------------------------------------------------------
// Each undoes one row in place: `cur` holds the filtered bytes, `prev` the row
// above as already undone (zeros for the first), `length` bytes each.

void undo_up(std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= length; i += 16) {
    const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), sum);
  }
#endif
  for (; i < length; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
}

#if defined(__SSE2__)
// Sub, Average and Paeth depend on the pixel to the left, so they go a pixel at a
// time, the pixel's bytes side by side in one register.
template <std::size_t Bpp>
__m128i load_pixel(const std::uint8_t* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, Bpp);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <std::size_t Bpp>
void store_pixel(std::uint8_t* p, __m128i v) {
  const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &bits, Bpp);
}

template <std::size_t Bpp>
void undo_sub(std::uint8_t* cur, std::size_t length) {
  __m128i left = _mm_setzero_si128();
  for (std::size_t i = 0; i < length; i += Bpp) {
    left = _mm_add_epi8(load_pixel<Bpp>(cur + i), left);
    store_pixel<Bpp>(cur + i, left);
  }
}

template <std::size_t Bpp>
void undo_average(std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  const __m128i ones = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (std::size_t i = 0; i < length; i += Bpp) {
    const __m128i up = load_pixel<Bpp>(prev + i);
    // (left + up) / 2 rounded down: the rounded-up average less the lost bit.
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), ones));
    left = _mm_add_epi8(load_pixel<Bpp>(cur + i), mean);
    store_pixel<Bpp>(cur + i, left);
  }
}

__m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <std::size_t Bpp>
void undo_paeth(std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;  // left and upper left, one 16-bit lane per byte
  for (std::size_t i = 0; i < length; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(load_pixel<Bpp>(prev + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const __m128i take_a =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
    const __m128i take_b = _mm_andnot_si128(_mm_or_si128(take_a, _mm_cmpgt_epi16(pb, pc)), _mm_set1_epi16(-1));
    const __m128i take_c = _mm_andnot_si128(_mm_or_si128(take_a, take_b), _mm_set1_epi16(-1));
    const __m128i predicted =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(take_a, a), _mm_and_si128(take_b, b)), _mm_and_si128(take_c, c));
    const __m128i pixel = _mm_add_epi8(load_pixel<Bpp>(cur + i), _mm_packus_epi16(predicted, predicted));
    store_pixel<Bpp>(cur + i, pixel);
    a = _mm_unpacklo_epi8(pixel, zero);
    c = b;
  }
}

template <std::size_t Bpp>
void undo_row(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  switch (filter) {
    case 1:
      return undo_sub<Bpp>(cur, length);
    case 2:
      return undo_up(cur, prev, length);
    case 3:
      return undo_average<Bpp>(cur, prev, length);
    case 4:
      return undo_paeth<Bpp>(cur, prev, length);
    default:
      return;
  }
}
#else
std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <std::size_t Bpp>
void undo_row(std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const int a = i >= Bpp ? cur[i - Bpp] : 0, b = prev[i], c = i >= Bpp ? prev[i - Bpp] : 0;
    const int add = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
    cur[i] = static_cast<std::uint8_t>(cur[i] + add);
  }
}
#endif

void undo(std::uint32_t bpp, std::uint8_t filter, std::uint8_t* cur, const std::uint8_t* prev, std::size_t length) {
  if (bpp == 3)
    undo_row<3>(filter, cur, prev, length);
  else
    undo_row<4>(filter, cur, prev, length);
}

// One undone row into the raster as RGBA.
void put_row(const std::uint8_t* row, std::uint32_t width, std::uint32_t bpp, std::uint8_t* out) {
  if (bpp == 4) {
    std::memcpy(out, row, std::size_t{width} * 4);
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x, row += 3, out += 4) {
    out[0] = row[0], out[1] = row[1], out[2] = row[2];
    out[3] = 255;
  }
}

// ---- Inflating ----------------------------------------------------------------

// The zlib stream of the image data, handed out a strip of rows at a time; its
// checksum is checked once it ends.
class Inflater {
 public:
  explicit Inflater(const std::vector<std::string_view>& data) : data_(data), state_(new inflate_state) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }

  // Exactly `size` bytes of the stream into `out`.
  bool read(std::uint8_t* out, std::size_t size) {
    state_->next_out = out;
    state_->avail_out = static_cast<std::uint32_t>(size);
    while (state_->avail_out > 0)
      if (!step()) return false;
    return true;
  }

  // Whether the stream ends here, its checksum right and nothing after it.
  bool ends() {
    std::uint8_t spare = 0;
    state_->next_out = &spare;
    state_->avail_out = 1;
    while (state_->block_state != ISAL_BLOCK_FINISH)
      if (!step()) return false;
    // The inflater reads a few bytes ahead: a whole byte it holds is past the
    // stream too (fewer bits are the last byte's padding).
    return state_->avail_out == 1 && state_->avail_in == 0 && state_->read_in_length < 8 &&
           std::all_of(data_.begin() + static_cast<std::ptrdiff_t>(next_), data_.end(),
                       [](std::string_view rest) { return rest.empty(); });
  }

 private:
  // Inflates what it can; false when the stream is damaged or ends too soon.
  bool step() {
    if (state_->avail_in == 0 && next_ < data_.size()) {
      state_->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data_[next_].data()));
      state_->avail_in = static_cast<std::uint32_t>(data_[next_].size());
      ++next_;
    }
    const std::uint32_t in = state_->avail_in, out = state_->avail_out;
    if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return false;
    const bool moved = state_->avail_in != in || state_->avail_out != out;
    // Stuck with input left to give is only a chunk's end; otherwise the stream is short.
    return moved || (state_->avail_in == 0 && next_ < data_.size());
  }

  const std::vector<std::string_view>& data_;
  std::size_t next_ = 0;
  std::unique_ptr<inflate_state> state_;  // tens of kilobytes: kept off the stack
};

// Whether zlib's inflate would take the stream (see deflate.hpp). A screenshot's
// stream is worked out on another core while this one inflates it; a small one
// (less than starting a thread costs) and any when no thread can start, on this one.
std::future<bool> zlib_would_take(const std::vector<std::string_view>& data) {
  auto walk = [&data] { return deflate::zlib_takes(data); };
  std::size_t bytes = 0;
  for (std::string_view piece : data) bytes += piece.size();
  if (bytes >= kWalkBeside) {
    try {
      return std::async(std::launch::async, walk);
    } catch (const std::system_error&) {
      // No thread to be had: walked on this one, below.
    }
  }
  return std::async(std::launch::deferred, walk);
}

}  // namespace

std::optional<Raster> decode_plain(std::string_view bytes, std::uint64_t max_pixels) {
  const auto plain = read_chunks(bytes);
  if (!plain || std::uint64_t{plain->width} * plain->height > max_pixels) return std::nullopt;
  std::future<bool> zlib_takes = zlib_would_take(plain->data);
  const std::size_t length = std::size_t{plain->width} * plain->bpp, row = length + 1;
  // A strip of filtered rows, and the row above the strip's first (zeros above the image).
  std::vector<std::uint8_t> strip(row * kStripRows), above(length, 0);
  Raster out(plain->width, plain->height, 4);
  Inflater stream(plain->data);
  for (std::uint32_t y = 0; y < plain->height; y += kStripRows) {
    const std::uint32_t rows = std::min(kStripRows, plain->height - y);
    if (!stream.read(strip.data(), row * rows)) return std::nullopt;
    const std::uint8_t* prev = above.data();
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint8_t* cur = strip.data() + r * row;
      if (cur[0] > 4) return std::nullopt;
      undo(plain->bpp, cur[0], cur + 1, prev, length);
      put_row(cur + 1, plain->width, plain->bpp, out.row(y + r));
      prev = cur + 1;
    }
    std::memcpy(above.data(), prev, length);
  }
  if (!stream.ends() || !zlib_takes.get()) return std::nullopt;
  return out;
}

}  // namespace imaging::png
