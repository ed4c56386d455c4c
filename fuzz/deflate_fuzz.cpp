// The deflate walk against zlib's raw inflate: whatever the input, both take it
// or both refuse it, and where both take it they agree on where the stream ends
// and how many bytes it inflates to. The input is split in two where its first
// byte says, so the walk is also checked across pieces.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "imaging/deflate.hpp"

namespace {

using fuzz::check;

struct Inflated {
  bool whole = false;  // the stream ended, without an error
  std::uint64_t bytes = 0, out = 0;
};

Inflated inflate_raw(std::string_view stream) {
  z_stream z{};
  check(inflateInit2(&z, -15) == Z_OK, "zlib starts");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string buffer(std::size_t{1} << 16, '\0');
  Inflated got;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    got.out += buffer.size() - z.avail_out;
    if (status == Z_OK && z.avail_in == 0 && z.avail_out > 0) break;  // wants more input
  }
  got.whole = status == Z_STREAM_END;
  got.bytes = stream.size() - z.avail_in;
  inflateEnd(&z);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = std::min<std::size_t>(data[0], stream.size());
  const auto walked = imaging::deflate::walk({stream.substr(0, cut), stream.substr(cut)});
  const Inflated z = inflate_raw(stream);
  check(walked.has_value() == z.whole, "the walk takes what zlib takes, and only that");
  if (!walked) return 0;
  check(walked->bytes == z.bytes, "the stream ends where zlib's ends");
  check(walked->out == z.out, "it inflates to as many bytes as zlib's");
  return 0;
}
