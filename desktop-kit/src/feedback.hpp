#pragma once
// The address of the maker's contact page, with the app's name and version filled
// in; the header's Feedback link points there.
//
//   a(href(desktop_kit::feedback::contact_url()), "Feedback")
//
// A pure function of the application identity; safe on any thread.
#include <string>

namespace desktop_kit::feedback {

// "{web site}/en/contact?service=tools&app={name}&v={version}", the name's blanks
// written as "%20"; only "?service=tools" while the identity is unset.
std::string contact_url();

}  // namespace desktop_kit::feedback
