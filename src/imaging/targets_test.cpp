/*
 * Checks the path from a decoded RGBA screen to the exported PNG files: the crop arithmetic, the
 * blend onto white, then the names, labels, headers and pixels of the files written. The helpers
 * build small screens and export targets rooted in a temporary folder, and read PNG headers by
 * byte offset, so a header check does not depend on the image decoder. Later tests build on
 * earlier ones: the pixel test takes its expected image from the crop and flatten functions that
 * the first two tests check by themselves. The last tests cover failing folders, refused language
 * codes, undecodable input and the clearing of old output.
 */
#include "imaging/targets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "imaging/codec.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"

using imaging::Raster;
namespace targets = imaging::targets;
namespace fs = std::filesystem;

namespace {

// Width, height and PNG colour type (2 RGB, 6 RGBA) from a file's header.
struct PngHead {
  std::uint32_t width, height;
  // Holds -1 when the file is too short to have a header, a value that equals no colour type a
  // test expects.
  int colour_type;
  friend bool operator==(const PngHead&, const PngHead&) = default;
};
// Reads fixed offsets: 8 signature bytes, then the IHDR chunk's length and type put the width at
// byte 16, the height at 20 and the colour type at 25.
PngHead head_of(const fs::path& file) {
  const std::string b = testsupport::read_file(file);
  // PNG integers are big-endian. Each byte goes through uint8_t first because char may be signed:
  // the low byte of 2688 (0x0A80) is 0x80, which would otherwise sign-extend and set all the
  // higher bits.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
  };
  // 33 bytes are the signature (8) and the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum), so every read below stays inside the string.
  if (b.size() < 33) return {0, 0, -1};
  return {be32(16), be32(20), b[25]};
}

// Only builds paths and switches; nothing is created on disk here, which lets a test check that a
// refused call left no folder behind.
project::ExportTargets targets_in(const fs::path& dir, std::vector<bool> ios, std::vector<bool> android,
                                  std::vector<bool> desktop) {
  // The values are matched to the struct's fields by position, and three are paths and three are
  // switch lists, so swapping two of a kind would still compile.
  return {dir / "fastlane/screenshots/ios",
          dir / "fastlane/metadata/android",
          dir / "fastlane/screenshots/desktop",
          std::move(ios),
          std::move(android),
          std::move(desktop)};
}

// A small screen: opaque blue, with a fully transparent top-left quarter.
Raster screen() {
  Raster r(40, 80, 4);
  r.fill({0, 0, 255, 255});
  // Only alpha is cleared and the colour stays blue, so code that dropped alpha without blending
  // would leave this corner blue instead of white.
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) r.at(x, y)[3] = 0;
  return r;
}

// Keeps the order of the outputs, so a comparison with a list also checks the order in which sizes
// are written.
std::vector<std::string> labels(const std::vector<imaging::Output>& out) {
  std::vector<std::string> l;
  for (const auto& o : out) l.push_back(o.first);
  return l;
}

}  // namespace

TEST(FillAndCrop, CoversTheTargetAndCutsEqually) {
  struct Case {
    std::uint32_t w, h, tw, th;
    targets::CropPlan want;
  };
  // Worked through for 1290x2796 to 1320x2868: the ratios are 1.0233 and 1.0258, the larger one
  // gives a width of 1323.2, rounded to 1323, and the excess of 3 columns puts x at 1, leaving 2
  // on the right. For 1x1 to 3x2 the scale is 3, and the single extra row is cut from the bottom,
  // so y is 0.
  for (auto c : {
           Case{1290, 2796, 1242, 2688, {1242, 2692, 0, 2, 1242, 2688}},  // 2 rows off top and bottom
           {1290, 2796, 1290, 2796, {1290, 2796, 0, 0, 1290, 2796}},
           {1290, 2796, 1320, 2868, {1323, 2868, 1, 0, 1320, 2868}},     // odd excess: extra column on the right
           {1290, 2796, 2048, 2732, {2048, 4439, 0, 853, 2048, 2732}},   // iPad from a phone screen
           {1290, 2796, 1024, 500, {1024, 2219, 0, 859, 1024, 500}},     // feature graphic
           {2560, 1600, 1320, 2868, {4589, 2868, 1634, 0, 1320, 2868}},  // landscape canvas to a portrait size
           {2560, 1600, 1280, 800, {1280, 800, 0, 0, 1280, 800}},
           {1, 1, 3, 2, {3, 3, 0, 0, 3, 2}},
       })
    EXPECT_EQ(targets::plan_fill_and_crop(c.w, c.h, c.tw, c.th), c.want) << c.w << "x" << c.h << " to " << c.tw;

  // The ratios are 30/40 = 0.75 and 100/80 = 1.25, so the image is scaled to 50x100 and loses 10
  // columns on each side; the result must have the target's size and still carry alpha.
  const Raster cut = targets::fill_and_crop(screen(), 30, 100);
  EXPECT_EQ(cut.width, 30u);
  EXPECT_EQ(cut.height, 100u);
  EXPECT_EQ(cut.bands, 4u);
}

TEST(FlattenAlphaOntoWhite, BlendsInSinglePrecisionAndDropsAlpha) {
  struct Case {
    std::uint8_t c, a, want;
  };
  // Each case is colour, alpha, result. For 100 at alpha 128: 100 * 128/255 + 255 * 127/255 = 50.2
  // + 127 = 177.2, so 177. White at alpha 37 must stay 255, which a sum just under 255 would miss
  // if it were truncated.
  const std::vector<Case> cases{{0, 0, 255},     {200, 0, 255}, {0, 255, 0},   {100, 255, 100},
                                {100, 128, 177}, {0, 1, 254},   {255, 37, 255}};
  // One row with one pixel per case, so the column number is also the index of the case.
  Raster in(static_cast<std::uint32_t>(cases.size()), 1, 4);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto* p = in.at(static_cast<std::uint32_t>(i), 0);
    p[0] = p[1] = p[2] = cases[i].c, p[3] = cases[i].a;
  }
  const Raster out = targets::flatten_alpha_onto_white(in);
  ASSERT_EQ(out.bands, 3u);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(out.at(static_cast<std::uint32_t>(i), 0)[0], cases[i].want) << int(cases[i].c) << "/" << int(cases[i].a);
}

TEST(WriteSizes, WritesEachSwitchedOnSizeWithItsNameLabelAndLayout) {
  testsupport::TempDir dir;
  // Every switch is on: four iOS sizes, two Android and three desktop, nine files in all.
  auto t = targets_in(dir.path(), {true, true, true, true}, {true, true}, {true, true, true});
  // The two codes differ on purpose: labels and the iOS and desktop folders use "ar-SA", while the
  // Android folder uses "ar".
  auto out = targets::write_sizes(screen(), 1, "ar-SA", "ar", t);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(labels(*out),
            (std::vector<std::string>{
                "iOS iPhone 6.9\" Display [ar-SA] #1", "iOS iPhone 6.7\" Display [ar-SA] #1",
                "iOS iPhone 6.5\" Display [ar-SA] #1", "iOS iPad Pro (12.9-inch) [ar-SA] #1",
                "Android Phone [ar-SA] #1", "Android Feature [ar-SA] #1", "Desktop macOS (1280\u00d7800) [ar-SA] #1",
                "Desktop Windows (1280\u00d7720) [ar-SA] #1", "Desktop Widescreen (1920\u00d71080) [ar-SA] #1"}));
  struct Want {
    const char* rel;
    PngHead head;
  };
  const fs::path root = dir.path() / "fastlane";
  // Listed in the same order as the labels above, because the loop below pairs output i with entry
  // i. Colour type 2 means that no file keeps an alpha channel.
  const std::vector<Want> want{
      {"screenshots/ios/ar-SA/iPhone 6.9\" Display-01.png", {1320, 2868, 2}},
      {"screenshots/ios/ar-SA/iPhone 6.7\" Display-01.png", {1290, 2796, 2}},
      {"screenshots/ios/ar-SA/iPhone 6.5\" Display-01.png", {1242, 2688, 2}},
      {"screenshots/ios/ar-SA/iPad Pro (12.9-inch)-01.png", {2048, 2732, 2}},
      {"metadata/android/ar/images/phoneScreenshots/01.png", {1080, 2160, 2}},
      {"metadata/android/ar/images/featureGraphic.png", {1024, 500, 2}},
      {"screenshots/desktop/ar-SA/desktop_mac-01.png", {1280, 800, 2}},
      {"screenshots/desktop/ar-SA/desktop_win-01.png", {1280, 720, 2}},
      {"screenshots/desktop/ar-SA/desktop_wide-01.png", {1920, 1080, 2}},
  };
  // Must stop the test on a mismatch, since the loop indexes the outputs by the length of this
  // list.
  ASSERT_EQ(out->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Checks the returned path and then opens the expected one, so both a wrong report and a
    // missing file show up.
    EXPECT_EQ((*out)[i].second, root / want[i].rel);
    EXPECT_EQ(head_of(root / want[i].rel), want[i].head) << want[i].rel;
  }

  // The transparent corner is white in every store's files.
  for (std::size_t i : {1, 4, 5}) {
    // Decoding to RGBA gives four bands even for an RGB file, with alpha 255, hence the four
    // values compared below.
    auto file = imaging::codec::decode_rgba(testsupport::read_file((*out)[i].second));
    ASSERT_TRUE(file) << (*out)[i].first;
    // This point lies in the transparent quarter even after cropping. For the 1024x500 graphic the
    // screen is scaled to 1024x2048 and 774 rows are cut from the top, so row 5 is scaled row 779,
    // still above the quarter's edge at 1024.
    EXPECT_EQ(std::vector<int>(file->at(5, 5), file->at(5, 5) + 4), (std::vector<int>{255, 255, 255, 255}))
        << (*out)[i].first;
    // Twenty pixels in from the bottom right corner is well inside the opaque blue, far from the
    // edge that the scaling filter blurs.
    const std::uint32_t x = file->width - 20, y = file->height - 20;
    EXPECT_EQ(std::vector<int>(file->at(x, y), file->at(x, y) + 4), (std::vector<int>{0, 0, 255, 255}))
        << (*out)[i].first;
  }
}

TEST(WriteSizes, EachFileHoldsTheCutPixelsExactly) {
  // A screen with detail everywhere, so that a strip written at the wrong rows,
  // a shifted window or a wrong band would show.
  Raster busy(97, 61, 4);
  for (std::uint32_t y = 0; y < busy.height; ++y)
    for (std::uint32_t x = 0; x < busy.width; ++x) {
      // The casts wrap modulo 256 and each band follows its own formula, so neighbouring pixels
      // and bands differ. Alpha climbs from 0 to 228 over the first 20 columns, which brings
      // partial blending into the comparison.
      std::uint8_t* p = busy.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 11), p[1] = static_cast<std::uint8_t>(x * y);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 5), p[3] = static_cast<std::uint8_t>(x < 20 ? x * 12 : 255);
    }
  testsupport::TempDir dir;
  // One size per platform: the fourth iOS switch, the first Android one and the second desktop
  // one. A list may be shorter than its platform's sizes; those past its end are not written.
  auto out = targets::write_sizes(busy, 1, "en-US", "en-US",
                                  targets_in(dir.path(), {false, false, false, true}, {true}, {false, true}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 3u);
  // In output order, iOS, Android, desktop, since entry i is compared with output i.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{2048, 2732}, {1080, 2160}, {1280, 720}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The expected image comes from the same crop and flatten functions, so this test is about the
    // writing: whatever way the file is produced, it must equal the whole image computed in one
    // go.
    const Raster want =
        targets::flatten_alpha_onto_white(targets::fill_and_crop(busy, sizes[i].first, sizes[i].second));
    auto got = imaging::codec::decode_rgba(testsupport::read_file((*out)[i].second));
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->width, want.width);
    ASSERT_EQ(got->height, want.height);
    // Differences are counted and reported once per file; an expectation for each pixel could
    // print millions of failures for a 2048x2732 image.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < want.height; ++y)
      for (std::uint32_t x = 0; x < want.width; ++x)
        wrong += std::memcmp(got->at(x, y), want.at(x, y), want.bands) != 0;
    EXPECT_EQ(wrong, 0u) << (*out)[i].first;
  }
}

namespace {

// What a store reads of a PNG file before it takes it: the header's fields, whether a
// transparency chunk gives it alpha after all, and its size.
struct PngFacts {
  // The defaults break every rule below, so a file that cannot be parsed is reported as a failure
  // rather than passed over.
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = -1;
  bool transparency = false;
  std::size_t bytes = 0;
};
// Goes further than `head_of`: it checks the signature and walks the chunks, because a tRNS chunk
// can add transparency to a file whose colour type is plain RGB.
PngFacts facts_of(const fs::path& file) {
  const std::string b = testsupport::read_file(file);
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
  };
  PngFacts f{.bytes = b.size()};
  // The length test comes before `compare`, which throws when its start position is past the end
  // of the string.
  if (!b.starts_with("\x89PNG\r\n\x1a\n") || b.size() < 33 || b.compare(12, 4, "IHDR") != 0) return f;
  f.width = be32(16), f.height = be32(20), f.depth = b[24], f.colour_type = b[25];
  // A chunk takes 12 bytes besides its data (length, type, checksum), so from 8 the step over IHDR
  // is 12 + 13, to 33. The condition keeps both reads in range, and widening the length to size_t
  // stops a huge value from wrapping the sum in 32 bits.
  for (std::size_t at = 8; at + 12 <= b.size(); at += 12 + std::size_t{be32(at)})
    f.transparency = f.transparency || b.compare(at + 4, 4, "tRNS") == 0;
  return f;
}

// The stores' published rules for the files, as failures ("" when the file meets them).
// Google Play: phone screenshots JPEG or 24-bit PNG without alpha, each side 320 to
// 3840 pixels, the long side at most twice the short one, at most 8 MB; the feature
// graphic 1024 × 500, JPEG or 24-bit PNG without alpha. The App Store: PNG or JPEG in
// RGB, at one of the sizes its screenshot specifications list for the display.
std::string rgb24(const PngFacts& f) {
  if (f.depth != 8 || f.colour_type != 2)
    return fmt::format("not 24-bit RGB (depth {}, colour type {})", f.depth, f.colour_type);
  if (f.transparency) return "a transparency chunk";
  return "";
}
// Returns the first rule broken, so a file with several faults shows only one of them.
std::string play_screenshot(const PngFacts& f) {
  const std::uint32_t small = std::min(f.width, f.height), large = std::max(f.width, f.height);
  if (small < 320 || large > 3840) return fmt::format("a side outside 320-3840: {}x{}", f.width, f.height);
  // Exactly twice is allowed: 1080x2160 passes, while 1320x2868 would fail because 2868 is more
  // than 2640.
  if (large > 2 * small) return fmt::format("longer than twice its width: {}x{}", f.width, f.height);
  if (f.bytes > 8'000'000) return fmt::format("{} bytes, past 8 MB", f.bytes);
  return rgb24(f);
}
std::string play_feature_graphic(const PngFacts& f) {
  if (f.width != 1024 || f.height != 500) return fmt::format("not 1024x500: {}x{}", f.width, f.height);
  return rgb24(f);
}
// Width and height are compared in that order, so a listed size turned on its side does not match.
std::string app_store(const PngFacts& f, std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
  if (std::ranges::find(sizes, std::pair{f.width, f.height}) == sizes.end())
    return fmt::format("{}x{} is not a size of its display", f.width, f.height);
  return rgb24(f);
}

}  // namespace

TEST(WriteSizes, EveryFileMeetsItsStoresRulesEvenForAScreenThatDoesNotCompress) {
  // Noise in every channel, alpha included: the largest files the sizes can make,
  // and transparency everywhere to flatten.
  Raster noise(1290, 2796, 4);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (auto& byte : noise.px) byte = static_cast<std::uint8_t>(gen());
  testsupport::TempDir dir;
  auto out = targets::write_sizes(noise, 1, "en-US", "en-US",
                                  targets_in(dir.path(), {true, true, true, true}, {true, true}, {true, true, true}));
  ASSERT_TRUE(out) << out.error();
  // A file needs to match just one entry of its list; the 6.9 and 6.7 inch labels share the first
  // list.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> iphone_69{{1320, 2868}, {1290, 2796}, {1260, 2736}},
      iphone_65{{1242, 2688}, {1284, 2778}}, ipad_13{{2048, 2732}, {2064, 2752}};
  std::set<std::string> checked;
  for (const auto& [label, file] : *out) {
    const PngFacts f = facts_of(file);
    // Stays empty when the file meets its rules, which is what the expectation after the chain
    // compares with.
    std::string broken;
    if (label.starts_with("Android Phone"))
      broken = play_screenshot(f);
    else if (label.starts_with("Android Feature"))
      broken = play_feature_graphic(f);
    else if (label.starts_with("iOS iPhone 6.9") || label.starts_with("iOS iPhone 6.7"))
      broken = app_store(f, iphone_69);
    else if (label.starts_with("iOS iPhone 6.5"))
      broken = app_store(f, iphone_65);
    else if (label.starts_with("iOS iPad"))
      broken = app_store(f, ipad_13);
    else  // desktop files go to no store; RGB as the others
      broken = rgb24(f);
    EXPECT_EQ(broken, "") << label;
    // Cuts off the language and screen number: `Android Phone [en-US] #1` becomes `Android Phone`,
    // the form in which the table's names are built below.
    checked.insert(label.substr(0, label.find(" [")));
  }
  // Built from the size table itself, so a size added there without a file, or a file without a
  // table entry, makes the two sets differ. Android labels already carry their platform's name and
  // get no prefix.
  std::set<std::string> every;
  for (const auto& size : imaging::STORE_SIZES)
    every.insert(size.platform == imaging::Platform::Ios       ? fmt::format("iOS {}", size.label)
                 : size.platform == imaging::Platform::Desktop ? fmt::format("Desktop {}", size.label)
                                                               : std::string(size.label));
  EXPECT_EQ(checked, every) << "every size of the table made a file";
}

TEST(WriteSizes, NumbersScreensAndMakesTheFeatureGraphicFromScreenOneOnly) {
  testsupport::TempDir dir;
  struct Case {
    std::uint64_t index;
    std::vector<bool> ios, android, desktop;
    std::vector<std::string> files;  // relative to fastlane/
  };
  // Screen numbers are padded to two digits and never cut: 2 gives 02, 10 stays 10 and 100 stays
  // 100. The first case has the feature switch on, yet screen 2 makes no graphic. With every
  // switch off, or no switches at all, the call succeeds with an empty list.
  const std::vector<Case> cases{
      {2, {}, {true, true}, {}, {"metadata/android/en-US/images/phoneScreenshots/02.png"}},
      {1, {}, {true}, {}, {"metadata/android/en-US/images/phoneScreenshots/01.png"}},  // one switch: no feature
      {1, {}, {false, true}, {}, {"metadata/android/en-US/images/featureGraphic.png"}},
      {10, {false, false, false, true}, {}, {}, {"screenshots/ios/en-US/iPad Pro (12.9-inch)-10.png"}},
      {100, {}, {}, {true}, {"screenshots/desktop/en-US/desktop_mac-100.png"}},
      {1, {false, false, false, false}, {false, false}, {false, false, false}, {}},
      {1, {}, {}, {}, {}},
  };
  // The cases share one folder and earlier files stay in it, so the check uses the returned paths,
  // not a listing of the folder.
  for (const auto& c : cases) {
    auto out =
        targets::write_sizes(screen(), c.index, "en-US", "en-US", targets_in(dir.path(), c.ios, c.android, c.desktop));
    ASSERT_TRUE(out) << out.error();
    std::vector<std::string> got;
    for (const auto& [label, path] : *out) {
      got.push_back(fs::relative(path, dir.path() / "fastlane").string());
      EXPECT_TRUE(label.ends_with("#" + std::to_string(c.index))) << label;
    }
    EXPECT_EQ(got, c.files) << "screen " << c.index;
  }
}

TEST(WriteSizes, ReportsFolderFailuresAndRefusesOtherLanguageCodes) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "fastlane", "a file where the folder should be");
  // Both platforms would fail here; getting the iOS message shows that iOS is written first and
  // that its failure ends the call.
  auto ios_first = targets::write_sizes(screen(), 1, "en-US", "en-US", targets_in(dir.path(), {true}, {true}, {}));
  ASSERT_FALSE(ios_first);
  EXPECT_TRUE(ios_first.error().starts_with("Failed to create locale dir: ")) << ios_first.error();

  // With iOS off the same obstacle is met on the Android side, whose message names the full
  // folder.
  auto android = targets::write_sizes(screen(), 1, "en-US", "en-US", targets_in(dir.path(), {}, {true}, {}));
  ASSERT_FALSE(android);
  EXPECT_TRUE(android.error().starts_with(
      "Failed to create " + (dir.path() / "fastlane/metadata/android/en-US/images/phoneScreenshots").string() + ": "))
      << android.error();

  // The language folder itself taken by a file: refused, and the file keeps its mode.
  testsupport::TempDir taken;
  auto in_the_way = taken.path() / "fastlane/screenshots/ios/en-US";
  testsupport::write_file(in_the_way, "not a folder");
  // Set explicitly so that the mode compared afterwards does not depend on the process's umask.
  fs::permissions(in_the_way, fs::perms(0644));
  EXPECT_EQ(targets::write_sizes(screen(), 1, "en-US", "en-US", targets_in(taken.path(), {true}, {}, {})),
            fail("Failed to create locale dir: File exists"));
  EXPECT_EQ(testsupport::file_mode(in_the_way), 0644u);

  testsupport::TempDir clean;
  // The third pair has a valid locale with the wrong Play code (it should be "ar"), so the two
  // codes are checked as a pair; the message names the locale in each case.
  for (auto [locale, play] : {std::pair{"../../x", "../../x"}, {"de-DE", "de-DE"}, {"ar-SA", "ar-SA"}, {"", ""}}) {
    auto out = targets::write_sizes(screen(), 1, locale, play, targets_in(clean.path(), {true}, {true}, {true}));
    ASSERT_FALSE(out) << locale;
    EXPECT_EQ(out.error(), std::string("Not a store language: ") + locale);
  }
  // Language codes are checked before any folder is made, so four refused calls leave nothing
  // behind.
  EXPECT_FALSE(fs::exists(clean.path() / "fastlane"));
}

TEST(ResizeToTargets, DecodesTheScreenFirst) {
  testsupport::TempDir dir;
  auto bad = imaging::resize_to_targets("not an image", 1, "en-US", "en-US", targets_in(dir.path(), {true}, {}, {}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to decode image: ")) << bad.error();

  auto png = imaging::codec::encode_png(screen());
  ASSERT_TRUE(png);
  // The codes differ again: the label shows "zh-Hans" while the Android path uses "zh-CN".
  auto out = imaging::resize_to_targets(*png, 3, "zh-Hans", "zh-CN", targets_in(dir.path(), {}, {true}, {}));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().first, "Android Phone [zh-Hans] #3");
  EXPECT_EQ(out->front().second, dir.path() / "fastlane/metadata/android/zh-CN/images/phoneScreenshots/03.png");
}

TEST(ClearLocaleOutputs, RemovesPhoneAndDesktopFoldersOnlyInsideTheExportTree) {
  testsupport::TempDir dir, outside;
  const auto t = targets_in(dir.path(), {true}, {true, true}, {true});
  const fs::path phone = t.android_dir / "ar/images/phoneScreenshots/01.png";
  const fs::path feature = t.android_dir / "ar/images/featureGraphic.png";
  const fs::path desktop = t.desktop_dir / "ar-SA/desktop_mac-01.png";
  const fs::path ios = t.ios_dir / "ar-SA/iPhone 6.7\" Display-01.png";
  for (const auto& f : {phone, feature, desktop, ios}) testsupport::write_file(f, "x");

  // Only iOS is switched on in these targets, so the Android and desktop folders must be left
  // alone.
  imaging::clear_locale_outputs(targets_in(dir.path(), {true}, {}, {}), "ar-SA", "ar");  // nothing exported there
  EXPECT_TRUE(fs::exists(phone) && fs::exists(desktop));

  // Whole folders go, not single files. The feature graphic sits beside the phone folder and
  // survives, as do the iOS files, although iOS is switched on in these targets.
  imaging::clear_locale_outputs(t, "ar-SA", "ar");
  EXPECT_FALSE(fs::exists(phone.parent_path()));
  EXPECT_FALSE(fs::exists(desktop.parent_path()));
  EXPECT_TRUE(fs::exists(feature));
  EXPECT_TRUE(fs::exists(ios));

  // A language code that is not a store language never names a folder to delete.
  testsupport::write_file(dir.path() / "keep/file", "x");
  imaging::clear_locale_outputs(t, "../../keep", "../../keep");
  EXPECT_TRUE(fs::exists(dir.path() / "keep/file"));

  // A link inside the tree that points elsewhere is not followed.
  testsupport::write_file(outside.path() / "precious", "x");
  // The link needs its parent folder; the call is no error when the folder is already there.
  fs::create_directories(t.desktop_dir);
  fs::create_directory_symlink(outside.path(), t.desktop_dir / "en-US");
  imaging::clear_locale_outputs(t, "en-US", "en-US");
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));
}
