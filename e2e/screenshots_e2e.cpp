// End-to-end run of the Screenshots step in the real window under Xvfb: the program
// starts with a private home folder, its text-to-image service pointed (test control
// command "services") at a fake on 127.0.0.1, and opens a fixture project whose two
// store languages already hold a source screenshot and a caption each. The run makes
// manual screenshots, sees a colour change reach the previews' pixels, then the AI
// style: the blank-prompt error card, and a generated set with its prompt remembered.
// A failed test leaves a PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

#include "imaging/codec.hpp"
#include "net/fake_server.hpp"
#include "project.hpp"
#include "testsupport/testsupport.hpp"
#include "window_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js;
using imaging::Raster;
using imaging::Rgba;
using net::testing::FakeServer;
using net::testing::Reply;
using testsupport::write_file;

constexpr Rgba kShot{200, 30, 30, 255};

std::string png(std::uint32_t w, std::uint32_t h, Rgba fill, std::optional<Rgba> screen = std::nullopt) {
  Raster r(w, h, 4);
  r.fill(fill);
  if (screen)  // the service's grey screen, in the middle three fifths
    for (std::uint32_t y = h / 5; y < h * 4 / 5; ++y)
      for (std::uint32_t x = w / 5; x < w * 4 / 5; ++x) std::copy_n(&screen->r, 4, r.at(x, y));
  return *imaging::codec::encode_png(r);
}

// The RGBA of pixel (x, y) of preview `index`, read through a canvas, as JSON; null
// until the image has loaded.
std::string preview_pixel(int index, int x, int y) {
  return "const img = document.querySelectorAll('.preview-img')[" + std::to_string(index) +
         "];"
         "if (!img || !img.complete || !img.naturalWidth) return null;"
         "const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;"
         "const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
         "return Array.from(g.getImageData(" +
         std::to_string(x) + ", " + std::to_string(y) + ", 1, 1).data);";
}

class ScreenshotsE2E : public e2e::WindowTest {
 protected:
  void click(const std::string& selector) { w().eval("document.querySelector(" + js(selector) + ").click();"); }
  void type(const std::string& selector, const std::string& text) {
    w().eval("const i = document.querySelector(" + js(selector) + "); i.value = " + js(text) +
             "; i.dispatchEvent(new Event('input', {bubbles: true}));");
  }
  // Starts a job with its button and waits until it has ended and both buttons are free again.
  void generate(const std::string& button) {
    click(button);
    w().wait_for("document.querySelector('.btn-manual').disabled");
    wait_idle();
  }
  void wait_idle() {
    w().wait_for(
        "!document.querySelector('.btn-manual').disabled && "
        "!document.querySelector('.btn-primary.btn-generate').disabled");
  }
  // Waits until `count` previews are shown, each loaded from "/localimg/…".
  void wait_previews(int count) {
    w().wait_for("document.querySelectorAll('.preview-img').length === " + std::to_string(count) +
                 " && Array.from(document.querySelectorAll('.preview-img')).every(i => "
                 "i.getAttribute('src').startsWith('/localimg/%2F') && i.complete && i.naturalWidth === 1290)");
  }

  testsupport::TempDir home_;
};

TEST_F(ScreenshotsE2E, ManualAndAiScreenshotsReachThePreviews) {
  FakeServer fal;
  fal.on(
      "POST", "/fal-ai/flux/dev",
      Reply{.body = R"({"images":[{"url":")" + fal.url("/frame.png") + R"("}]})", .content_type = "application/json"});
  fal.on("GET", "/frame.png",
         Reply{.body = png(645, 1398, {20, 40, 160, 255}, Rgba{128, 128, 128, 255}), .content_type = "image/png"});

  // A phone project exporting the 6.7-inch iPhone size, two languages with a screenshot each.
  const fs::path project = home_ / "work/tide";
  auto state = project::ProjectState::with_defaults();
  state.app_name = "Tide";
  state.project_slug = "tide";
  state.ios_bundle_id = state.android_bundle_id = "com.acme.tide";
  state.locales = {"en-US", "fr-FR"};
  for (const char* locale : {"en-US", "fr-FR"}) {
    const fs::path shot = project / "shots" / (std::string(locale) + ".png");
    write_file(shot, png(100, 200, kShot));
    state.locale_sources[locale] = {shot};
    state.locale_texts[locale] = {{"Plan trips", "In seconds"}};
  }
  state.ios_targets = {false, true, false, false};
  state.export_android = false;
  state.primary_color = "#3B82F6";
  state.theme_prompt = "";
  project::save_project_state(project, state);
  write_file(home_ / ".config/morrowfane/settings.json",
             R"({"fal_key": "test-key", "inference_steps": 28, "recent_projects": [")" + project.string() + R"("]})");

  window_.emplace(home_.path());
  w().command(R"(services {"fal_base": ")" + fal.url() + R"(", "fal_timeout_ms": 60000})");
  w().wait_for("document.querySelector('.picker-recent-item')");
  click(".picker-recent-item");
  w().wait_for("document.querySelector('.ws-step-active')");
  w().eval(
      "Array.from(document.querySelectorAll('.ws-step .ws-step-label')).find(e => e.textContent.trim() === "
      "'Screenshots').click();");
  w().wait_for("document.querySelector('.btn-manual')");
  EXPECT_EQ(w().eval("return !!document.querySelector('.notice-card');"), "false");

  // Manual screens on the primary colour, shown from the window's local images.
  generate(".btn-manual");
  wait_previews(2);
  EXPECT_EQ(w().eval(preview_pixel(0, 5, 5)), "[59,130,246,255]");

  // A new colour, a new run: the same file names, yet the previews show the new pixels.
  type(".hex-input", "00ff00");
  w().wait_for("document.querySelector('.hex-input').value === '#00ff00'");
  generate(".btn-manual");
  wait_previews(2);
  w().wait_for("JSON.stringify((() => {" + preview_pixel(0, 5, 5) + "})()) === '[0,255,0,255]'");
  EXPECT_EQ(w().eval(preview_pixel(1, 5, 5)), "[0,255,0,255]");

  // The AI style with no prompt: the error card, until dismissed.
  click(".btn-primary.btn-generate");
  w().wait_for("document.querySelector('.error-card')");
  EXPECT_EQ(w().eval("return document.querySelector('.error-card p').textContent;"),
            "\"Please enter a theme prompt for AI generation.\"");
  click(".btn-dismiss");
  w().wait_for("!document.querySelector('.error-card')");
  EXPECT_TRUE(fal.requests().empty());

  // With a prompt: one frame per screen, the screenshot inside its grey screen, the prompt remembered.
  type(".theme-textarea", "  calm beach  ");
  generate(".btn-primary.btn-generate");
  w().wait_for(
      "document.querySelector('.theme-chip') && document.querySelector('.theme-chip').textContent === "
      "'calm beach'");
  wait_idle();
  EXPECT_EQ(w().eval("return document.querySelector('.error-card') ? "
                     "document.querySelector('.error-card').textContent : '';"),
            "\"\"");
  wait_previews(2);
  w().wait_for("JSON.stringify((() => {" + preview_pixel(1, 645, 1398) + "})()) === '[200,30,30,255]'");
  EXPECT_EQ(w().eval(preview_pixel(0, 5, 5)), "[20,40,160,255]");
  EXPECT_EQ(w().eval("return document.querySelector('.theme-history-label').textContent;"), "\"Recent:\"");
  EXPECT_EQ(fal.requests().size(), 4u);  // a request and a download per screen
}

}  // namespace
