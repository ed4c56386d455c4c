/*
 * Tests the manual screenshot style at three levels: a single screen, the driver that goes through
 * all languages, and the window's job around it. `Fixture` builds a small project on disk, and
 * `run` drives `generate_manual_images` to its end and gathers the result, the log and the preview
 * addresses in an `Outcome`. The tests then compare these with the files written, down to single
 * pixels. The window tests mount a view instead and read its signals and the saved state.
 */
#include "workspace/jobs/generate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/crypto.hpp"
#include "imaging/codec.hpp"
#include "imaging/raster_test_support.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/ws.hpp"
#include "workspace/ws_test_support.hpp"

using imaging::Raster;
using imaging::Rgba;
using imaging::testing::pixel;
namespace generate = workspace::jobs::generate;
namespace fs = std::filesystem;

namespace {

// Differs from both canvas colours and from black and white captions, so a matching pixel can only
// be the screenshot.
constexpr Rgba kSourceShot{200, 20, 20, 255};

fs::path write_png(const fs::path& file, std::uint32_t w, std::uint32_t h, Rgba c) {
  Raster r(w, h, 4);
  r.fill(c);
  testsupport::write_file(file, *imaging::codec::encode_png(r));
  return file;
}

// A failed decode is reported here, but the test goes on with an empty raster, so callers that
// read pixels should first assert the size.
Raster read_png(const fs::path& file) {
  auto r = imaging::codec::decode_rgba(testsupport::read_file(file));
  EXPECT_TRUE(r) << file;
  return r ? *r : Raster{};
}

// A run of the driver with its log lines and preview addresses.
struct Outcome {
  // Starts as a failure, so an outcome that was never filled in cannot pass for a success.
  Result<std::vector<imaging::Output>> result = fail("not run");
  std::vector<std::string> log;
  std::vector<std::string> previews;
};

Outcome run(const fs::path& dir, const project::ProjectState& state) {
  rt::Runtime runtime(2);
  Outcome r;
  // The driver writes to this same shared log, which is why its lines can be read here after the
  // run.
  workspace::jobs::Log::Shared lines;
  // `block_on` returns when the task has finished, so the callback's reference to `r` stays valid
  // for as long as it can be called.
  r.result = rt::block_on(runtime, generate::generate_manual_images(dir, state, lines, [&](std::string url) {
                            r.previews.push_back(std::move(url));
                          }));
  r.log = lines.lines();
  return r;
}

// A phone project in a folder whose path has a space, two languages, the
// 6.7-inch iPhone size and both Android sizes on.
struct Fixture {
  testsupport::TempDir tmp;
  // `dir` is initialised from `tmp`, so it has to be declared after it. The space in the name must
  // turn up as `%20` in the preview addresses.
  fs::path dir = tmp.path() / "my app";
  project::ProjectState state;

  Fixture() {
    state.locales = {"en-US", "ar-SA"};
    state.locale_sources["en-US"] = {write_png(dir / "shots/a.png", 117, 253, kSourceShot),
                                     write_png(dir / "shots/b.png", 117, 253, kSourceShot),
                                     write_png(dir / "shots/c.png", 117, 253, kSourceShot)};
    state.locale_sources["ar-SA"] = {write_png(dir / "shots/d.png", 90, 200, kSourceShot)};
    // The texts are matched to screens by position: the second has a title without a subtitle, and
    // the Arabic language has no texts at all.
    state.locale_texts["en-US"] = {{"Plan trips", "In seconds"}, {"Share", ""}};  // screen 3 has none
    state.primary_color = "#3B82F6";
    state.secondary_color = "";
    state.ios_targets = {false, true, false, false};
    state.android_targets = {true, true};
  }
  fs::path ios(const std::string& locale, int n) const {
    return dir / "fastlane/screenshots/ios" / locale / fmt::format("iPhone 6.7\" Display-{:02}.png", n);
  }
  // Android folders use the Play name of a language, which can differ from the store one: `ar-SA`
  // is written under `ar`, while `en-US` stays as it is.
  fs::path phone(const std::string& play, int n) const {
    return dir / "fastlane/metadata/android" / play / fmt::format("images/phoneScreenshots/{:02}.png", n);
  }
};

}  // namespace

TEST(GenerateManualImages, RendersEveryLanguageAndScreenEndToEnd) {
  Fixture f;
  // Number 7 is higher than any screen of the language, so the run cannot overwrite these files.
  // If one disappears, it was removed on purpose.
  const fs::path stale_phone = f.phone("ar", 7), stale_ios = f.ios("ar-SA", 7);
  testsupport::write_file(stale_phone, "old");
  testsupport::write_file(stale_ios, "old");

  const Outcome r = run(f.dir, f.state);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "\u2500\u2500\u2500 Generating locale: en-US (3 image(s)) \u2500\u2500\u2500",
                       "[en-US] Processing image 1/3\u2026",
                       "Saved: iOS iPhone 6.7\" Display [en-US] #1",
                       "Saved: Android Phone [en-US] #1",
                       "Saved: Android Feature [en-US] #1",
                       "[en-US] Processing image 2/3\u2026",
                       "Saved: iOS iPhone 6.7\" Display [en-US] #2",
                       "Saved: Android Phone [en-US] #2",
                       "[en-US] Processing image 3/3\u2026",
                       "Saved: iOS iPhone 6.7\" Display [en-US] #3",
                       "Saved: Android Phone [en-US] #3",
                       "\u2500\u2500\u2500 Generating locale: ar-SA (1 image(s)) \u2500\u2500\u2500",
                       "[ar-SA] Processing image 1/1\u2026",
                       "Saved: iOS iPhone 6.7\" Display [ar-SA] #1",
                       "Saved: Android Phone [ar-SA] #1",
                       "Saved: Android Feature [ar-SA] #1",
                       "Done! Manual screenshots generated for 2 locale(s).",
                   }));
  // English gives 3 + 2 + 2 files and Arabic 3, because the feature graphic is made for the first
  // screen of a language alone. Index 8 is thus the second Arabic file, after its iOS one at 7.
  ASSERT_EQ(r.result->size(), 10u);
  EXPECT_EQ((*r.result)[0], (imaging::Output{"iOS iPhone 6.7\" Display [en-US] #1", f.ios("en-US", 1)}));
  EXPECT_EQ((*r.result)[8], (imaging::Output{"Android Phone [ar-SA] #1", f.phone("ar", 1)}));

  // One preview per screen: the 6.7-inch file, its path percent-encoded.
  ASSERT_EQ(r.previews.size(), 4u);
  // Index 3 is the Arabic screen, after the three English ones.
  EXPECT_EQ(r.previews[3], "/localimg/" + crypto::percent_encode(f.ios("ar-SA", 1).string()));
  EXPECT_NE(r.previews[0].find("%2Fmy%20app%2Ffastlane%2F"), std::string::npos) << r.previews[0];

  // The stale phone screenshots of a language go; iOS files are only replaced by name.
  EXPECT_FALSE(fs::exists(stale_phone));
  EXPECT_TRUE(fs::exists(stale_ios));

  // Odd screens on the primary colour, even ones on the lightened primary; the
  // caption is white on the dark canvas, black on the light one, absent without text.
  const Rgba primary{59, 130, 246, 255}, secondary{117, 167, 248, 255};
  struct Screen {
    int n;
    Rgba canvas;
    // Empty when the screen has no caption, in which case the caption area must be bare canvas.
    std::optional<Rgba> ink;
  };
  for (auto s : {Screen{1, primary, Rgba{255, 255, 255, 255}}, {2, secondary, Rgba{0, 0, 0, 255}}, {3, primary, {}}}) {
    const Raster img = read_png(f.ios("en-US", s.n));  // the 6.7-inch size is the canvas itself
    ASSERT_EQ(img.width, 1290u);
    EXPECT_EQ(pixel(img, 5, 5), s.canvas) << s.n;
    // 194 + 451 = 645 is the middle column of the 1290-pixel canvas, and row 1672 lies well inside
    // the screenshot below the caption.
    EXPECT_EQ(pixel(img, 194 + 451, 698 + 974), kSourceShot) << s.n;
    int ink = 0, other = 0;
    // These rows end above row 698, where the screenshot area starts, so anything here that is not
    // canvas belongs to the caption.
    for (std::uint32_t y = 150; y < 690; ++y)
      for (std::uint32_t x = 0; x < 1290; ++x) {
        const Rgba p = pixel(img, x, y);
        // Counts pixels of the pure caption colour. Smoothed glyph edges are mixtures and do not
        // match, so the test asks for more than 500 rather than an exact number.
        ink += s.ink && p == *s.ink;
        other += p != s.canvas;
      }
    if (s.ink)
      EXPECT_GT(ink, 500) << s.n;
    else
      EXPECT_EQ(other, 0) << s.n;
  }
}

// With no 6.7-inch iPhone file among the outputs, the preview falls back to the first file
// written, here the Windows size.
TEST(GenerateManualImages, DesktopProjectsUseTheLandscapeCanvasAndPreviewTheFirstFile) {
  Fixture f;
  f.state.platform_type = project::PlatformType::Desktop;
  f.state.export_ios = f.state.export_android = false;
  f.state.locales = {"en-US"};
  f.state.desktop_targets = {false, true, true};
  const Outcome r = run(f.dir, f.state);
  ASSERT_TRUE(r.result) << r.result.error();
  // Three screens in two sizes each; the first desktop flag is off.
  ASSERT_EQ(r.result->size(), 6u);
  const fs::path win = f.dir / "fastlane/screenshots/desktop/en-US/desktop_win-01.png";
  EXPECT_EQ((*r.result)[0], (imaging::Output{"Desktop Windows (1280\u00d7720) [en-US] #1", win}));
  EXPECT_EQ(r.previews[0], "/localimg/" + crypto::percent_encode(win.string()));
  const Raster wide = read_png(f.dir / "fastlane/screenshots/desktop/en-US/desktop_wide-01.png");
  EXPECT_EQ(wide.width, 1920u);
  EXPECT_EQ(wide.bands, 4u);  // decoded with an alpha band added; the file itself is RGB
}

// The number of log lines shows where a run stopped. Screens are composed two at a time, so a
// later one may already be under way, yet nothing of it may appear in the log after an earlier one
// fails.
TEST(GenerateManualImages, EndsAtTheFirstFailureWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::string message_start;
    std::size_t log_lines;
  };
  // The faults in the language list are found before the first line is logged, hence 0. A bad
  // first image leaves 2 lines, the heading and `Processing image 1`; a bad second one leaves 6,
  // with the three files saved for screen 1 and the next `Processing` line.
  const std::vector<Case> cases{
      {"language without sources",
       [](Fixture& f) {
         // `fr-FR` has no entry and `hi` an empty one, and both count as missing. They are named
         // together in `locales` order, with `ar-SA` between them left out because it has a
         // source.
         f.state.locales = {"en-US", "fr-FR", "ar-SA", "hi"};
         f.state.locale_sources["hi"] = {};
       },
       "No images for locale(s): fr-FR, hi. Add images in each language tab.", 0},
      {"language that is not a store language",
       [](Fixture& f) {
         f.state.locales = {"en-US", "../../x"};
         // The sources are filled in so that the missing-sources check passes and the name itself
         // is refused. Language names become folder names, and this one would lead out of the
         // export folder.
         f.state.locale_sources["../../x"] = f.state.locale_sources["en-US"];
       },
       "Not a store language: ../../x", 0},
      {"missing source file", [](Fixture& f) { f.state.locale_sources["en-US"][1] = f.dir / "gone.png"; },
       "Failed to read image 2: ", 6},
      {"not an image",
       [](Fixture& f) {
         testsupport::write_file(f.dir / "notes.png", "just text");
         f.state.locale_sources["en-US"][0] = f.dir / "notes.png";
       },
       "Failed to decode image 1: ", 2},
      {"export folder blocked", [](Fixture& f) { testsupport::write_file(f.dir / "fastlane", "a file"); },
       "Resize failed for [en-US] screen 1: Failed to create locale dir: ", 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.change(f);
    const Outcome r = run(f.dir, f.state);
    ASSERT_FALSE(r.result) << c.name;
    EXPECT_TRUE(r.result.error().starts_with(c.message_start)) << c.name << ": " << r.result.error();
    EXPECT_EQ(r.log.size(), c.log_lines) << c.name;  // the failure itself is not logged
  }
}

TEST(GenerateManualImages, AScreenshotCutShortEndsTheRunAndWritesNothingForIt) {
  // A real screenshot's file, cut to 40% of its bytes: libvips would decode it
  // whole, filling what is missing with black.
  Fixture f;
  // A flat image would shrink to very few bytes. This varied pattern fills most of the file with
  // pixel data, so the cut falls within it.
  Raster detail(117, 253, 4);
  for (std::uint32_t y = 0; y < detail.height; ++y)
    for (std::uint32_t x = 0; x < detail.width; ++x)
      for (std::uint32_t b = 0; b < 4; ++b)
        detail.at(x, y)[b] = static_cast<std::uint8_t>((x * 31 + y * 17 + b * 101) ^ (x * y));
  const std::string png = *imaging::codec::encode_png(detail);
  const fs::path cut = f.dir / "shots/cut short.png";
  testsupport::write_file(cut, png.substr(0, png.size() * 2 / 5));
  f.state.locale_sources["en-US"][1] = cut;

  const Outcome r = run(f.dir, f.state);
  ASSERT_FALSE(r.result) << "a damaged screenshot was taken";
  EXPECT_TRUE(r.result.error().starts_with("Failed to decode image 2: " + cut.string() + ": ")) << r.result.error();
  // Results are taken in order, so screen 1 is complete on disk although screen 2 failed, and
  // screen 2 has left no file in either store's folder.
  EXPECT_TRUE(fs::exists(f.ios("en-US", 1)));
  EXPECT_FALSE(fs::exists(f.ios("en-US", 2)));
  EXPECT_FALSE(fs::exists(f.phone("en-US", 2)));
}

TEST(GenerateManualImages, ACaptionCharacterNoFontHasEndsTheRunNamingTheLanguageAndTheCharacter) {
  Fixture f;
  // U+0378 is not assigned to a character in Unicode, so no font is expected to have it. The
  // Arabic title can be drawn, which leaves the subtitle as the cause.
  f.state.locale_texts["ar-SA"] = {{"تتبع كل تمرين", "Open \u0378 now"}};
  const Outcome r = run(f.dir, f.state);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), "The Arabic caption of screen 1 cannot be drawn: no installed font has U+0378");
  // Nothing of that screen is written; the screens before it are.
  EXPECT_FALSE(fs::exists(f.ios("ar-SA", 1)));
  EXPECT_FALSE(fs::exists(f.phone("ar", 1)));
  // English comes first in `locales`, so its last screen was written before the Arabic one failed.
  EXPECT_TRUE(fs::exists(f.ios("en-US", 3)));
}

TEST(RenderManualScreen, EveryStoreSizeKeepsItsPixels) {
  // A source with detail and partial transparency everywhere, cut to all nine
  // sizes; digests of the decoded pixels as the encoder before a faster one
  // wrote them, so a change of encoder, flattening or work order that changed
  // one pixel shows here.
  testsupport::TempDir tmp;
  Raster busy(301, 517, 4);
  for (std::uint32_t y = 0; y < busy.height; ++y)
    for (std::uint32_t x = 0; x < busy.width; ++x) {
      std::uint8_t* p = busy.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y), p[1] = static_cast<std::uint8_t>(x * y / 3);
      // The top 100 rows take their alpha from x, which runs from 0 to 255 and then starts again
      // at 0 for columns 256 to 300. The rows below are opaque.
      p[2] = static_cast<std::uint8_t>((x ^ y) * 3), p[3] = static_cast<std::uint8_t>(y < 100 ? x : 255);
    }
  const fs::path source = tmp.path() / "busy.png";
  testsupport::write_file(source, *imaging::codec::encode_png(busy));
  // Four iOS, two Android and three desktop flags make the nine sizes. The index passed below has
  // to be 1, since the feature graphic is among them.
  project::ExportTargets targets{tmp.path() / "ios",       tmp.path() / "android", tmp.path() / "desktop",
                                 {true, true, true, true}, {true, true},           {true, true, true}};
  auto rendered = generate::render_manual_screen(source, 1, "Plan trips", "In seconds", {59, 130, 246, 255}, true,
                                                 "en-US", "en-US", targets);
  ASSERT_TRUE(rendered) << rendered.error();
  // Listed in the order the files are written. The caption is part of the picture, so different
  // fonts would change the digests too.
  const std::vector<std::string> want = {
      "a54873f07d88e8d6306c3234b9cd0864fbbe4cac794f2ccb1654cd2aab33a338",
      "c445ab601c75ecf256aa9f0d96415f610455e2f3c91e2225dacb358fd68a9f0d",
      "8a5da8e42c48796cbf51ff3828a03e8414af4144193810ed40d79a14dab5891a",
      "bcc6e3255a9279c9eaf0e43b2d92348809e552f235370159da251202e18e8a5b",
      "69d67a02201b89cb98004e1d867416bae9d33206cc7af38a35cd81844293d9ec",  // 1080 × 2160
      "d380d28cf34e5f6764d263c27ec3ce47e18af476ff2fdb2500d759109a67b61a",
      "7c37b425db72636c1a36e18a57c4c4c849c311eec6eceaaa87566a9997498ec2",
      "32a1e0bcfbe8d725fd8cea9c932c13601321a9aa0913c8e08d2eec1ef2cc40c7",
      "976195f3c9274b55051182beb1d8e54990cf1bb771031e7f0a9a3ed030520b14",
  };
  std::vector<std::string> got;
  for (const auto& [label, file] : rendered->written) {
    const Raster img = read_png(file);
    // Hashes the decoded pixels, not the file, so another compression of the same picture still
    // matches.
    got.push_back(crypto::sha256_hex(std::string_view(reinterpret_cast<const char*>(img.px.data()), img.px.size())));
  }
  EXPECT_EQ(got, want);
}

// An empty language list is a success, not an error: the run logs its closing line and does not
// even create the export folder.
TEST(GenerateManualImages, NoLanguagesWritesNothing) {
  Fixture f;
  f.state.locales.clear();
  const Outcome r = run(f.dir, f.state);
  ASSERT_TRUE(r.result) << r.result.error();
  EXPECT_TRUE(r.result->empty());
  EXPECT_EQ(r.log, std::vector<std::string>{"Done! Manual screenshots generated for 0 locale(s)."});
  EXPECT_FALSE(fs::exists(f.dir / "fastlane"));
}

// Each colour is judged by itself. An invalid primary such as `#12345` or `#GGGGGG` becomes the
// default blue without affecting a valid secondary, while an empty or unreadable secondary is
// derived from whichever primary is in force. Black shows the rounding: 0.3 × 255 = 76.5 gives 76.
TEST(CanvasColours, FallBackToTheDefaultAndTheLightenedPrimary) {
  struct Case {
    const char *primary, *secondary;
    Rgba first, second;
  };
  const Rgba blue{59, 130, 246, 255}, light{117, 167, 248, 255};
  for (auto c : {Case{"#3B82F6", "#FFFFFF", blue, {255, 255, 255, 255}},
                 {"#3B82F6", "", blue, light},
                 {"#3B82F6", "sky", blue, light},
                 {"#12345", "", blue, light},
                 {"#GGGGGG", "#000000", blue, {0, 0, 0, 255}},
                 {"#000000", "", {0, 0, 0, 255}, {76, 76, 76, 255}}}) {
    project::ProjectState s;
    s.primary_color = c.primary;
    s.secondary_color = c.secondary;
    EXPECT_EQ(generate::canvas_colours(s), std::make_pair(c.first, c.second)) << c.primary << " " << c.secondary;
  }
}

TEST(GenerateManual, FailsAtOnceWhenALanguageHasNoScreenshots) {
  auto state = project::ProjectState::with_defaults();
  state.locales = {"en-US", "fr-FR"};
  // This file need not exist: the start check looks at the lists of sources, not at the disk.
  state.locale_sources["en-US"] = {"/shots/a.png"};
  workspace::testing::MountedView view(state);
  const auto& ws = view.ws();
  // This copy writes to the view's own log, as the comparison at the end of the test shows.
  workspace::jobs::Log log = ws.app_log;
  log.push("from the last run");
  generate::generate_manual(ws);
  view.h().settle();
  EXPECT_EQ(ws.app_phase.peek(),
            (workspace::AppPhase{workspace::AppPhase::Failed,
                                 "No images for locale(s): fr-FR. Add images in each language tab."}));
  EXPECT_EQ(ws.app_log.peek(), (workspace::ws::LogLines{"from the last run"})) << "the log is not touched";
  EXPECT_FALSE(ws.drawer_open.peek()) << "nor the drawer";
}

TEST(GenerateManual, RunsInTheDrawerAndSavesTheScreens) {
  testsupport::TempDir shots;
  auto state = project::ProjectState::with_defaults();
  state.locale_sources["en-US"] = {write_png(shots / "a.png", 60, 120, kSourceShot)};
  state.ios_targets = {false, true, false, false};
  state.export_android = false;
  state.output_paths = {{"old", "/old.png"}};
  workspace::testing::MountedView view(state);
  const auto& ws = view.ws();
  // Taken before the job starts, to compare with the value after it.
  const auto tick = ws.tick.peek();
  generate::generate_manual(ws);
  // Waits for either ending, so a failed run shows up in the phase check below instead of as a
  // time-out.
  view.h().wait_until([&] {
    const auto kind = ws.app_phase.peek().kind;
    return kind == workspace::AppPhase::Generated || kind == workspace::AppPhase::Failed;
  });
  EXPECT_EQ(ws.app_phase.peek(), workspace::AppPhase(workspace::AppPhase::Generated));
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::Screenshots);
  EXPECT_EQ(ws.app_log.peek().back(), "Done! Manual screenshots generated for 1 locale(s).");
  EXPECT_EQ(view.h().find(".drawer-chip-text").text(), "Generated");

  const auto saved = project::load_project_state(view.folder());
  // One entry means that the new file replaced `/old.png` instead of being added to it.
  ASSERT_EQ(saved.output_paths.size(), 1u);
  EXPECT_EQ(saved.output_paths[0].second, view.folder() / "fastlane/screenshots/ios/en-US/iPhone 6.7\" Display-01.png");
  ASSERT_EQ(saved.generated_urls.size(), 1u);
  EXPECT_TRUE(saved.generated_urls[0].starts_with("/localimg/")) << saved.generated_urls[0];
  // The state in memory and the one on disk must agree, or the next save would undo part of what
  // the job recorded.
  EXPECT_EQ(ws.state.peek(), saved);
  EXPECT_EQ(ws.tick.peek(), tick) << "a screenshot run leaves the checks alone";
}

// The source passes the start check because it is listed, and fails once the job tries to read it.
TEST(GenerateManual, AFailedRunKeepsTheRecordedFilesForLaterSaves) {
  auto state = project::ProjectState::with_defaults();
  state.locale_sources["en-US"] = {"/no/such/shot.png"};
  state.output_paths = {{"old", "/old.png"}};
  workspace::testing::MountedView view(state);
  const auto& ws = view.ws();
  generate::generate_manual(ws);
  view.h().wait_until([&] { return ws.app_phase.peek().kind == workspace::AppPhase::Failed; });
  // Changing an unrelated field saves the whole state again, which would expose a run that had
  // cleared the recorded files in memory.
  ws.update([](project::ProjectState& s) { s.primary_color = "#000000"; });
  EXPECT_EQ(project::load_project_state(view.folder()).output_paths, state.output_paths);
}
