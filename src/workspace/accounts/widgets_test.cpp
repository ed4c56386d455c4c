/*
 * Checks the shared account widgets by drawing each in a headless page whose window is a recording
 * host. A test owns the signals, draws a widget from them through `WidgetPage`, then clicks or
 * types and looks at the page, the signals and what the host recorded. Host answers, such as a
 * chosen file or a refused clipboard, are set up before the click that needs them. The
 * service-account test draws nothing: it writes key files below an isolated home folder and reads
 * them back.
 */
#include "workspace/accounts/widgets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "testsupport/testsupport.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "ui/testing.hpp"
#include "webview/recording_host.hpp"
#include "window.hpp"
#include "workspace/steps/widgets.hpp"

namespace workspace::accounts {
namespace {

namespace fs = std::filesystem;
using namespace ui::html;

// Equality compares the shared pointer, not the function, so props holding the same pointer count
// as unchanged. A redraw therefore has to come from a signal that `draw` reads.
struct PageProps {
  std::shared_ptr<std::function<ui::Element()>> draw;
  bool operator==(const PageProps&) const = default;
};
ui::Element Page(const PageProps& props) { return div(cls("page"), (*props.draw)()); }

// One widget drawn by `draw` in a headless page whose window is a recording host.
class WidgetPage {
 public:
  explicit WidgetPage(std::function<ui::Element()> draw) {
    // The host goes in before the page is built, since widgets ask `window::host()` for it, and
    // `h` is an optional so that its construction can wait until here.
    window::set_host(&host);
    h.emplace(ui::component<Page>(PageProps{std::make_shared<std::function<ui::Element()>>(std::move(draw))}));
  }
  ~WidgetPage() {
    // The page is taken down while its host is still installed; the reverse order would let
    // anything that runs during teardown meet a null host.
    h.reset();
    window::set_host(nullptr);
  }
  webview::RecordingHost host;
  std::optional<ui::testing::Harness> h;
};

TEST(CopyButton, PutsExactlyTheTextOnTheClipboardAndSaysWhetherItWorked) {
  // The signals are declared before the page because its draw function refers to them: locals are
  // destroyed in reverse order, so they outlive it.
  ui::Signal<JobState> status;
  ui::Signal<std::string> text;
  WidgetPage page(
      [&] { return ui::fragment(copy_button(text.get(), status), steps::job_status_line(status.get(), "idle")); });
  auto& h = *page.h;
  // Quotes, a backslash, line breaks and a closing script tag are characters that would be changed
  // or cut short if the text were pasted into a script unescaped.
  for (const std::string& copied : {std::string("svc@demo.iam.gserviceaccount.com"), std::string("say \"hi\"\\now"),
                                   std::string("two\nlines\t</script>")}) {
    text.set(copied);
    // Back to idle before each click, so that "Copied" from the previous round cannot satisfy the
    // checks of this one.
    status.set(JobState{});
    h.settle();
    h.click("button");
    EXPECT_EQ(page.host.clipboard.back(), copied);
    EXPECT_EQ(status.peek(), JobState(JobState::Done, "Copied"));
    EXPECT_EQ(h.find(".publish-status").text(), "Copied");
    EXPECT_EQ(h.find("button").text(), "Copy") << "the label never changes";
  }
  // No script sent to the page may mention the clipboard: the text has to travel through the host,
  // whose answer is what `status` reports.
  for (const auto& eval : h.evals()) EXPECT_EQ(eval.script.find("clipboard"), std::string::npos) << eval.script;

  // The last round left "Copied" in `status`, so the check also shows that a failure replaces an
  // earlier success.
  page.host.clipboard_works = false;
  h.click("button");
  EXPECT_EQ(status.peek(), JobState(JobState::Failed, "Could not copy to the clipboard"));
  EXPECT_EQ(h.find(".publish-error").text(), "Could not copy to the clipboard");
}

TEST(PasswordInput, ShowsAndStoresTheTextExactlyAsTyped) {
  ui::Signal<std::string> text(std::string("start"));
  WidgetPage page([&] { return password_input(text, "At least 8 characters"); });
  auto& h = *page.h;
  auto field = h.find("input");
  EXPECT_EQ(field.attr("type"), "password");
  EXPECT_EQ(field.attr("autocomplete"), "new-password");
  EXPECT_EQ(field.attr("placeholder"), "At least 8 characters");
  EXPECT_EQ(field.attr("class"), "text-input");
  EXPECT_EQ(field.value(), "start");
  h.type("input", "  pass word ");
  EXPECT_EQ(text.peek(), "  pass word ") << "blanks around are kept";
  // Goes the other way round: the owner changes the signal and the field has to follow after the
  // next settle.
  text.set("");
  h.settle();
  EXPECT_EQ(h.find("input").value(), "") << "emptied by its owner";
}

TEST(ConnectionTestWidget, ButtonAndStatusFollowTheTestsState) {
  ui::Signal<JobState> state;
  int started = 0;
  WidgetPage page([&] { return connection_test(state.get(), [&] { ++started; }); });
  auto& h = *page.h;
  struct Case {
    JobState state;
    const char* button;
    bool disabled;
    const char* status;
  };
  // The cases run in order on one page, so each also checks the step from the state before it,
  // such as the spinner going away between Running and Done.
  for (const auto& c :
       {Case{{}, "Test connection", false, "Not tested yet"},
        {{JobState::Running, "Connecting…"}, " Testing\u2026", true, "Connecting…"},
        {{JobState::Done, "Connected · can edit com.acme"}, "Test connection", false, "Connected · can edit com.acme"},
        {{JobState::Failed, "HTTP 401"}, "Test connection", false, "HTTP 401"}}) {
    state.set(c.state);
    h.settle();
    auto button = h.find(".conn-test > button.btn.btn-sm");
    EXPECT_EQ(button.text(), c.button);
    EXPECT_EQ(button.has_attr("disabled"), c.disabled) << c.button;
    EXPECT_EQ(button.query(".spinner.spinner-dark").has_value(), c.disabled);
    EXPECT_EQ(h.find(".conn-test > .publish-status-row").text(), c.status);
  }
  // The last case left the state at Failed with the button enabled, so this click must start the
  // test once more.
  h.click(".conn-test > button");
  EXPECT_EQ(started, 1);
}

TEST(PickFile, OneFileWithOneFilterOrNoneWhenCancelled) {
  // Two layers tell two things apart: the outer optional is empty until the task has ended, the
  // inner one is empty when the dialog was cancelled.
  std::optional<std::optional<fs::path>> got;
  WidgetPage page([&] {
    return button(on_click([&] {
                    ui::spawn([&]() -> rt::Task<void> {
                      auto pick = pick_file("Choose upload keystore", "Keystore", {"jks", "keystore", "p12"});
                      got = co_await std::move(pick);
                    });
                  }),
                  "pick");
  });
  auto& h = *page.h;
  // Queued before the click, because the host answers the dialog from this list.
  page.host.open_answers.push_back({"/keys/upload.jks"});
  h.click("button");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, fs::path("/keys/upload.jks"));
  const auto& dialog = page.host.dialogs.back();
  EXPECT_EQ(dialog.kind, "open");
  EXPECT_EQ(dialog.title, "Choose upload keystore");
  EXPECT_EQ(dialog.filter.name, "Keystore");
  EXPECT_EQ(dialog.filter.patterns, (std::vector<std::string>{"*.jks", "*.keystore", "*.p12"}));
  EXPECT_FALSE(dialog.multiple);

  // Clears the first answer, so that the next check proves the second task ended as well.
  got.reset();
  h.click("button");  // no answer queued: cancelled
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
}

TEST(ServiceAccountIds, ProjectAndTheFirstTwelveCharactersOfTheKeyId) {
  testsupport::IsolatedHome home;
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::pair<std::string, std::string>> ids;
  };
  for (const auto& c : {
           Case{"long id", R"({"project_id":"demo","private_key_id":"0123456789abcdef"})",
                std::pair<std::string, std::string>{"demo", "0123456789ab"}},
           {"short id", R"({"project_id":"demo","private_key_id":"abc"})",
            std::pair<std::string, std::string>{"demo", "abc"}},
           {"characters, not bytes", R"({"project_id":"p","private_key_id":"ééééééééééééé"})",
            std::pair<std::string, std::string>{"p", "éééééééééééé"}},
           {"no project", R"({"private_key_id":"abc"})", std::nullopt},
           {"number id", R"({"project_id":"p","private_key_id":12})", std::nullopt},
           {"not json", "project_id=p", std::nullopt},
       }) {
    // The file name comes from the case's name, so names must differ and be valid in a path; the
    // blanks and the comma in them also exercise unusual paths.
    testsupport::write_file(home.home() / "keys" / (std::string(c.name) + ".json"), c.json);
    EXPECT_EQ(service_account_ids("~/keys/" + std::string(c.name) + ".json"), c.ids) << c.name;
  }
  // The same key by its absolute path, without "~/": the text is then used as it stands.
  EXPECT_EQ(service_account_ids((home.home() / "keys/long id.json").string())->second, "0123456789ab") << "full path";
  EXPECT_EQ(service_account_ids("~/keys/missing.json"), std::nullopt);
}

}  // namespace
}  // namespace workspace::accounts
