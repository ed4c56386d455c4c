/*
 * Checks the colour parser, the table of store sizes, the drawn icon and the logo address against
 * fixed expected values. The icon is compared at chosen pixels and then by counts over the whole
 * image, so both a local shift and a change of overall shape show up. The logo is decoded back to
 * bytes and compared with the stored resource, so the test needs no copy of the encoded text.
 */
#include "imaging.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <thread>

#include "resources.hpp"

using imaging::Rgba;

TEST(ParseHexColor, ReadsPairsAndRejectsWhatIsNotAColour) {
  struct Case {
    const char* text;
    std::optional<Rgba> want;
  };
  for (auto c : {
           Case{"#3B82F6", Rgba{59, 130, 246, 255}},
           {"3b82f6", Rgba{59, 130, 246, 255}},
           {"##FFFFFF", Rgba{255, 255, 255, 255}},
           {"#11223380", Rgba{0x11, 0x22, 0x33, 255}},  // an alpha pair is ignored
           {"#1122334", std::nullopt},                  // odd length
           {"#12345", std::nullopt},
           {"#GGGGGG", std::nullopt},
           {"#12 456", std::nullopt},
           {"#1234", std::nullopt},  // two pairs
           {"", std::nullopt},
           {"#", std::nullopt},
           {"blue", std::nullopt},
       })
    EXPECT_EQ(imaging::parse_hex_color(c.text), c.want) << c.text;
}

TEST(StoreSizes, HoldTheNineSizesInPlatformOrder) {
  ASSERT_EQ(imaging::STORE_SIZES.size(), 9u);
  // The literal is split after \x97 because a hex escape takes in all hex digits that follow it,
  // and "800" would become part of the escape.
  EXPECT_EQ(imaging::STORE_SIZES[0].label,
            "macOS (1280\xC3\x97"
            "800)");  // U+00D7, not the letter x
  EXPECT_EQ(imaging::STORE_SIZES[4].label, "iPhone 6.7\" Display");
  EXPECT_EQ(imaging::STORE_SIZES[4].width, 1290u);
  EXPECT_EQ(imaging::STORE_SIZES[4].height, 2796u);
  EXPECT_EQ(imaging::STORE_SIZES[8].id, "android_feature");
  // An index counts within a run of entries of one platform: it goes up by one while the platform
  // stays the same and restarts at 0 when it changes.
  for (std::size_t k = 1; k < imaging::STORE_SIZES.size(); ++k) {
    const auto &prev = imaging::STORE_SIZES[k - 1], &cur = imaging::STORE_SIZES[k];
    EXPECT_EQ(cur.index, prev.platform == cur.platform ? prev.index + 1 : 0u) << cur.id;
  }
}

namespace {
// Pixels lie row after row, four bytes each: in an icon 64 wide, row 5, column 32 starts at byte
// (5 * 64 + 32) * 4 = 1408. There is no bounds check, so the caller has to know the size.
Rgba icon_pixel(const webview::Icon& icon, int row, int col) {
  const auto* p =
      reinterpret_cast<const std::uint8_t*>(&icon.rgba[(static_cast<std::size_t>(row) * icon.width + col) * 4]);
  return {p[0], p[1], p[2], p[3]};
}
}  // namespace

TEST(MakeIcon, DrawsTheDiscAndTheTwoCards) {
  const auto icon = imaging::make_icon();
  ASSERT_EQ(icon.width, 64);
  ASSERT_EQ(icon.height, 64);
  // 64 * 64 pixels of four bytes. It is an ASSERT because the pixel reads below would run past a
  // shorter buffer.
  ASSERT_EQ(icon.rgba.size(), 16384u);
  struct Case {
    int row, col;
    Rgba want;
  };
  for (auto c : {
           Case{0, 0, {0, 120, 212, 0}},    // outside the disc
           {63, 63, {118, 60, 192, 0}},     // far corner
           {5, 32, {34, 102, 206, 255}},    // gradient inside the disc
           {32, 0, {30, 105, 207, 255}},    // left edge of the disc
           {31, 31, {255, 255, 255, 255}},  // card A
           {14, 17, {29, 105, 207, 255}},   // outside card A's rounded corner
           {14, 20, {255, 255, 255, 255}},  // on card A's top edge
       })
    EXPECT_EQ(icon_pixel(icon, c.row, c.col), c.want) << c.row << "," << c.col;

  // White is counted by colour alone, whatever the alpha; opaque counts alpha 255 alone, so partly
  // transparent pixels drop out of it.
  int white = 0, opaque = 0;
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) {
      auto p = icon_pixel(icon, i, j);
      white += p.r == 255 && p.g == 255 && p.b == 255;
      opaque += p.a == 255;
    }
  EXPECT_EQ(white, 1009);
  EXPECT_EQ(opaque, 3228);
}

TEST(LogoMarkSrc, IsTheStoredPngAsADataAddressBuiltOnce) {
  std::string from_thread;
  // The two threads may both make the first call, which exercises the one-time building under a
  // race. The thread's copy is read after the join, when it is complete.
  std::thread t([&] { from_thread = imaging::logo_mark_src(); });
  const std::string& src = imaging::logo_mark_src();
  t.join();
  EXPECT_EQ(from_thread, src);
  EXPECT_EQ(&imaging::logo_mark_src(), &src);

  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(src.starts_with(prefix));
  const std::string b64 = src.substr(prefix.size());
  EXPECT_EQ(b64.size() % 4, 0u);
  EXPECT_TRUE(std::ranges::all_of(
      b64, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; }));
  std::string decoded(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 0);
  // EVP_DecodeBlock counts padding as decoded bytes: 8 characters ending in "==" give n = 6 though
  // 4 bytes are real, so one byte is dropped for each "=".
  decoded.resize(static_cast<std::size_t>(n) - std::count(b64.end() - 2, b64.end(), '='));
  EXPECT_EQ(decoded, resources::logo_mark());
  EXPECT_TRUE(decoded.starts_with("\x89PNG\r\n\x1a\n"));
}
