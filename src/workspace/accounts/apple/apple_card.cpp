/*
 * Draws the Apple card and handles the clicks made on it. `AppleCard` picks one of two components
 * by whether the host has Apple's tools. On macOS, `SigningCard` owns the listings and the form's
 * signals; an effect on `Ws::tick` spawns `discover`, which fills the identity and profile
 * selects. Choices go to the shared settings or the project state, while the certificate and
 * profile actions report through `certificate_job` and `profile_job`, which the next drawing
 * reads. Both cards end in `key_section`, and on macOS the same key rows decide whether the
 * certificate and regenerate buttons work.
 */
#include "workspace/accounts/apple/apple_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.hpp"
#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/apple/asc_key_setup.hpp"
#include "workspace/accounts/apple/identities.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/host.hpp"
#include "workspace/jobs/apple_signing.hpp"
#include "workspace/jobs/publish.hpp"
#include "workspace/profiles.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::apple {

namespace fs = std::filesystem;
using namespace ui::html;
using checks::ProfileInfo;
using steps::check_row;
using steps::job_status_line;

namespace {

constexpr std::string_view kProfilesPage = "https://developer.apple.com/account/resources/profiles/list";

// An empty list passes too, as `all_of` has it. A caller whose rows may be missing altogether has
// to test for that first, as `SigningCard` does for the profile.
bool all_pass(const std::vector<CredCheck>& rows) { return std::ranges::all_of(rows, &CredCheck::ok); }

// The certificate form's fields and its error line, owned by the card.
struct CertificateForm {
  // Signals are shared handles: the click handler and the effect each hold a copy of this struct,
  // and setting a signal through either changes what the card shows.
  ui::Signal<std::string> name, email, password, again;
  ui::Signal<std::optional<std::string>> error;
  ui::Signal<std::uint32_t> attempts;  // clicks on "Create certificate"
};

// The card's two listings: the Keychain's identities, then the installed profiles.
rt::Task<void> discover(ui::Signal<std::vector<std::string>> identities,
                        ui::Signal<std::vector<ProfileInfo>> profiles) {
  // The exception is caught inside the blocking call, so a failed Keychain listing counts as an
  // empty one and the profile listing below still runs.
  auto list_identities = [] {
    try {
      return discover_identities();
    } catch (const std::exception&) {
      return std::vector<std::string>{};
    }
  };
  auto found_identities = co_await rt::blocking(list_identities);
  // Applied before the profiles are looked up, so the identity select fills without waiting for
  // the second listing. A run dropped at either wait never reaches the `set` after it.
  identities.set(std::move(found_identities));
  auto list_profiles = [] {
    try {
      return checks::discover_profiles();
    } catch (const std::exception&) {
      return std::vector<ProfileInfo>{};
    }
  };
  auto found_profiles = co_await rt::blocking(list_profiles);
  profiles.set(std::move(found_profiles));
}

// Installs a profile file the user picks and selects it; every outcome but a cancelled
// dialog shows in `Ws::profile_job`. Profile files are small: read on this thread.
rt::Task<void> add_profile(ws::Ws ws) {
  auto pick = pick_file("Add a provisioning profile", "Provisioning profile", {"mobileprovision"});
  const auto chosen = co_await std::move(pick);
  // A cancelled dialog leaves the previous outcome in `profile_job` as it was.
  if (!chosen) co_return;
  // A read error carries its own text into the job, such as "No such file or directory" for a
  // picked path that no longer exists.
  const auto bytes = files::read(*chosen);
  if (!bytes) {
    ws.profile_job.set({JobState::Failed, bytes.error()});
    co_return;
  }
  const auto installed = checks::install_profile(*bytes);
  if (!installed) {
    ws.profile_job.set({JobState::Failed, installed.error()});
    co_return;
  }
  // The installed copy is read back for the profile's name, used in the closing message. If that
  // fails the file stays installed, but the project keeps the profile it had.
  const auto profile = checks::read_profile(*installed);
  if (!profile) {
    ws.profile_job.set({JobState::Failed, "Installed, but it can't be read"});
    co_return;
  }
  // This string is what `profile_select` compares with each listed profile's `path` to mark the
  // current one.
  ws.update([path = text::lossy(installed->string())](project::ProjectState& s) { s.provisioning_profile = path; });
  // Makes the card's effect list the profiles again. Until that listing arrives the new path isn't
  // in the list, and the select shows it as a bare path.
  raise_tick(ws);
  ws.profile_job.set({JobState::Done, fmt::format("{} installed and selected", profile->name)});
}

// Each click is an attempt: the card empties the passwords once the attempt is over,
// refused here or ended by its job.
void create_certificate(const ws::Ws& ws, const CertificateForm& form) {
  // Counted before any check, so a refused click is an attempt as well and the effect in
  // `SigningCard` empties the passwords after it.
  form.attempts.set(form.attempts.peek() + 1);
  // Trimmed for the check and for the job only: "   " is refused as empty, while the field keeps
  // the text exactly as typed.
  const std::string name(text::trim(form.name.peek()));
  if (name.empty() || form.email.peek().find('@') == std::string::npos) {
    form.error.set("Fill in your name and Apple ID email.");
    return;
  }
  // Compared untrimmed, since spaces can belong to a password: "password1" and "password1 " don't
  // match.
  if (form.password.peek() != form.again.peek()) {
    form.error.set("The passwords don't match.");
    return;
  }
  // Takes away the message of an earlier refusal before the job starts, so the job's status line
  // is the only outcome on show.
  form.error.set(std::nullopt);
  jobs::build::create_distribution_certificate(ws, name, std::string(text::trim(form.email.peek())),
                                               form.password.peek(), ws.services.asc_base);
}

// With no identities there is no select, only the hint that points to the form below. Otherwise
// the select starts with a placeholder when nothing is chosen. A chosen identity that isn't listed
// gets no option of its own, so none is marked selected.
ui::Element identity_field(const ws::Ws& ws, const std::vector<std::string>& identities, const std::string& chosen) {
  if (identities.empty())
    return div(cls("settings-field"), label("Signing identity"),
               p(cls("settings-hint hint-error"),
                 "No signing identity in the keychain \u2014 create a Distribution certificate below."));
  // Goes through the settings and not the project state, which is what makes the choice hold for
  // every project.
  auto choose = [ws](std::string identity) {
    change_settings(ws, [&](settings::Settings& s) { s.apple_identity = std::move(identity); });
  };
  auto entry = [&](const std::string& identity) {
    return option(attr("value", identity), selected(identity == chosen), identity);
  };
  return div(
      cls("settings-field"), label("Signing identity"),
      select(cls("text-input"), on_change(choose),
             chosen.empty() ? option(attr("value", ""), disabled(true), selected(true), "\u2014 choose identity \u2014")
                            : ui::none(),
             ui::each(identities, entry), value(chosen)),
      p(cls("settings-hint"), "From the keychain \u00b7 shared by every project on this Mac"));
}

// The signal holds the text: the input shows its value and each edit writes back to it. That is
// how emptying a password signal or prefilling the name reaches the page.
ui::Element text_field(ui::Signal<std::string> text, std::string_view input_type, std::string_view hint) {
  return input(cls("text-input"), type(std::string(input_type)), placeholder(std::string(hint)), value(text.get()),
               on_input([text](std::string typed) { text.set(std::move(typed)); }));
}

// The form stands open until a Distribution certificate is in the keychain, then folds and warns
// against making another. Its button waits for the key, because the request goes to App Store
// Connect, and stays disabled during a run so that a second one can't start.
ui::Element certificate_form(const ws::Ws& ws, const CertificateForm& form, bool has_distribution, bool key_ready) {
  const JobState job = ws.certificate_job.get();
  const auto& error = form.error.get();
  return details(
      cls("inline-form"), open(!has_distribution),
      summary(has_distribution ? "Create another Distribution certificate" : "Create a Distribution certificate"),
      has_distribution
          ? p(cls("settings-hint hint-error"),
              "You already have a Distribution certificate in the keychain \u2014 choose it above. A new one is only "
              "needed if that one is lost or revoked: Apple allows very few per team, and your profiles are tied to "
              "the current one.")
          : ui::none(),
      p(cls("settings-hint"),
        "Makes a new private key on this Mac, asks Apple for the certificate, installs it in the keychain and keeps a "
        "password-protected .p12 backup in your keys folder. Needs the App Store Connect key below."),
      div(cls("build-config-grid"),
          grid_field("Your name", text_field(form.name, "text", "As on your Apple Developer account")),
          grid_field("Apple ID email",
                     text_field(form.email, "email", "The Apple ID you sign in to Apple Developer with")),
          grid_field(".p12 backup password", password_input(form.password, "New password, at least 8 characters")),
          grid_field("Repeat password", password_input(form.again, ""))),
      p(cls("settings-hint"),
        "The name and email go into the certificate request, as Apple expects. The password is new: it protects the "
        ".p12 backup, which is what you'd import on another Mac \u2014 keep it in your password manager."),
      error ? p(cls("settings-hint hint-error"), *error) : ui::none(),
      div(cls("conn-test"),
          button(cls("btn btn-sm"), disabled(job.kind == JobState::Running || !key_ready),
                 on_click([ws, form] { create_certificate(ws, form); }), "Create certificate"),
          div(cls("publish-status-row"),
              job_status_line(job, key_ready ? "" : "Set up the App Store Connect key first"))));
}

// Gives "B · App Store · com.example.app", with " (other app)" added when the profile's bundle ID
// doesn't cover this app. A wildcard such as com.example.* does cover com.example.app.
std::string profile_option_text(const ProfileInfo& profile, std::string_view app_bundle_id) {
  auto text =
      fmt::format("{} \u00b7 {} \u00b7 {}", profile.name, checks::profile_kind_label(profile.kind), profile.bundle_id);
  return checks::bundle_id_matches(profile.bundle_id, app_bundle_id) ? text : text + " (other app)";
}

// `profiles` is taken by value because it is sorted here; the signal's own list keeps its order.
ui::Element profile_select(const ws::Ws& ws, std::vector<ProfileInfo> profiles, const std::string& chosen,
                           std::string_view app_bundle_id) {
  checks::order_profiles(profiles, app_bundle_id);
  // False after the chosen file was removed, or while a newly added one is still to be listed.
  const bool listed = std::ranges::any_of(profiles, [&](const ProfileInfo& p) { return p.path == chosen; });
  auto choose = [ws](std::string path) {
    ws.update([&](project::ProjectState& s) { s.provisioning_profile = std::move(path); });
  };
  auto entry = [&](const ProfileInfo& profile) {
    return option(attr("value", profile.path), selected(profile.path == chosen),
                  profile_option_text(profile, app_bundle_id));
  };
  // At most one option is added to the listed ones: the disabled placeholder when nothing is
  // chosen, or the bare path when the chosen file isn't listed. Without the latter the select
  // could not show what the project is really set to.
  return select(cls("text-input"), on_change(choose),
                chosen.empty()
                    ? option(attr("value", ""), disabled(true), selected(true), "\u2014 choose profile \u2014")
                    : ui::none(),
                !chosen.empty() && !listed ? option(attr("value", chosen), selected(true), chosen) : ui::none(),
                ui::each(profiles, entry), value(chosen));
}

ui::Element profile_field(const ws::Ws& ws, const std::vector<ProfileInfo>& profiles, const std::string& chosen,
                          std::string_view app_bundle_id, bool regenerate_shown) {
  const JobState job = ws.profile_job.get();
  // While the Regenerate row is hidden it cannot show what "Add profile…" did: the
  // outcome shows here instead, so a refused file never fails silently.
  const bool outcome_here = !regenerate_shown && job.kind != JobState::Idle;
  return div(cls("settings-field"), label("Provisioning profile"), profile_select(ws, profiles, chosen, app_bundle_id),
             div(cls("install-actions"),
                 button(cls("btn btn-sm"), on_click([ws] { ui::spawn(add_profile(ws)); }), "Add profile\u2026"),
                 a(cls("btn btn-sm"), href(std::string(kProfilesPage)), target("_blank"), rel("noopener"),
                   "Profiles on Apple Developer")),
             outcome_here ? div(cls("publish-status-row"), job_status_line(job, "")) : ui::none(),
             p(cls("settings-hint"),
               "Per project \u2014 profiles belong to one bundle ID. Ones matching this app are listed first. "
               "Downloaded one from Apple Developer? Add it here: it's installed for Xcode and the build too."));
}

// Writes to the same `profile_job` as "Add profile…", so an outcome of either action shows here
// while the row is visible. The long text passed to `job_status_line` stands there only until a
// job has something to say.
ui::Element regenerate_row(const ws::Ws& ws, bool key_ready) {
  const JobState job = ws.profile_job.get();
  return div(
      cls("conn-test"),
      button(cls("btn btn-sm"), disabled(job.kind == JobState::Running || !key_ready),
             on_click([ws] { jobs::build::repair_profile(ws, ws.services.asc_base); }), "Regenerate App Store profile"),
      div(cls("publish-status-row"),
          job_status_line(job, "Creates a fresh profile for this app on your current certificate and selects it")));
}

// The App Store Connect key: its rows, its form (folded away once the key is ready) and
// the connection test. It works on every system.
ui::Element key_section(const ws::Ws& ws, const std::vector<CredCheck>& key_rows) {
  auto row = [&](const CredCheck& c) { return check_row(ws, c.ok, c.label, c.detail); };
  return ui::fragment(
      p(cls("export-section-label"), "App Store Connect API key"), ul(cls("check-list"), ui::each(key_rows, row)),
      // Two places in the page: moving between them makes a fresh form.
      all_pass(key_rows) ? details(cls("inline-form"), summary("Use a different key"), ui::component<AscKeySetup>())
                         : ui::component<AscKeySetup>(),
      connection_test(ws.asc_test.get(), [ws] { jobs::publish::test_app_store(ws); }));
}

// The card off macOS: what needs a Mac is said at the top, and only the key is offered.
ui::Element KeyOnlyCard() {
  // Neither listing is started in this component, so a program called `security` on another system
  // is never asked for identities here.
  auto ws = ui::use_context<ws::Ws>();
  return div(cls("card"), h2("Apple"),
             p(cls("hint card-hint"),
               "Signing identities, Distribution certificates and provisioning profiles need macOS: they live in its "
               "Keychain and Xcode. Set them up on a Mac; the App Store Connect key below works here."),
             key_section(ws, ws.creds.get().app_store));
}

// The card on macOS: identity, certificate form, profile and key.
ui::Element SigningCard() {
  auto ws = ui::use_context<ws::Ws>();
  auto identities = ui::use_signal(std::vector<std::string>{});
  auto profiles = ui::use_signal(std::vector<ProfileInfo>{});
  // The name begins with the one in the chosen identity, "Ada Lovelace" for "Apple Distribution:
  // Ada Lovelace (TEAM123456)". The settings are only peeked at, so choosing another identity
  // later doesn't overwrite what was typed.
  const CertificateForm form{
      .name = ui::use_signal([ws] { return certificate_name_from(ws.settings.peek().apple_identity); }),
      .email = ui::use_signal(std::string()),
      .password = ui::use_signal(std::string()),
      .again = ui::use_signal(std::string()),
      .error = ui::use_signal(std::optional<std::string>()),
      .attempts = ui::use_signal(std::uint32_t{0}),
  };
  // A new run drops the one before it: only the newest listing is applied.
  ui::use_effect([ws, identities, profiles] {
    // Read only to subscribe: the value isn't used, but each rise of the tick runs this effect
    // again.
    ws.tick.get();
    ui::spawn(discover(identities, profiles));
  });
  // The passwords go when the latest attempt is over, whatever its outcome: refused by the
  // form, or its job ended, also before the card could draw it running (a refusal at its start).
  auto ended = ui::use_hook([] { return std::make_shared<std::uint32_t>(0); });
  ui::use_effect([ws, form, ended] {
    // A first click makes this 1 against an `ended` of 0. If the form refused it, no job is
    // running and the passwords go at once. If a job is running the effect returns, but having
    // read the job's state it runs again when that changes. Afterwards both are 1, so passwords
    // typed for the next attempt are left alone.
    const auto attempt = form.attempts.get();
    if (attempt == *ended || ws.certificate_job.get().kind == JobState::Running) return;
    form.password.set("");
    form.again.set("");
    *ended = attempt;
  });

  const auto& state = ws.state.get();
  const auto& settings = ws.settings.get();
  const std::string app_bundle_id(text::trim(state.ios_bundle_id));
  const auto& key_rows = ws.creds.get().app_store;
  const bool key_ready = all_pass(key_rows);
  // Only Distribution identities count: with nothing but a Development one in the keychain, the
  // certificate form stays open.
  const bool has_distribution = std::ranges::any_of(
      identities.get(), [](const std::string& identity) { return identity.starts_with("Apple Distribution"); });
  const auto& profile = ws.profile.get();
  std::vector<CredCheck> profile_rows;
  if (profile) profile_rows = checks::profile_checks(*profile, app_bundle_id, settings.apple_identity);
  // The first half matters: without a readable profile `profile_rows` is empty, which `all_pass`
  // accepts, and the Regenerate row would vanish just when it is needed.
  const bool profile_passes = profile && all_pass(profile_rows);
  auto row = [&](const CredCheck& c) { return check_row(ws, c.ok, c.label, c.detail); };

  // `profile_field` is told `!profile_passes`, the condition under which the Regenerate row is
  // drawn further down. The two must stay in step, or a job's outcome would show twice or not at
  // all.
  return div(cls("card"), h2("Apple"), identity_field(ws, identities.get(), settings.apple_identity),
             certificate_form(ws, form, has_distribution, key_ready),
             profile_field(ws, profiles.get(), state.provisioning_profile, app_bundle_id, !profile_passes),
             profile ? ul(cls("check-list"), ui::each(profile_rows, row)) : ui::none(),
             profile_passes ? ui::none() : regenerate_row(ws, key_ready), key_section(ws, key_rows));
}

}  // namespace

std::string certificate_name_from(std::string_view identity) {
  // The space after the colon is part of each prefix, so "Apple Distribution:Ada (T)" matches
  // neither and gives an empty name.
  for (std::string_view prefix : {std::string_view("Apple Distribution: "), std::string_view("Apple Development: ")}) {
    if (!identity.starts_with(prefix)) continue;
    const auto rest = identity.substr(prefix.size());
    // Searched from the end, because a name may hold brackets itself: "Ada (Lab) Lovelace
    // (TEAM123456)" gives "Ada (Lab) Lovelace". With no " (" at all the name is left empty.
    const auto team = rest.rfind(" (");
    return team == std::string_view::npos ? std::string() : std::string(rest.substr(0, team));
  }
  return {};
}

// The choice is between whole components, so the signals and effects of `SigningCard` exist only
// where the Apple tools do.
ui::Element AppleCard() { return host::apple_tools() ? ui::component<SigningCard>() : ui::component<KeyOnlyCard>(); }

}  // namespace workspace::accounts::apple
