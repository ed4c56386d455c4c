#include "workspace/jobs/apple_signing.hpp"

#include <gtest/gtest.h>

#include "workspace/jobs/apple_signing_test_support.hpp"

using namespace workspace::jobs::apple_signing_test;

// ---- App Store profile repair -------------------------------------------------------

namespace {

// `der` is the raw certificate and is encoded here, so that the bytes the job decodes hash to the
// same SHA-1 that `Certificates::keychain` lists.
json::Value certificate_entry(const std::string& id, const std::string& der, const std::string& expires) {
  return {{"type", "certificates"},
          {"id", id},
          {"attributes",
           {{"certificateContent", crypto::base64_encode(der)},
            {"expirationDate", expires},
            {"certificateType", "DISTRIBUTION"}}}};
}

// Type, state and name vary separately because the job deletes on their combination: the type must
// be IOS_APP_STORE, and then either the state is INVALID or the name is the new profile's.
json::Value profile_entry(const std::string& id, const std::string& name, const std::string& type,
                          const std::string& state) {
  return {{"type", "profiles"},
          {"id", id},
          {"attributes", {{"name", name}, {"profileType", type}, {"profileState", state}}}};
}

// `id` is what later goes into the request path and the create request's relationship;
// `identifier` is the bundle id the job compares with the project's.
json::Value bundle_entry(const std::string& id, const std::string& identifier) {
  return {{"type", "bundleIds"}, {"id", id}, {"attributes", {{"identifier", identifier}, {"platform", "IOS"}}}};
}

// These three strings are compared whole, so a changed filter, field list or page limit in the job
// fails the tests until it is changed here too.
const std::string kCertificatesCall =
    "GET /v1/certificates?filter[certificateType]=DISTRIBUTION,IOS_DISTRIBUTION&"
    "fields[certificates]=certificateContent,expirationDate,certificateType&limit=200";
const std::string kBundleIdsCall = "GET /v1/bundleIds?filter[identifier]=com.example.demo&limit=200";
// The "?" in the id is deliberate: put into a path unencoded it would end the path and start the
// query.
const std::string kProfilesCall =
    "GET /v1/bundleIds/BUNDLE?1/profiles?fields[profiles]=name,profileType,profileState&limit=200";

// Certificates on the account: two with their key in the Keychain that expire on the
// same latest date, an older one with its key, and the newest without its key.
struct Certificates {
  // Must stay the first member: the strings below are initialised from it, and members are
  // initialised in the order they are declared. The reference also needs a `TestCa` that outlives
  // this object, so the tests declare `FakeAsc` first.
  TestCa& ca;
  std::string older = ca.other_certificate("older"), late = ca.other_certificate("late"),
              late_too = ca.other_certificate("late too"), newest = ca.other_certificate("newest");

  // The order carries the tie-break: LATE and LATE-TOO expire on the same day and LATE is listed
  // first, so LATE is the one to be chosen. NEWEST-NO-KEY would win on its date of 2030 if the
  // Keychain were not consulted.
  json::Value answer() const {
    return {{"data",
             {certificate_entry("OLDER", older, "2026-01-01T00:00:00.000+00:00"),
              certificate_entry("NEWEST-NO-KEY", newest, "2030-01-01T00:00:00.000+00:00"),
              certificate_entry("LATE", late, "2027-06-01T00:00:00.000+00:00"),
              certificate_entry("LATE-TOO", late_too, "2027-06-01T00:00:00.000+00:00")}}};
  }
  // Lists the two equal certificates in the opposite order to `answer`, so a job that went by the
  // Keychain's order would send LATE-TOO. All three lines carry one name, which leaves the hash as
  // the only way to tell them apart.
  std::string keychain() const {
    return "  1) " + sha1_of(late_too) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +  //
           "  2) " + sha1_of(older) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +     //
           "  3) " + sha1_of(late) + " \"Apple Distribution: Ada (TEAM123456)\"\n" +      //
           "     3 valid identities found\n";
  }
};

// The create request's body as Apple would read it.
json::Value created(const FakeAsc& asc) {
  // Takes the first creation in the log, so it suits a test that runs the repair once; without a
  // creation the result is an empty value.
  for (const auto& r : asc.server.requests())
    if (r.method == "POST" && r.path == "/v1/profiles") return json::Value::parse(r.body);
  return {};
}

}  // namespace

// The successful path with a decoy at each choice: a longer bundle id, a newer certificate without
// its key, and profiles that match on only some of the deletion rules.
TEST(RepairProfile, ReplacesTheAppStoreProfileAndSelectsTheNewOne) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  asc.answer("GET", "/v1/certificates", certificates.answer());
  // The widget's App ID comes first and begins with the project's bundle id, so taking the first
  // entry or comparing prefixes would pick OTHER.
  asc.answer(
      "GET", "/v1/bundleIds",
      {{"data", {bundle_entry("OTHER", "com.example.demo.widget"), bundle_entry("BUNDLE?1", "com.example.demo")}}});
  // OWN-NAME goes for its name although it is active, and BROKEN?6 for its state although its name
  // differs. DEV matches on both name and state but is a development profile, ADHOC has only the
  // name, and OTHER-NAME has only the type, so these three stay.
  asc.answer("GET", "/v1/bundleIds/*",
             {{"data",
               {profile_entry("OWN-NAME", "Demo App Store", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("DEV", "Demo App Store", "IOS_APP_DEVELOPMENT", "INVALID"),
                profile_entry("OTHER-NAME", "Demo Release", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("ADHOC", "Demo App Store", "IOS_APP_ADHOC", "ACTIVE"),
                profile_entry("BROKEN?6", "Anything", "IOS_APP_STORE", "INVALID")}}});
  auto settings = settings::Settings::defaults();
  // With an identity and a backup date in place, the profile is the one thing the Accounts step
  // still lacks; its mark can then go from NeedsAttention to Done through this job alone.
  settings.apple_identity = "Apple Distribution: Ada (TEAM123456)";
  settings.last_backup_at = "2999-01-01 00:00";
  auto state = SigningProject::ios_project();
  // The blanks must be trimmed before the name is built: "  Demo " gives "Demo App Store", which
  // is also what makes OWN-NAME a match.
  state.app_name = "  Demo ";
  SigningProject project(state, settings);
  workspace::signing::test_support::FakeSecurity security;
  security.identities(certificates.keychain());
  const auto& ws = project.ws();
  const auto tick = ws.tick.peek();
  EXPECT_EQ(ws.status(workspace::Step::Accounts), workspace::StepMark::NeedsAttention) << "no profile yet";

  build::repair_profile(ws, asc.base());
  // Read without waiting, so the Running state has to be set inside the call that starts the job.
  EXPECT_EQ(ws.profile_job.peek(), JobState(JobState::Running, "Regenerating profile…"));
  EXPECT_EQ(project.finished(ws.profile_job), JobState(JobState::Done, "New App Store profile installed and selected"));

  // Invalid App Store profiles and the one of the same name go, one after the other,
  // ids encoded into the path; the others stay.
  EXPECT_EQ(asc.calls(),
            (std::vector<std::string>{kCertificatesCall, kBundleIdsCall, kProfilesCall, "DELETE /v1/profiles/OWN-NAME",
                                      "DELETE /v1/profiles/BROKEN?6", "POST /v1/profiles"}));
  // The later expiry wins over the older certificate and over an equal one listed
  // after it; the newest is not used, its key being elsewhere.
  EXPECT_EQ(asc.server.requests().back().body,
            R"({"data":{"attributes":{"name":"Demo App Store","profileType":"IOS_APP_STORE"},"relationships":)"
            R"({"bundleId":{"data":{"id":"BUNDLE?1","type":"bundleIds"}},"certificates":{"data":[{"id":"LATE",)"
            R"("type":"certificates"}]}},"type":"profiles"}})");

  const auto& chosen = ws.state.peek().provisioning_profile;
  EXPECT_EQ(fs::path(chosen).parent_path(), project.view.home() / "Library/MobileDevice/Provisioning Profiles");
  EXPECT_TRUE(chosen.ends_with(".mobileprovision")) << chosen;
  EXPECT_TRUE(fs::is_regular_file(chosen));
  // Reads the state back from the project folder, since the signal alone would look right even if
  // nothing had been written.
  EXPECT_EQ(project::load_project_state(project.view.folder()).provisioning_profile, chosen) << "saved at once";
  EXPECT_EQ(ws.tick.peek(), tick + 1);
  // Stops the test here when no profile was read, because the next lines dereference it.
  ASSERT_TRUE(ws.profile.peek());
  EXPECT_EQ(ws.profile.peek()->bundle_id, "com.example.demo");
  EXPECT_EQ(ws.profile.peek()->kind, workspace::checks::ProfileKind::AppStore);
  EXPECT_EQ(ws.status(workspace::Step::Accounts), workspace::StepMark::Done);
}

// Each case breaks one step, and its list of calls shows that nothing was asked after that step.
// All cases share one project and one fake server, so what one case leaves behind is what the next
// one starts from.
TEST(RepairProfile, EndsAtTheFirstStepThatCannotGoOn) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  SigningProject project;
  workspace::signing::test_support::FakeSecurity security;
  const auto& ws = project.ws();
  const json::Value own_bundle = {{"data", {bundle_entry("BUNDLE?1", "com.example.demo")}}};
  // FIRST qualifies by name and SECOND by state. The cases that end earlier are given this list as
  // well, so a deletion made too soon would show up in their calls.
  const json::Value two_to_delete = {{"data",
                                      {profile_entry("FIRST", "Demo App Store", "IOS_APP_STORE", "ACTIVE"),
                                       profile_entry("SECOND", "Old", "IOS_APP_STORE", "INVALID")}}};
  // Has the new profile's name but the development type, so there is nothing to delete and the
  // calls go from the listing straight to the creation.
  const json::Value no_app_store = {
      {"data", {profile_entry("DEV", "Demo App Store", "IOS_APP_DEVELOPMENT", "ACTIVE")}}};
  const std::string no_app_id =
      "No App ID \"com.example.demo\" in the developer account — register it under Identifiers first.";
  struct Case {
    const char* what;
    std::string keychain;  // the identity list
    json::Value certificate_list, bundle_ids, profiles;
    // An empty `delete_reply` means a plain 204. An empty `create_reply` leaves the server's
    // current answer to the creation as it is.
    std::optional<Reply> delete_reply, create_reply;
    std::string text;  // the Failed text; empty for success
    std::vector<std::string> calls;
  };
  const auto keychain = certificates.keychain();
  const auto listed = certificates.answer();
  // Mostly in the order of the job's steps. The last case must stay last, or its successor must
  // bring its own `create_reply`: it replaces the answer to the creation and the loop doesn't put
  // the earlier one back. In the second case "AAAA-" fails because "-" is not in the standard
  // Base64 alphabet; in the fifth, `data` is an object where a list is expected.
  Case cases[] = {
      {"no identity in the Keychain, as on Linux: nothing is deleted",
       "",
       listed,
       own_bundle,
       two_to_delete,
       {},
       {},
       std::string(kNoCertificate),
       {kCertificatesCall}},
      {"a certificate that is not Base64",
       keychain,
       {{"data", {{{"id", "X"}, {"attributes", {{"certificateContent", "AAAA-"}}}}}}},
       own_bundle,
       two_to_delete,
       {},
       {},
       "Invalid base64 in App Store Connect response",
       {kCertificatesCall}},
      {"an App ID differing in letter case only",
       keychain,
       listed,
       {{"data", {bundle_entry("B", "com.example.Demo"), bundle_entry("C", "COM.EXAMPLE.DEMO")}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"the matching App ID without an id",
       keychain,
       listed,
       {{"data", {{{"type", "bundleIds"}, {"attributes", {{"identifier", "com.example.demo"}}}}}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"no list of App IDs",
       keychain,
       listed,
       {{"data", {{"id", "B"}}}},
       two_to_delete,
       {},
       {},
       no_app_id,
       {kCertificatesCall, kBundleIdsCall}},
      {"a refused deletion ends the job",
       keychain,
       listed,
       own_bundle,
       two_to_delete,
       Reply{.status = 409, .body = R"({"errors":[{"title":"In use","detail":"The profile is in use."}]})"},
       {},
       "HTTP 409 Conflict · In use: The profile is in use.",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "DELETE /v1/profiles/FIRST"}},
      {"no App Store profile: straight to the creation",
       keychain,
       listed,
       own_bundle,
       no_app_store,
       {},
       {},
       "",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "POST /v1/profiles"}},
      {"a created profile without content",
       keychain,
       listed,
       own_bundle,
       no_app_store,
       {},
       Reply{.status = 201, .body = R"({"data":{"id":"P","attributes":{"name":"Demo App Store"}}})"},
       "This isn't a provisioning profile (no UUID inside)",
       {kCertificatesCall, kBundleIdsCall, kProfilesCall, "POST /v1/profiles"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    security.identities(c.keychain);
    asc.answer("GET", "/v1/certificates", c.certificate_list);
    asc.answer("GET", "/v1/bundleIds", c.bundle_ids);
    asc.answer("GET", "/v1/bundleIds/*", c.profiles);
    // Registered anew for each case, so the 409 of one case does not carry over into the following
    // ones.
    asc.server.on("DELETE", "/v1/profiles/*", c.delete_reply.value_or(Reply{.status = 204}));
    if (c.create_reply) asc.server.on("POST", "/v1/profiles", *c.create_reply);
    // The request log grows across the cases; only the calls from this index on belong to the
    // current one.
    const auto from = asc.server.requests().size();
    const auto tick = ws.tick.peek();
    // A copy, to compare after the run. The last case follows a successful one, so there it holds
    // an installed profile's path, which a failed creation must leave selected.
    const auto selected = ws.state.peek().provisioning_profile;

    build::repair_profile(ws, asc.base());
    auto ended = project.finished(ws.profile_job);
    EXPECT_EQ(asc.calls(from), c.calls);
    if (c.text.empty()) {
      EXPECT_EQ(ended.kind, JobState::Done) << ended.text;
      EXPECT_EQ(ws.tick.peek(), tick + 1);
    } else {
      // A failure must not raise `tick` or touch the selection, even when the job got as far as
      // creating a profile on the account.
      EXPECT_EQ(ended, JobState(JobState::Failed, c.text));
      EXPECT_EQ(ws.tick.peek(), tick);
      EXPECT_EQ(ws.state.peek().provisioning_profile, selected);
    }
  }
}

// An app name of only blanks falls back to the bundle id, itself trimmed: " com.example.demo\t"
// gives "com.example.demo App Store". The deletion follows that name, so BY-ID goes and BY-NAME
// stays.
TEST(RepairProfile, NamesTheProfileAfterTheAppOrItsBundleId) {
  FakeAsc asc;
  Certificates certificates{asc.ca};
  asc.answer("GET", "/v1/certificates", certificates.answer());
  asc.answer("GET", "/v1/bundleIds", {{"data", {bundle_entry("BUNDLE?1", "com.example.demo")}}});
  asc.answer("GET", "/v1/bundleIds/*",
             {{"data",
               {profile_entry("BY-ID", "com.example.demo App Store", "IOS_APP_STORE", "ACTIVE"),
                profile_entry("BY-NAME", "Demo App Store", "IOS_APP_STORE", "ACTIVE")}}});
  auto state = SigningProject::ios_project();
  state.app_name = " \t ";
  state.ios_bundle_id = " com.example.demo\t";
  SigningProject project(state);
  workspace::signing::test_support::FakeSecurity security;
  security.identities(certificates.keychain());
  build::repair_profile(project.ws(), asc.base());
  EXPECT_EQ(project.finished(project.ws().profile_job).kind, JobState::Done) << project.ws().profile_job.peek().text;
  EXPECT_EQ(created(asc)["data"]["attributes"]["name"], "com.example.demo App Store");
  EXPECT_EQ(asc.calls(), (std::vector<std::string>{kCertificatesCall, kBundleIdsCall, kProfilesCall,
                                                   "DELETE /v1/profiles/BY-ID", "POST /v1/profiles"}))
      << "the bundle id trimmed; the profile named after the app stays";
}

TEST(AppleSigningJobs, OffMacosBothRefuseBeforeAnyRequest) {
  FakeAsc asc;
  SigningProject project;
  // Makes the host count as something other than macOS while it is in scope, so it has to exist
  // before either job starts.
  workspace::host::test_support::AppleTools linux(false);
  workspace::signing::test_support::FakeSecurity security;  // a `security` on PATH is no Keychain
  build::repair_profile(project.ws(), asc.base());
  EXPECT_EQ(project.finished(project.ws().profile_job),
            JobState(JobState::Failed,
                     "Provisioning profiles need macOS: they are installed for Xcode and signed for a certificate in "
                     "its Keychain. Regenerate the profile on a Mac."));
  // The password is long enough and has no line break, so the system is the reason for the refusal
  // and not the password check.
  build::create_distribution_certificate(project.ws(), "Ada", "ada@example.com", "password1", asc.base());
  EXPECT_EQ(project.finished(project.ws().certificate_job),
            JobState(JobState::Failed,
                     "Distribution certificates need macOS: the private key is made for its Keychain. Create it on a "
                     "Mac."));
  EXPECT_TRUE(asc.server.requests().empty());
  EXPECT_EQ(project.ws().state.peek().provisioning_profile, "");
  EXPECT_FALSE(fs::exists(project.keys())) << "no file written";
  // An empty log shows that the refusal comes before the tool is run, not from the tool's own
  // answer.
  EXPECT_EQ(security.log(), "");
}

TEST(RepairProfile, ABlankBundleIdFailsAtOnceWithoutARequest) {
  FakeAsc asc;
  for (const char* bundle_id : {"", "  \t"}) {
    auto state = SigningProject::ios_project();
    state.ios_bundle_id = bundle_id;
    SigningProject project(state);
    build::repair_profile(project.ws(), asc.base());
    // Read straight after the call, without `finished`: the refusal has to be in place when
    // `repair_profile` returns, and no Running state may remain.
    EXPECT_EQ(project.ws().profile_job.peek(),
              JobState(JobState::Failed, "Set the iOS bundle ID in the App step first."));
    // Lets work that might still be queued run first; otherwise the unchanged `tick` and the empty
    // request log would prove little.
    project.view.h().settle();
    EXPECT_EQ(project.ws().tick.peek(), 0u);
  }
  EXPECT_TRUE(asc.server.requests().empty());
}
