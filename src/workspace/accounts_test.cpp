#include "workspace/accounts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "workspace/accounts/accounts_test_support.hpp"
#include "workspace/host_test_support.hpp"

namespace workspace::accounts {
namespace {

using project::PlatformType;
using namespace testing;

// The cards shown, top to bottom: each card's heading, or the folded card's summary.
std::vector<std::string> cards(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& c : h.find_all(".step .card"))
    out.push_back(c.tag() == "details" ? c.find("summary").text() : c.find("h2").text());
  return out;
}

TEST(AccountsStep, ShowsTheCardsOfTheProjectsPlatformsInOrder) {
  host::test_support::AppleTools linux(false);
  NoStoreVariables no_vars;
  const std::vector<std::string> always{"Secrets in git", "Backup", "If this computer is lost or stolen"};
  auto with = [&](std::vector<std::string> first) {
    first.insert(first.end(), always.begin(), always.end());
    return first;
  };
  struct Case {
    PlatformType platform;
    std::vector<std::string> cards;
  };
  for (const auto& c : {Case{PlatformType::Desktop, always},
                        {PlatformType::Ios, with({"Apple"})},
                        {PlatformType::Android, with({"Google Play", "Android upload key"})},
                        {PlatformType::IosAndroid, with({"Apple", "Google Play", "Android upload key"})}}) {
    // The project view hides the step of a desktop project: the screen alone shows what it would draw.
    steps::testing::Alone<AccountsStep> alone(named(c.platform));
    EXPECT_EQ(cards(alone.h()), c.cards) << static_cast<int>(c.platform);
    EXPECT_TRUE(alone.h().exists("button.btn:text(Check everything again)"));
  }

  // The platform is read on every render.
  MountedView view(named(PlatformType::Android));
  show(view, Step::Accounts);
  view.ws().update([](project::ProjectState& s) { s.platform_type = PlatformType::IosAndroid; });
  view.h().settle();
  EXPECT_EQ(cards(view.h()), with({"Apple", "Google Play", "Android upload key"}));
}

TEST(AccountsStep, EnteringAndEachCheckAgainRaiseTheCounterByOne) {
  NoStoreVariables no_vars;
  MountedView view(named());
  auto& h = view.h();
  const auto tick = [&] { return view.ws().tick.peek(); };
  const std::uint32_t before = tick();
  show(view, Step::Accounts);
  EXPECT_EQ(tick(), before + 1) << "once on entry, and its own rise does not repeat it";
  h.click("button:text(Check everything again)");
  h.click("button:text(Check everything again)");
  EXPECT_EQ(tick(), before + 3);

  // Leaving and coming back is a new entry; at the top of the range the counter wraps.
  show(view, Step::App);
  view.ws().tick.set(std::numeric_limits<std::uint32_t>::max());
  show(view, Step::Accounts);
  EXPECT_EQ(tick(), 0u);
}

}  // namespace
}  // namespace workspace::accounts
