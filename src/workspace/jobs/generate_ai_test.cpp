/*
 * Runs the window's AI screenshot job against a local fake of the text-to-image service and checks
 * what it sends, logs, writes and saves. A test sets up the fake server, then `UseFal`, then a
 * `Project`, then a mounted view; the order matters because a workspace takes its service
 * addresses when it is opened. `run_to_end` starts the job and waits for its last phase, after
 * which the tests read the view's signals, the state file loaded again from disk and the image
 * files. The requests the fake recorded show how far a run got before it ended.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "imaging/codec.hpp"
#include "imaging/fal.hpp"
#include "imaging/prompt.hpp"
#include "imaging/raster_test_support.hpp"
#include "net/fake_server.hpp"
#include "testsupport/testsupport.hpp"
#include "workspace/jobs/generate.hpp"
#include "workspace/services.hpp"
#include "workspace/ws.hpp"
#include "workspace/ws_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace generate = workspace::jobs::generate;
using namespace std::chrono_literals;
using imaging::Raster;
using imaging::Rgba;
using imaging::testing::paint;
using imaging::testing::pixel;
using net::testing::FakeServer;
using net::testing::Reply;
using workspace::AppPhase;
using workspace::testing::MountedView;

// Four flat colours far enough apart that one output pixel tells which layer it came from: the
// source screenshot, the grey screen it should cover, the backdrop or the bezel.
constexpr Rgba kShot{200, 30, 30, 255};
constexpr Rgba kGrey{128, 128, 128, 255};
constexpr Rgba kBackdrop{20, 40, 160, 255};
constexpr Rgba kBezel{10, 10, 10, 255};
constexpr const char* kFramePath = "/fal-ai/flux/dev";

// What the service draws: a 200 × 400 frame on a blue backdrop whose grey screen
// spans x 30-169 and y 40-359, with dark 6-pixel corners inside it.
std::string frame_png() {
  Raster r(200, 400, 4);
  r.fill(kBackdrop);
  // The end coordinates are inclusive: x 30 to 35 is six pixels, and 164 + 5 = 169 is the last
  // grey column. The corners must be painted after the grey, which would otherwise cover them.
  paint(r, 30, 40, 169, 359, kGrey);
  for (auto [x, y] : {std::pair{30u, 40u}, {164u, 40u}, {30u, 354u}, {164u, 354u}})
    paint(r, x, y, x + 5, y + 5, kBezel);
  return *imaging::codec::encode_png(r);
}

// Returns the path it wrote, so a project's source list can be filled inline. The 20 × 40 image is
// much smaller than the 140 × 320 grey screen, so the job has to enlarge it to fill the screen.
fs::path write_shot(const fs::path& file) {
  Raster r(20, 40, 4);
  r.fill(kShot);
  testsupport::write_file(file, *imaging::codec::encode_png(r));
  return file;
}

// A text-to-image fake: every request gets the address of the frame on itself.
struct FakeFal {
  FakeServer server;
  // The replies are built here because the JSON must hold the server's own address for the frame.
  // A screen therefore costs two requests: the POST for the JSON and the GET for the image.
  FakeFal() {
    server.on("POST", kFramePath,
              Reply{.body = R"({"images":[{"url":")" + server.url("/frame.png") + R"("}]})",
                    .content_type = "application/json"});
    server.on("GET", "/frame.png", Reply{.body = frame_png(), .content_type = "image/png"});
  }
  // The frame downloads are recorded in the same list, so the POST bodies are filtered out of it,
  // in the order recorded.
  std::vector<std::string> prompts_sent() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "POST") out.push_back(r.body);
    return out;
  }
};

// Workspaces opened while it lives talk to `fal` with one-second time-outs.
class UseFal {
 public:
  // Has to be built before the `MountedView` whose job should reach the fake. The short time-outs
  // let the stalled replies below end in about a second.
  explicit UseFal(const FakeServer& fal) {
    workspace::Services s;
    s.fal = {.base = fal.url(), .timeout = 1s, .download_timeout = 1s};
    workspace::use_services_for_new_workspaces(s);
  }
  // Puts the default services back, so that a workspace opened by a later test does not call a
  // server that is gone.
  ~UseFal() { workspace::use_services_for_new_workspaces({}); }
  // A copy would put the defaults back when it was destroyed, while the first object was still
  // meant to be in force.
  UseFal(const UseFal&) = delete;
  UseFal& operator=(const UseFal&) = delete;
};

// The style and step count are fixed so that tests can rebuild the exact request body. An empty
// key makes the job fail before it sends anything.
settings::Settings with_key(std::string key = "fal-secret") {
  auto s = settings::Settings::defaults();
  s.fal_key = std::move(key);
  s.phone_style = "shiny phone";
  s.inference_steps = 12;
  return s;
}

// A phone project with two languages of two screens each, exporting the
// 6.7-inch iPhone size only.
struct Project {
  // The job reads its sources from this folder while it runs, so a `Project` has to outlive the
  // run started from its state.
  testsupport::TempDir shots;
  project::ProjectState state = project::ProjectState::with_defaults();
  Project() {
    state.locales = {"en-US", "fr-FR"};
    state.locale_sources["en-US"] = {write_shot(shots / "a.png"), write_shot(shots / "b.png")};
    state.locale_sources["fr-FR"] = {write_shot(shots / "c.png"), write_shot(shots / "d.png")};
    // The second flag is the 6.7-inch size. With Android off as well, each screen gives exactly
    // one file, so four screens give four.
    state.ios_targets = {false, true, false, false};
    state.export_android = false;
    // The outer spaces tell the two uses apart: the history gets the trimmed text, the request the
    // text as typed.
    state.theme_prompt = "  neon  ";
    // Stands for the record of an earlier run, which a successful run replaces and a failed one
    // must leave alone.
    state.output_paths = {{"from before", "/old.png"}};
  }
};

// Runs the job to its end; the phases seen on the way.
std::set<AppPhase::Kind> run_to_end(MountedView& view) {
  std::set<AppPhase::Kind> seen;
  const auto& ws = view.ws();
  generate::generate_ai(ws);
  // The phase is sampled when the condition is evaluated, so the set holds the phases seen at
  // those moments and may miss a short one. Stopping on Failed as well lets the caller report the
  // message instead of waiting out the 30 seconds.
  view.h().wait_until(
      [&] {
        const auto kind = ws.app_phase.peek().kind;
        seen.insert(kind);
        return kind == AppPhase::Generated || kind == AppPhase::Failed;
      },
      30s);
  return seen;
}

fs::path ios_file(const fs::path& dir, const std::string& locale, int n) {
  return dir / "fastlane/screenshots/ios" / locale / fmt::format("iPhone 6.7\" Display-{:02}.png", n);
}

// Both start checks must come before the prompt is recorded and before the drawer opens, so a
// refused start leaves the saved history at `old` and the server without a request.
TEST(GenerateAi, StartChecksFailBeforeAnythingIsSentOrRemembered) {
  struct Case {
    const char* name;
    std::function<void(project::ProjectState&)> change;
    std::string message;
  };
  // `hi` joins the languages without any entry in `locale_sources`. The blank prompt is whitespace
  // alone, which trimming reduces to nothing, so it must fail like the empty one.
  const std::vector<Case> cases{
      {"language without sources", [](auto& s) { s.locales.push_back("hi"); },
       "No images for locale(s): hi. Add images in each language tab."},
      {"blank prompt", [](auto& s) { s.theme_prompt = " \t\n "; }, "Please enter a theme prompt for AI generation."},
      {"empty prompt", [](auto& s) { s.theme_prompt.clear(); }, "Please enter a theme prompt for AI generation."},
  };
  FakeFal fal;
  UseFal use(fal.server);
  for (const auto& c : cases) {
    Project p;
    p.state.theme_history = {"old"};
    c.change(p.state);
    // The key is a filled one, so the failure can only come from the start checks.
    MountedView view(p.state, with_key());
    generate::generate_ai(view.ws());
    view.h().settle();
    EXPECT_EQ(view.ws().app_phase.peek(), AppPhase(AppPhase::Failed, c.message)) << c.name;
    EXPECT_FALSE(view.ws().drawer_open.peek()) << c.name;
    EXPECT_EQ(project::load_project_state(view.folder()).theme_history, std::vector<std::string>{"old"}) << c.name;
  }
  EXPECT_TRUE(fal.server.requests().empty());
}

// The history is a list of the latest prompts without duplicates, held to 20 entries. The missing
// key is noticed after the prompt is saved, which is what lets this test see the saved history of
// a failed job.
TEST(GenerateAi, RemembersTheTrimmedPromptAtTheFrontEvenWhenTheJobFails) {
  FakeFal fal;
  UseFal use(fal.server);
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(fmt::format("style {}", i));
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string prompt;
    std::vector<std::string> after;
  };
  std::vector<std::string> moved = twenty;
  // Erasing comes first: after an insert at the front, `style 7` would be at index 8. The prompt
  // in that case has a leading space, so it matches the old entry only once trimmed, and the list
  // stays at 20.
  moved.erase(moved.begin() + 7);
  moved.insert(moved.begin(), "style 7");
  std::vector<std::string> dropped = twenty;
  // A new prompt on a full list pushes out the last entry, here `style 19`.
  dropped.pop_back();
  dropped.insert(dropped.begin(), "new");
  const std::vector<Case> cases{
      {"first", {}, "  neon  ", {"neon"}},
      {"used again", twenty, " style 7", moved},
      {"a 21st", twenty, "new", dropped},
  };
  for (const auto& c : cases) {
    Project p;
    p.state.theme_history = c.before;
    p.state.theme_prompt = c.prompt;
    MountedView view(p.state, with_key(""));  // no key: the job fails once it runs
    run_to_end(view);
    EXPECT_EQ(view.ws().app_phase.peek(),
              AppPhase(AppPhase::Failed, "No fal.ai API key set. Add it in Settings (gear icon in the sidebar)."))
        << c.name;
    EXPECT_EQ(project::load_project_state(view.folder()).theme_history, c.after) << c.name;
    EXPECT_EQ(view.ws().state.peek().theme_prompt, c.prompt) << c.name << ": the prompt itself is kept as typed";
  }
  EXPECT_TRUE(fal.server.requests().empty());
}

TEST(GenerateAi, RunsEveryScreenOfEveryLanguageAndSavesTheFiles) {
  FakeFal fal;
  UseFal use(fal.server);
  Project p;
  // The leading space in the key must reach the header untouched, hence the two blanks in the
  // expected `Key  fal-secret`: one from the scheme, one from the key.
  MountedView view(p.state, with_key(" fal-secret"));
  const auto seen = run_to_end(view);
  const auto& ws = view.ws();
  ASSERT_EQ(ws.app_phase.peek(), AppPhase(AppPhase::Generated)) << ws.app_phase.peek().message;
  EXPECT_FALSE(seen.contains(AppPhase::Failed));
  EXPECT_TRUE(ws.drawer_open.peek());
  EXPECT_EQ(ws.drawer_kind.peek(), workspace::JobKind::Screenshots);

  // Six lines a screen, with the screens strictly one after another: a frame is fetched and
  // composed before the next source is read.
  std::vector<std::string> log;
  for (const char* locale : {"en-US", "fr-FR"}) {
    log.push_back(fmt::format("\u2500\u2500\u2500 AI generating locale: {} (2 image(s)) \u2500\u2500\u2500", locale));
    for (int i = 1; i <= 2; ++i) {
      const char* file = std::string(locale) == "en-US" ? (i == 1 ? "a.png" : "b.png") : (i == 1 ? "c.png" : "d.png");
      log.push_back(fmt::format("[{}] Reading image {}/2: {}", locale, i, file));
      log.push_back(fmt::format("[{}] Generating frame {}/2 via FLUX\u2026", locale, i));
      log.push_back(fmt::format("Got frame {}", i));
      log.push_back(fmt::format("[{}] Downloading frame {}\u2026", locale, i));
      log.push_back(fmt::format("[{}] Compositing screenshot {}\u2026", locale, i));
      log.push_back(fmt::format("Saved: iOS iPhone 6.7\" Display [{}] #{}", locale, i));
    }
  }
  log.push_back("Done! AI screenshots generated for 2 locale(s).");
  EXPECT_EQ(ws.app_log.peek().lines(), log);

  // One request per screen, with the key as stored and the prompt untrimmed.
  const auto sent = fal.server.requests();
  // Four screens at two requests each, one POST and one GET.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0].header("Authorization"), "Key  fal-secret");
  const auto bodies = fal.prompts_sent();
  ASSERT_EQ(bodies.size(), 4u);
  // `i % 2 + 1` gives 1, 2, 1, 2: the screen number starts again with each language, and the total
  // of 2 is that of the language, not of the run.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bodies[i], imaging::fal_request_body(imaging::build_prompt("  neon  ", "shiny phone", i % 2 + 1, 2), 1290,
                                                   2796, 12));

  const auto saved = project::load_project_state(view.folder());
  // The record from before is gone: four new files take its place. Index 3 is the second French
  // screen, since the languages follow `locales` order.
  ASSERT_EQ(saved.output_paths.size(), 4u);
  EXPECT_EQ(saved.output_paths[3], (std::pair<std::string, fs::path>{"iOS iPhone 6.7\" Display [fr-FR] #2",
                                                                     ios_file(view.folder(), "fr-FR", 2)}));
  ASSERT_EQ(saved.generated_urls.size(), 4u);
  // `%2F` is the leading slash of an absolute path, encoded like the other slashes in it.
  EXPECT_TRUE(saved.generated_urls[2].starts_with("/localimg/%2F")) << saved.generated_urls[2];
  EXPECT_EQ(ws.state.peek(), saved);
  EXPECT_EQ(saved.theme_history, std::vector<std::string>{"neon"});

  // The screenshot fills the grey screen; the frame's corners stay in front of it.
  // The frame (200 × 400) is scaled by 6.99 to cover 1290 × 2796, 54 px cut on each side.
  auto out = imaging::codec::decode_rgba(testsupport::read_file(ios_file(view.folder(), "en-US", 1)));
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->width, 1290u);
  // Undoing the scale and the cut, this is frame pixel ((645 + 54) / 6.99, 1398 / 6.99) = (100,
  // 200), the middle of the grey screen.
  EXPECT_EQ(pixel(*out, 645, 1398), kShot);
  // This one maps to about (33, 43) in the frame, inside the dark corner at x 30-35, y 40-45.
  // Scaling may blend edges, so the test bounds the sum: the bezel's is 30, the screenshot's 260.
  const Rgba corner = pixel(*out, 177, 300);
  EXPECT_LT(corner.r + corner.g + corner.b, 120) << int(corner.r);
  EXPECT_EQ(pixel(*out, 20, 20), kBackdrop);
}

TEST(GenerateAi, AFailureAtTheSecondScreenKeepsTheRecordedFiles) {
  FakeFal fal;
  int posts = 0;
  const std::string url = fal.server.url("/frame.png");
  // Counting the POSTs lets the first screen succeed and the second fail. The address is captured
  // by value, the counter by reference so that it lasts between requests.
  fal.server.on("POST", kFramePath, [&posts, url](const net::testing::Recorded&) {
    if (++posts == 2) return Reply{.status = 500, .body = "oops"};
    return Reply{.body = R"({"images":[{"url":")" + url + R"("}]})"};
  });
  UseFal use(fal.server);
  Project p;
  MountedView view(p.state, with_key());
  run_to_end(view);
  const auto& ws = view.ws();
  EXPECT_EQ(ws.app_phase.peek(),
            AppPhase(AppPhase::Failed,
                     "[en-US] Frame generation failed for screen 2: API returned 500 Internal Server Error: oops"));
  EXPECT_EQ(ws.app_log.peek().back(), "[en-US] Generating frame 2/2 via FLUX\u2026") << "the failure is not logged";
  EXPECT_TRUE(fs::exists(ios_file(view.folder(), "en-US", 1))) << "the first screen's file stays";
  EXPECT_EQ(ws.state.peek().generated_urls.size(), 1u) << "its preview shows";

  // Nothing of the run is saved, and a later save does not lose the recorded files.
  auto saved = project::load_project_state(view.folder());
  EXPECT_EQ(saved.output_paths, p.state.output_paths);
  EXPECT_EQ(saved.theme_history, std::vector<std::string>{"neon"});
  // An update saves the whole state held in memory. Had the run emptied `output_paths` there, this
  // unrelated change would write the loss to disk.
  ws.update([](project::ProjectState& s) { s.primary_color = "#000000"; });
  EXPECT_EQ(project::load_project_state(view.folder()).output_paths, p.state.output_paths);
}

TEST(GenerateAi, EndsWithTheFaultOfTheServiceOrItsImage) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> serve;
    std::string message;  // the whole text, or its start when it ends in "…"
  };
  // These two build cases that differ only in the JSON body, or only in the address the JSON gives
  // for the frame.
  auto answer = [](std::string body) {
    return [body](FakeServer& s) { s.on("POST", kFramePath, Reply{.body = body, .content_type = "application/json"}); };
  };
  auto frame_url = [](std::string url) {
    return
        [url](FakeServer& s) { s.on("POST", kFramePath, Reply{.body = R"({"images":[{"url":")" + url + R"("}]})"}); };
  };
  const std::string gen = "[en-US] Frame generation failed for screen 1: ";
  const std::vector<Case> cases{
      {"500", [](FakeServer& s) { s.on("POST", kFramePath, Reply{.status = 500, .body = "oops"}); },
       gen + "API returned 500 Internal Server Error: oops"},
      {"401", [](FakeServer& s) { s.on("POST", kFramePath, Reply{.status = 401, .body = "bad key"}); },
       gen + "API returned 401 Unauthorized: bad key"},
      {"not JSON", answer("<html>"), gen + "Failed to parse response: …"},
      {"empty images", answer(R"({"images":[]})"), gen + "No images in response"},
      {"no url", answer(R"({"images":[{}]})"), gen + "Failed to parse response: `images[0]`: missing field `url`"},
      {"text after the JSON", answer(R"({"images":[{"url":"x"}]}{})"), gen + "Failed to parse response: …"},
      {"stalled answer",
       [](FakeServer& s) { s.on("POST", kFramePath, Reply{.body = R"({"images":[]})", .stall_after = 2}); },
       gen + "HTTP request failed: …"},
      {"stalled download",
       [](FakeServer& s) {
         s.on("POST", kFramePath, Reply{.body = R"({"images":[{"url":")" + s.url("/slow.png") + R"("}]})"});
         // The reply stops after two bytes, so the one-second download time-out has to end the
         // run.
         s.on("GET", "/slow.png", Reply{.body = "0123456789", .stall_after = 2});
       },
       "[en-US] Download failed for frame 1: Download failed: …"},
      {"file address", frame_url("file:///etc/hostname"), "[en-US] Download failed for frame 1: Download failed: …"},
      {"not an image",
       [](FakeServer& s) {
         // The expected failure is one of decoding: the 503 body is taken as the image, and the
         // decoder is what turns it down.
         s.on("POST", kFramePath, Reply{.body = R"({"images":[{"url":")" + s.url("/page") + R"("}]})"});
         s.on("GET", "/page", Reply{.status = 503, .body = "<html>try later</html>"});
       },
       "[en-US] Failed to decode frame 1: …"},
      {"frame announced shorter than it is (the answer ends at 40% of it)",
       [](FakeServer& s) {
         // The announced length fits the shortened body, so the download succeeds and only the
         // decoder can notice the loss. Multiplying before dividing keeps the integer arithmetic
         // from giving 0.
         const std::string frame = frame_png();
         s.on("POST", kFramePath, Reply{.body = R"({"images":[{"url":")" + s.url("/frame.png") + R"("}]})"});
         s.on("GET", "/frame.png", Reply{.body = frame.substr(0, frame.size() * 2 / 5), .content_type = "image/png"});
       },
       "[en-US] Failed to decode frame 1: …"},
      {"frame ending before its announced length",
       [](FakeServer& s) {
         // Here the full length is announced and the connection ends early, so the fault belongs
         // to the download and no decoding is reached.
         const std::string frame = frame_png();
         s.on("POST", kFramePath, Reply{.body = R"({"images":[{"url":")" + s.url("/frame.png") + R"("}]})"});
         s.on("GET", "/frame.png",
              Reply{.body = frame, .content_type = "image/png", .cut_after = frame.size() * 2 / 5});
       },
       "[en-US] Download failed for frame 1: Download failed: …"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    c.serve(server);
    UseFal use(server);
    Project p;
    MountedView view(p.state, with_key());
    run_to_end(view);
    const auto phase = view.ws().app_phase.peek();
    EXPECT_EQ(phase.kind, AppPhase::Failed) << c.name;
    // The ellipsis is three bytes in UTF-8, so dropping three leaves the fixed start of the
    // message. The rest comes from a library and is not compared.
    if (c.message.ends_with("…"))
      EXPECT_TRUE(phase.message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << c.name << ": " << phase.message;
    else
      EXPECT_EQ(phase.message, c.message) << c.name;
    EXPECT_EQ(project::load_project_state(view.folder()).output_paths, p.state.output_paths) << c.name;
    EXPECT_FALSE(fs::exists(ios_file(view.folder(), "en-US", 1))) << c.name << ": nothing written for the screen";
  }
}

TEST(GenerateAi, SourceFaultsAndDesktopFrames) {
  FakeFal fal;
  UseFal use(fal.server);
  {
    Project p;
    testsupport::write_file(p.shots / "b.png", "not a picture");
    // A third source that does not exist: the message must still name image 2, which shows that
    // the run stops at the first fault in order.
    p.state.locale_sources["en-US"].push_back(p.shots / "gone.png");
    MountedView view(p.state, with_key());
    run_to_end(view);
    EXPECT_TRUE(view.ws().app_phase.peek().message.starts_with("[en-US] Failed to decode image 2: "))
        << view.ws().app_phase.peek().message;
  }
  {
    Project p;
    p.state.locale_sources["en-US"][0] = p.shots / "gone.png";
    MountedView view(p.state, with_key());
    run_to_end(view);
    EXPECT_TRUE(view.ws().app_phase.peek().message.starts_with("[en-US] Failed to read image 1: "))
        << view.ws().app_phase.peek().message;
  }
  // The first block already sent a request for its good first screen to this shared server, so the
  // desktop run is measured by the growth in POSTs.
  const auto before = fal.prompts_sent().size();
  Project p;
  p.state.platform_type = project::PlatformType::Desktop;
  p.state.export_ios = false;
  p.state.locales = {"en-US"};
  // One source in one language makes this screen 1 of 1, the numbers the prompt is rebuilt with
  // below.
  p.state.locale_sources["en-US"].resize(1);
  p.state.desktop_targets = {true, false, false};
  MountedView view(p.state, with_key());
  run_to_end(view);
  ASSERT_EQ(view.ws().app_phase.peek(), AppPhase(AppPhase::Generated)) << view.ws().app_phase.peek().message;
  const auto bodies = fal.prompts_sent();
  ASSERT_EQ(bodies.size(), before + 1);
  // A desktop project ignores the `shiny phone` setting: the prompt names a laptop, and the frame
  // is asked for in landscape.
  EXPECT_EQ(bodies.back(), imaging::fal_request_body(imaging::build_prompt("  neon  ", "modern laptop computer", 1, 1),
                                                     1920, 1200, 12));
  EXPECT_TRUE(fs::exists(view.folder() / "fastlane/screenshots/desktop/en-US/desktop_mac-01.png"));
}

}  // namespace
