#pragma once
// The publishing jobs, one file each under publish/: the App Store listing, the
// IPA upload and the App Review submission; the Play listing and the Play release;
// the store connection tests and the store status. The Submit and Accounts steps
// call the starters.
//
//   workspace::jobs::publish::upload_ipa(ws);             // the Submit step's "Upload IPA" button
//   workspace::jobs::publish::test_google_play(ws);       // the Accounts step's "Test connection"
//   workspace::jobs::publish::fetch_store_status(ws, rows, status);   // the status card's refresh
//
// A starter runs on the window's thread: it checks what it can at once, sets its
// job's state (a drawer job also clears its log and opens the drawer on itself)
// and spawns the job body in the project view's scope (`Ws::spawn`), so a job goes
// on when the user changes steps and ends with the project. A body sends its
// requests one after the other to the stores named in `Ws::services`, logs its
// progress, ends in done or failed with one text, and adds a release record when
// it succeeds. No starter refuses a second start; the screens disable their
// buttons while a job runs.
#include "workspace/jobs/publish/app_review.hpp"
#include "workspace/jobs/publish/app_store_listing.hpp"
#include "workspace/jobs/publish/asc_connection.hpp"
#include "workspace/jobs/publish/ipa_upload.hpp"
#include "workspace/jobs/publish/play_connection.hpp"
#include "workspace/jobs/publish/play_listing.hpp"
#include "workspace/jobs/publish/play_release.hpp"
#include "workspace/jobs/publish/store_status.hpp"
