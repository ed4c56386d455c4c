#include "imaging/png.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/raster.hpp"

namespace imaging::png {

std::uint32_t crc(std::uint32_t sum, std::string_view bytes) {
  return crc32_gzip_refl(sum, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// About this many raw bytes per strip: enough rows that the resampler redoes
// few source rows at strip edges, few enough that every thread gets several.
constexpr std::size_t kStripBytes = 512 * 1024;
constexpr unsigned kMaxThreads = 8;
constexpr int kLevel = 1;  // ISA-L's fastest with a match finder: the stores recompress anyway

// The zlib stream's header: deflate with a 32 KiB window, the fastest level.
constexpr std::array<unsigned char, 2> kZlibHeader{0x78, 0x01};

void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// A chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  put32(out, crc(crc(0, type), data));
}

std::string header(std::uint32_t width, std::uint32_t height, std::uint32_t bands) {
  static constexpr std::array<char, 5> kColourType{0, 0, 4, 2, 6};  // by bands
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += {8, kColourType[bands], 0, 0, 0};  // bit depth, colour type, deflate, adaptive filters, no interlace
  std::string phys;
  put32(phys, 1000);  // pixels per metre, both ways
  put32(phys, 1000);
  phys += '\x01';  // the unit is the metre
  std::string out(kSignature);
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "pHYs", phys);
  return out;
}

// One row with the Sub filter: its type byte, then each byte less the one a
// pixel (`bpp` bytes) before it.
void filter_sub(const std::uint8_t* row, std::size_t line, std::uint32_t bpp, std::uint8_t* out) {
  *out++ = 1;
  std::size_t i = 0;
  for (; i < bpp && i < line; ++i) out[i] = row[i];
#if defined(__SSE2__)
  for (; i + 16 <= line; i += 16) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(now, before));
  }
#endif
  for (; i < line; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

// One strip as a finished IDAT chunk, and what joining the zlib stream needs.
struct Piece {
  std::string chunk;
  uLong adler = 0;       // of the strip's filtered bytes
  std::size_t size = 0;  // their number
};

// A thread's deflate stream (ISA-L's fastest level), reset for every strip:
// each strip is deflated on its own, ended at a byte boundary (a sync flush)
// or, for the last one, with the final block. Pieces made that way join into
// one valid deflate stream.
class Deflater {
 public:
  Deflater() : level_buf_(ISAL_DEF_LVL1_SMALL) { isal_deflate_init(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `data` deflated into `out`, which grows as needed; gives the number of
  // bytes, or nothing when the deflater failed.
  std::optional<std::size_t> deflate_into(const std::uint8_t* data, std::size_t n, bool last,
                                          Scratch<std::uint8_t>& out) {
    isal_deflate_reset(&z_);
    z_.level = kLevel;
    z_.level_buf = level_buf_.data();
    z_.level_buf_size = static_cast<std::uint32_t>(level_buf_.size());
    z_.gzip_flag = IGZIP_DEFLATE;  // raw: the zlib header and checksum are ours
    z_.flush = last ? NO_FLUSH : SYNC_FLUSH;
    z_.end_of_stream = last;
    z_.next_in = const_cast<std::uint8_t*>(data);
    z_.avail_in = static_cast<std::uint32_t>(n);
    // Screenshots deflate to a fraction of their size: start with room for a
    // quarter and grow in the rare strip that needs more, rather than hold the
    // worst case (a little over the input) for every thread.
    std::size_t room = std::max<std::size_t>(n / 4, 64 * 1024), made = 0;
    for (;;) {
      z_.next_out = out.get(room) + made;
      z_.avail_out = static_cast<std::uint32_t>(room - made);
      if (isal_deflate(&z_) != COMP_OK) return std::nullopt;
      made = room - z_.avail_out;
      // Room left over means every byte of input is out, flushed to a byte boundary.
      if (last ? z_.internal_state.state == ZSTATE_END : z_.avail_in == 0 && z_.avail_out > 0) return made;
      out.grow(room * 2, made);
      room *= 2;
    }
  }

 private:
  isal_zstream z_{};
  std::vector<std::uint8_t> level_buf_;
};

// The pieces joined in strip order as they come in, whichever thread made them.
class Joiner {
 public:
  Joiner(std::string head, std::size_t strips) : out_(std::move(head)), waiting_(strips) {}

  void add(std::size_t strip, Piece piece) {
    std::lock_guard lock(mu_);
    waiting_[strip] = std::move(piece);
    for (; next_ < waiting_.size() && waiting_[next_]; ++next_) {
      Piece& p = *waiting_[next_];
      out_ += p.chunk;
      adler_ = next_ == 0 ? p.adler : adler32_combine(adler_, p.adler, static_cast<z_off_t>(p.size));
      waiting_[next_].reset();
    }
  }

  // The file, once every piece is in: the zlib stream's checksum and the end.
  std::string finish() {
    std::string sum;
    put32(sum, static_cast<std::uint32_t>(adler_));
    put_chunk(out_, "IDAT", sum);
    put_chunk(out_, "IEND", {});
    return std::move(out_);
  }

 private:
  std::mutex mu_;
  std::string out_;
  std::vector<std::optional<Piece>> waiting_;
  std::size_t next_ = 0;
  uLong adler_ = 0;
};

}  // namespace

// What one thread needs for its strips, kept from one image to the next.
struct Encoder::Worker {
  Deflater deflater;
  Scratch<std::uint8_t> raw, filtered, deflated;
};

namespace {

// One image: makes, filters and deflates strips taken in turn until none is
// left or one failed (the first failure's text is kept).
class Run {
 public:
  Run(std::uint32_t width, std::uint32_t height, std::uint32_t bands, const RowSource& rows)
      : height_(height),
        bands_(bands),
        line_(std::size_t{width} * bands),
        strip_rows_(static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / line_, 1, height))),
        strips_((height + strip_rows_ - 1) / strip_rows_),
        rows_(rows),
        joiner_(header(width, height, bands), strips_) {}

  std::size_t strips() const { return strips_; }

  void work(Encoder::Worker& w) {
    try {
      for (std::size_t s; !failed_ && (s = next_++) < strips_;) {
        auto piece = make(s, w);
        if (!piece) return stop("PNG encoding failed: zlib could not deflate");
        joiner_.add(s, std::move(*piece));
      }
    } catch (const std::exception& e) {
      stop(e.what());
    }
  }

  Result<std::string> finish() {
    if (failed_) return fail(error_);
    return joiner_.finish();
  }

 private:
  std::optional<Piece> make(std::size_t s, Encoder::Worker& w) {
    const auto y = static_cast<std::uint32_t>(s * strip_rows_);
    const std::uint32_t n = std::min(strip_rows_, height_ - y);
    std::uint8_t* in = w.raw.get(line_ * n);
    std::uint8_t* out = w.filtered.get((line_ + 1) * n);
    rows_(y, n, in);
    for (std::uint32_t r = 0; r < n; ++r) filter_sub(in + r * line_, line_, bands_, out + r * (line_ + 1));
    Piece p;
    p.size = (line_ + 1) * n;
    p.adler = isal_adler32(1, out, p.size);
    const auto deflated = w.deflater.deflate_into(out, p.size, s + 1 == strips_, w.deflated);
    if (!deflated) return std::nullopt;
    // The chunk at its own size: pieces may wait a while for the ones before them.
    const std::string_view head = s == 0 ? std::string_view(reinterpret_cast<const char*>(kZlibHeader.data()), 2) : "";
    p.chunk.reserve(12 + head.size() + *deflated);
    put32(p.chunk, static_cast<std::uint32_t>(head.size() + *deflated));
    p.chunk += "IDAT";
    p.chunk += head;
    p.chunk.append(reinterpret_cast<const char*>(w.deflated.get(0)), *deflated);
    put32(p.chunk, crc(0, std::string_view(p.chunk).substr(4)));
    return p;
  }

  void stop(std::string error) {
    std::lock_guard lock(error_mu_);
    if (!failed_.exchange(true)) error_ = std::move(error);
  }

  const std::uint32_t height_, bands_;
  const std::size_t line_;
  const std::uint32_t strip_rows_;
  const std::size_t strips_;
  const RowSource& rows_;
  Joiner joiner_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex error_mu_;
  std::string error_;
};

}  // namespace

namespace {

// Every encoder's workers come from one pool, so images encoded at the same
// time share the cores and the buffers instead of each taking all of them. The
// buffers go when the last encoder does.
class Workers {
 public:
  static Workers& shared() {
    static Workers pool;
    return pool;
  }

  void join() {
    std::lock_guard lock(mu_);
    ++encoders_;
  }
  void leave() {
    std::lock_guard lock(mu_);
    if (--encoders_ == 0) {
      made_ -= idle_.size();
      idle_.clear();
    }
  }

  // Up to `wanted` workers: idle ones first, new ones while there are fewer
  // than one per core, and always at least one.
  std::vector<std::unique_ptr<Encoder::Worker>> take(std::size_t wanted) {
    std::lock_guard lock(mu_);
    std::vector<std::unique_ptr<Encoder::Worker>> out;
    for (; out.size() < wanted && !idle_.empty(); idle_.pop_back()) out.push_back(std::move(idle_.back()));
    for (; out.size() < wanted && (out.empty() || made_ < limit()); ++made_)
      out.push_back(std::make_unique<Encoder::Worker>());
    return out;
  }
  void give(std::vector<std::unique_ptr<Encoder::Worker>> workers) {
    std::lock_guard lock(mu_);
    for (auto& w : workers) idle_.push_back(std::move(w));
  }

  static std::size_t limit() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads); }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Encoder::Worker>> idle_;
  std::size_t made_ = 0;
  std::size_t encoders_ = 0;
};

}  // namespace

Encoder::Encoder() { Workers::shared().join(); }

Encoder::~Encoder() { Workers::shared().leave(); }

Result<std::string> Encoder::encode(std::uint32_t width, std::uint32_t height, std::uint32_t bands,
                                    const RowSource& rows) {
  if (width == 0 || height == 0 || bands < 1 || bands > 4) return fail("PNG encoding failed: empty image");
  Run run(width, height, bands, rows);
  auto workers = Workers::shared().take(std::min(Workers::limit(), run.strips()));
  {
    std::vector<std::jthread> helpers;  // joined at the end of this block
    for (std::size_t k = 1; k < workers.size(); ++k) helpers.emplace_back([&run, &w = *workers[k]] { run.work(w); });
    run.work(*workers[0]);
  }
  Workers::shared().give(std::move(workers));
  return run.finish();
}

Result<std::string> encode(std::uint32_t width, std::uint32_t height, std::uint32_t bands, const RowSource& rows) {
  return Encoder().encode(width, height, bands, rows);
}

}  // namespace imaging::png
