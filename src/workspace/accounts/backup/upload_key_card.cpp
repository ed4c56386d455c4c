/*
 * Renders the upload key card and runs its work. The render reads the signing record and checks
 * the keystore file on disk; that check steers the password field, the search for keystores and
 * the wording of the key form. A click on save or create copies what it needs out of the signals,
 * sets a running status and starts a coroutine. The coroutine sends the keytool and Keychain calls
 * to the pool, keeps the password in `.env` where there is no Keychain, empties the password
 * fields, sets the status and raises the refresh counter. Errors travel as `Result` values and end
 * up as the status text.
 */
#include "workspace/accounts/backup/upload_key_card.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "text/text.hpp"
#include "ui/component.hpp"
#include "ui/html.hpp"
#include "workspace/accounts/widgets.hpp"
#include "workspace/artifacts.hpp"
#include "workspace/host.hpp"
#include "workspace/keys_dir.hpp"
#include "workspace/signing.hpp"
#include "workspace/steps/widgets.hpp"
#include "workspace/upload_key.hpp"
#include "workspace/ws.hpp"

namespace workspace::accounts::backup {

namespace fs = std::filesystem;
using namespace ui::html;
using steps::job_status_line;

namespace {

// The Keychain account that holds a keystore's password (as the signing check reads it).
std::string keychain_account(const fs::path& keystore) { return "android-keystore:" + keystore.string(); }

// Where the card keeps a keystore password on this computer, for its hints.
std::string_view password_store() { return host::apple_tools() ? "the Keychain" : "this project's .env"; }

// Off macOS, keeps a password the blocking work has proved in the project's .env, here on
// the main thread as every .env writer does (on macOS that work has put it in the
// Keychain). Gives where it went for the status line, "{file} as ANDROID_KEYSTORE_PASSWORD",
// or "" for the Keychain.
Result<std::string> keep_off_keychain(bool keychain, const fs::path& project, const std::string& password) {
  // An empty string means success with nothing to add to the status; `saved_text` and
  // `created_text` test for it.
  if (keychain) return std::string();
  auto file = signing::keep_password_in_env(project, password);
  if (!file) return fail(file.error());
  return fmt::format("{} as {}", text::lossy(file->string()), signing::kKeystorePasswordVar);
}

// The key form's fields and its status, owned by the card.
struct KeyForm {
  // Signals are handles to the card's state: a copy of the form held by a click handler or by
  // `create_key` still writes to the fields on screen, which is also why `refuse` can be const.
  ui::Signal<std::string> name, organisation, country, password, again;
  ui::Signal<JobState> status;

  // A refused attempt empties the passwords too: they never outlast the attempt that used them.
  void refuse(std::string why) const {
    password.set("");
    again.set("");
    status.set({JobState::Failed, std::move(why)});
  }
};

// What the blocking work gives back: its result, or the error. An exception thrown
// there becomes the error, so the status never stays "running".
template <class F>
std::invoke_result_t<F&> guarded(F work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

JobState outcome_state(const Result<std::string>& outcome) {
  return outcome ? JobState(JobState::Done, *outcome) : JobState(JobState::Failed, outcome.error());
}

// The status of a save: "Saved" (with where, off the Keychain), then what the keystore holds.
Result<std::string> saved_text(const Result<std::string>& checked, const Result<std::string>& kept) {
  if (!checked) return checked;
  if (!kept) return kept;
  // `checked` brings its own separator. With `kept` empty the text is: Saved — the keystore has
  // "tide". With `kept` as "/p/.env as ANDROID_KEYSTORE_PASSWORD" it is: Saved to /p/.env as
  // ANDROID_KEYSTORE_PASSWORD — the keystore has "tide".
  return fmt::format("Saved{}{}", kept->empty() ? "" : " to " + *kept, *checked);
}

// The arguments are taken by value because the coroutine goes on after the click handler that
// started it has returned; a reference to the handler's data would dangle after the first wait.
// The two signals are handles, so setting them here changes the card.
rt::Task<void> save_password(ws::Ws ws, fs::path keystore, std::string alias, std::string password,
                             ui::Signal<std::string> password_field, ui::Signal<JobState> status) {
  const bool keychain = host::apple_tools();
  // The password is proved against the keystore (and put in the Keychain) on the pool;
  // gives what follows "Saved".
  auto work = [keychain, keystore, alias = std::move(alias), password] {
    return guarded([&]() -> Result<std::string> {
      // Listing the aliases needs the right password, so this call is the proof; a failure returns
      // before anything is stored.
      auto aliases = signing::keystore_aliases(keystore, password);
      if (!aliases) return fail(aliases.error());
      if (keychain)
        if (auto saved = signing::keychain_set(keychain_account(keystore), password); !saved)
          return fail(saved.error());
      // keytool lists aliases in lower case and finds them in any case.
      if (signing::find_alias(*aliases, alias)) return fmt::format(" \u2014 the keystore has \"{}\"", alias);
      // A missing alias is a note, not an error: the password opened the keystore and is kept.
      // With alias "store" and a keystore that has just "tide", the status begins: Saved, but the
      // keystore has no "store" key (tide).
      return fmt::format(", but the keystore has no \"{}\" key ({}). Create one below or change the alias.", alias,
                         fmt::join(*aliases, ", "));
    });
  };
  // From here on the code runs on the main thread again, and not at all if the card has gone
  // meanwhile, as the task belongs to the card.
  const auto checked = co_await rt::blocking(std::move(work));
  // After a failed check nothing may reach `.env`; the empty `Result` stands in, and `saved_text`
  // returns the check's error before looking at it.
  const auto kept = checked ? keep_off_keychain(keychain, ws.dir(), password) : Result<std::string>();
  password_field.set("");
  status.set(outcome_state(saved_text(checked, kept)));
  raise_tick(ws);
}

// What the key creation's blocking work gives back.
struct CreatedKey {
  fs::path certificate;
  std::string fingerprint;  // empty when keytool could not tell it
};

// The status of a created key: alias, fingerprint, certificate and, off the Keychain, where the password went.
Result<std::string> created_text(const std::string& alias, const Result<CreatedKey>& made,
                                 const Result<std::string>& kept) {
  if (!made) return fail(made.error());
  if (!kept) return kept;
  return fmt::format(
      "Created \"{}\" \u00b7 SHA-256 {} \u00b7 certificate: {}{} \u2014 for an app already on Play, upload it under "
      "App integrity \u2192 Request upload key reset; for a new app, the first upload registers it.",
      alias, made->fingerprint, text::lossy(made->certificate.string()),
      kept->empty() ? "" : " \u00b7 password kept in " + *kept);
}

rt::Task<void> create_key(ws::Ws ws, fs::path destination, std::string alias, std::string password, std::string dname,
                          KeyForm form) {
  const bool keychain = host::apple_tools();
  // Alias and password are copied, not moved, since both are needed again after the wait; `dname`
  // is used up by the work.
  auto work = [keychain, destination, alias, password, dname = std::move(dname)] {
    return guarded([&]() -> Result<CreatedKey> {
      auto certificate = signing::create_upload_key(destination, alias, password, dname);
      if (!certificate) return fail(certificate.error());
      if (keychain)
        if (auto saved = signing::keychain_set(keychain_account(destination), password); !saved)
          return fail(saved.error());
      // The key exists by now, so failing to read its fingerprint gives an empty string and
      // doesn't turn the creation into an error.
      auto fingerprint = signing::upload_key_fingerprint(destination, alias, password);
      return CreatedKey{std::move(*certificate), fingerprint.value_or("")};
    });
  };
  const auto made = co_await rt::blocking(std::move(work));
  const auto kept = made ? keep_off_keychain(keychain, ws.dir(), password) : Result<std::string>();
  const auto outcome = created_text(alias, made, kept);
  form.password.set("");
  form.again.set("");
  // The first keystore becomes the setting for all projects; a path the user has set stays as
  // typed, even "~/store/release.jks" where the file has just been created.
  if (outcome && text::trim(ws.settings.peek().android_keystore_path).empty())
    change_settings(ws, [&](settings::Settings& s) { s.android_keystore_path = text::lossy(destination.string()); });
  form.status.set(outcome_state(outcome));
  // The setting's text may be the same as before although a file has appeared, so the counter is
  // what makes the card look at the disk again.
  raise_tick(ws);
}

rt::Task<void> browse_keystore(ws::Ws ws) {
  auto pick = pick_file("Choose upload keystore", "Keystore", {"jks", "keystore", "p12"});
  const auto chosen = co_await std::move(pick);
  // A cancelled dialog gives nothing, and the setting stays as it was.
  if (!chosen) co_return;
  change_settings(ws, [&](settings::Settings& s) { s.android_keystore_path = text::lossy(chosen->string()); });
}

// Checks what can be told from the fields, a blank name first, then differing passwords. A
// password that is too short is refused later, by the key creation on the pool, and arrives
// through the same status.
void start_key_creation(const ws::Ws& ws, const KeyForm& form) {
  if (text::trim(form.name.peek()).empty()) return form.refuse("Fill in a name.");
  if (form.password.peek() != form.again.peek()) return form.refuse("The passwords don't match.");
  const auto& signing = ws.signing.peek();
  // A keystore that is set is used even if its file is missing, in which case it is created at
  // that path; with none set the file is `upload.jks` in the keys folder.
  const fs::path destination = signing.keystore ? *signing.keystore : keys_dir(ws.settings.peek()) / "upload.jks";
  // The local variable `signing` does not hide the namespace here: before `::` the language looks
  // just for namespaces, types and templates.
  const auto dname = signing::dname(form.name.peek(), form.organisation.peek(), form.country.peek());
  // Set before the task starts: a running status disables the button, so a second click cannot
  // start a second keytool run on the same file.
  form.status.set({JobState::Running, "Creating key\u2026"});
  ui::spawn(create_key(ws, destination, signing.alias, form.password.peek(), dname, form));
}

ui::Element text_input(ui::Signal<std::string> text) {
  return input(cls("text-input"), value(text.get()),
               on_input([text](std::string typed) { text.set(std::move(typed)); }));
}

// Upper case (full Unicode mapping), at most two characters.
std::string country_code(std::string_view typed) {
  // Capitals come before the cut because they can lengthen the text: "ß" becomes "SS", so cutting
  // "ßa" to two characters first would end as the three letters "SSA".
  return text::first_chars(text::to_upper(typed), 2);
}

ui::Element paths_grid(const ws::Ws& ws, const AndroidSigning& signing) {
  const auto& state = ws.state.get();
  const bool from_env = signing.keystore_from_env;
  auto store_path = [ws](std::string typed) {
    change_settings(ws, [&](settings::Settings& s) { s.android_keystore_path = std::move(typed); });
  };
  auto store_alias = [ws](std::string typed) {
    ws.update([&](project::ProjectState& s) { s.android_key_alias = std::move(typed); });
  };
  return div(cls("build-config-grid"),
             grid_field("Keystore (all projects)",
                        ui::fragment(div(cls("path-row"),
                                         input(cls("text-input"), placeholder("~/keys/upload.jks"), disabled(from_env),
                                               value(ws.settings.get().android_keystore_path), on_input(store_path)),
                                         button(cls("btn btn-sm"), disabled(from_env),
                                                on_click([ws] { ui::spawn(browse_keystore(ws)); }), "Browse\u2026")),
                                     from_env ? p(cls("settings-hint"),
                                                  "Set by ANDROID_KEYSTORE_PATH in this project's .env, which takes "
                                                  "priority.")
                                              : ui::none())),
             grid_field("Key alias (this app)",
                        input(cls("text-input"), placeholder(text::to_lower(text::trim(state.project_slug))),
                              value(state.android_key_alias), on_input(store_alias))));
}

ui::Element found_field(const ws::Ws& ws, const std::vector<fs::path>& found) {
  auto row = [&](const fs::path& path) {
    const std::string shown = text::lossy(path.string());
    // Runs on a later click, so it holds its own copies of the context and the path. The counter
    // is raised too, because the new keystore's file has to be checked.
    auto use = [ws, shown] {
      change_settings(ws, [&](settings::Settings& s) { s.android_keystore_path = shown; });
      raise_tick(ws);
    };
    return div(cls("install-option"), span(cls("settings-hint"), shown),
               button(cls("btn btn-sm"), on_click(use), "Use"));
  };
  return div(cls("settings-field"), label(fmt::format("Found on this {}", host::computer())), ui::each(found, row));
}

ui::Element password_field(const ws::Ws& ws, ui::Signal<std::string> password, ui::Signal<JobState> status) {
  const JobState state = status.get();
  auto save = [ws, password, status] {
    // Read at the click, so keystore and alias are the current ones; without a keystore there is
    // nothing to check the password against.
    const auto& signing = ws.signing.peek();
    if (!signing.keystore) return;
    status.set({JobState::Running, "Checking\u2026"});
    ui::spawn(save_password(ws, *signing.keystore, signing.alias, password.peek(), password, status));
  };
  return div(
      cls("settings-field"), label("Keystore password"),
      div(cls("path-row"),
          password_input(password, fmt::format("Checked against the keystore, then kept in {}", password_store())),
          button(cls("btn btn-sm"), disabled(state.kind == JobState::Running), on_click(save),
                 host::apple_tools() ? "Save to Keychain" : "Save to .env")),
      div(cls("publish-status-row"), job_status_line(state, "")));
}

ui::Element key_form(const ws::Ws& ws, const KeyForm& form, const std::string& alias, bool keystore_file) {
  const JobState state = form.status.get();
  auto store_country = [country = form.country](const std::string& typed) { country.set(country_code(typed)); };
  // Open while there is no keystore file, since creating one is the next step; folded once it
  // exists, when the form adds a key to it instead.
  return details(
      cls("inline-form"), open(!keystore_file),
      summary(keystore_file ? "Add a key for this app" : "Create an upload keystore"),
      p(cls("settings-hint"),
        keystore_file
            ? fmt::format("Adds the \"{}\" key to your keystore (use its password) and exports the certificate Play "
                          "Console asks for.",
                          alias)
            : fmt::format("Creates the keystore in your keys folder with the \"{}\" key, keeps the password in {} and "
                          "exports the certificate Play Console asks for.",
                          alias, password_store())),
      div(cls("build-config-grid"), grid_field("Name", text_input(form.name)),
          grid_field("Organisation", text_input(form.organisation)),
          grid_field("Country code", input(cls("text-input settings-short-input"), placeholder("CH"), maxlength(2),
                                           value(form.country.get()), on_input(store_country))),
          grid_field("Keystore password", password_input(form.password, "At least 6 characters")),
          grid_field("Repeat password", password_input(form.again, ""))),
      div(cls("conn-test"),
          button(cls("btn btn-sm"), disabled(state.kind == JobState::Running),
                 on_click([ws, form] { start_key_creation(ws, form); }), keystore_file ? "Add key" : "Create keystore"),
          div(cls("publish-status-row"), job_status_line(state, ""))));
}

}  // namespace

ui::Element UploadKeyCard() {
  auto ws = ui::use_context<ws::Ws>();
  auto keychain_password = ui::use_signal(std::string());
  auto keychain_status = ui::use_signal(JobState{});
  const KeyForm form{
      .name = ui::use_signal(std::string()),
      .organisation = ui::use_signal(std::string()),
      .country = ui::use_signal(std::string()),
      .password = ui::use_signal(std::string()),
      .again = ui::use_signal(std::string()),
      .status = ui::use_signal(JobState{}),
  };

  // The record stays the same when only a file appeared or went, so the file checks
  // below follow the refresh counter themselves.
  ws.tick.get();
  const AndroidSigning& signing = ws.signing.get();
  // With an `error_code` the file check doesn't throw; a path that can't be examined counts as no
  // file.
  std::error_code ec;
  const bool keystore_file = signing.keystore && fs::is_regular_file(*signing.keystore, ec);
  std::vector<fs::path> found;
  // Searched just when there is something to offer: not while `.env` fixes the path, and not once
  // the set keystore exists.
  if (!signing.keystore_from_env && !keystore_file)
    found = signing::find_keystores({keys_dir(ws.settings.get()), ws.dir()});
  auto row = [&](const CredCheck& c) { return steps::check_row(ws, c.ok, c.label, c.detail); };

  return div(
      cls("card"), h2("Android upload key"),
      p(cls("hint card-hint"), "Signs the AABs you upload. One keystore for all your apps, one key (alias) per app."),
      paths_grid(ws, signing), ul(cls("check-list"), ui::each(signing.checks(), row)),
      found.empty() ? ui::none() : found_field(ws, found),
      keystore_file ? password_field(ws, keychain_password, keychain_status) : ui::none(),
      key_form(ws, form, signing.alias, keystore_file));
}

}  // namespace workspace::accounts::backup
