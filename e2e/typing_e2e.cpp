// Typing into the real window under Xvfb as a user does: real key presses (xdotool, through
// the X server's test extension) into bound fields while other threads keep every core busy,
// so the program answers each keystroke while the next ones are already in the page. What
// the state file holds afterwards must be what was typed, character for character, and a
// field whose entry the program changes must show the changed entry. A failed test leaves a
// PNG of the window in DRV_E2E_ARTIFACTS.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "project.hpp"
#include "steps_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::js;
using e2e::xdotool;
using e2e::steps::field;
using e2e::steps::StepsE2E;

constexpr const char* kTide =
    R"({"app_name": "Tide", "project_slug": "tide", "ios_bundle_id": "com.acme.tide",)"
    R"( "android_bundle_id": "com.acme.tide", "version": "1.0.0", "platform_type": "ios_android",)"
    R"( "locales": ["en-US"])";

// 110 characters, typed in one go.
constexpr std::string_view kSentence =
    "The quick brown fox jumps over the lazy dog, then types 110 characters into a bound field while cores are busy";
static_assert(kSentence.size() == 110);

// Every core spinning while it lives.
class BusyMachine {
 public:
  BusyMachine() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_) n = n + 1;
      });
  }
  ~BusyMachine() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// `text` in single quotes for the shell.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "first difference at " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got \"" +
         got.substr(i, 30) + "\", wanted \"" + want.substr(i, 30) + "\"";
}

class TypingE2E : public StepsE2E {
 protected:
  void SetUp() override { ASSERT_TRUE(xdotool("version")) << "xdotool is missing: scripts/setup installs it"; }
  // Gives the window the keyboard, then focuses `element` in the page, with the caret at `caret`
  // (or at the end of its text).
  void focus(const std::string& element, std::optional<int> caret = std::nullopt) {
    focus_window();
    const std::string at = caret ? std::to_string(*caret) : "e.value.length";
    w().eval("const e = " + element + "; e.focus(); e.setSelectionRange(" + at + ", " + at + ");");
  }
  // Presses the keys of `text` (`delay_ms` between two) while every core is busy.
  static void press_keys(const std::string& text, int delay_ms = 12) {
    BusyMachine busy;
    ASSERT_TRUE(xdotool("type --delay " + std::to_string(delay_ms) + " -- " + shell_quoted(text)));
  }
  // Waits until the state file's record satisfies `done`, then gives it.
  project::ProjectState saved_when(const std::function<bool(const project::ProjectState&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto state = project::load_project_state(project_);
    while (!done(state) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      state = project::load_project_state(project_);
    }
    return state;
  }

  fs::path project_ = home_ / "work/tide";
};

TEST_F(TypingE2E, EveryKeystrokeReachesTheStateFile) {
  // A description of 3,990 characters, 10 below the store's limit.
  std::string description;
  for (int i = 0; description.size() < 3990; ++i) description += "Line " + std::to_string(i) + " of the text. ";
  description.resize(3990);
  open(project_, std::string(kTide) + R"(, "store_texts": {"en-US": {"description": ")" + description + R"("}}})");

  // A short field, whose every change draws the sidebar's project name again.
  step("App");
  focus(field("App Name"));
  w().eval("const e = " + field("App Name") + "; e.select();");
  press_keys(std::string(kSentence));
  auto state = saved_when([](const project::ProjectState& s) { return s.app_name.size() >= kSentence.size(); });
  EXPECT_EQ(state.app_name, kSentence) << first_difference(state.app_name, std::string(kSentence));

  // The long text area, typed into its middle: the caret stays where the keys go.
  step("Store text");
  const std::string area = "document.querySelector('.meta-body textarea')";
  w().wait_for(area);
  focus(area, 1995);
  press_keys(std::string(kSentence));
  const std::string want = description.substr(0, 1995) + std::string(kSentence) + description.substr(1995);
  state = saved_when([&](const project::ProjectState& s) {
    return s.store_texts.contains("en-US") && s.store_texts.at("en-US").description.size() >= want.size();
  });
  const std::string got = state.store_texts["en-US"].description;
  EXPECT_EQ(got.size(), 4100u);
  EXPECT_TRUE(got == want) << first_difference(got, want);
  EXPECT_EQ(w().eval("return " + area + ".value.length;"), "4100");
  EXPECT_EQ(w().eval("return document.querySelector('.meta-body .char-count').className;"), "\"char-count char-over\"");

  // At ordinary typing speed too.
  step("App");
  focus(field("App Name"));
  w().eval("const e = " + field("App Name") + "; e.select();");
  press_keys("Tide Harbour", 100);
  state = saved_when([](const project::ProjectState& s) { return s.app_name == "Tide Harbour"; });
  EXPECT_EQ(state.app_name, "Tide Harbour");
}

TEST_F(TypingE2E, AFieldTheProgramUpperCasesShowsWhatItKeepsWithoutLosingAKey) {
  open(project_, std::string(kTide) + "}");
  step("Accounts");
  const std::string country =
      "Array.from(document.querySelectorAll('.build-config-field')).find(f => "
      "f.querySelector('.build-config-label')?.textContent === 'Country code')?.querySelector('input')";
  w().wait_for(country);
  for (const std::string code : {"ch", "de", "fr", "gb", "it", "nl", "se", "at", "jp", "us"}) {
    std::string upper = code;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    focus(country);
    w().eval("const e = " + country + "; e.select();");
    press_keys(code);
    w().wait_for(country + ".value === " + js(upper), 10s);
    // The last letter typed again in lower case: the code kept does not change, and the field
    // shows it, not what was typed.
    w().eval("const e = " + country + "; e.setSelectionRange(1, 2);");
    press_keys(code.substr(1));
    w().wait_for(country + ".value === " + js(upper), 10s);
  }
}

}  // namespace
