#pragma once
// The Build step's card after a build failed because of Java: what the build log says
// went wrong, an installed Java that avoids it, and one click to make that Java the
// chosen one and run the same script again. Shows nothing after any other outcome.
//
//   ui::component<workspace::steps::prereqs::BuildJavaFix>()
//
// Never probes Java on the window's thread: it answers from the Java list's cache, and
// when nothing is cached yet it has the list read on the blocking pool (a task of the
// card) and names the Java when that answers. Main thread only.
#include "ui/element.hpp"

namespace workspace::steps::prereqs {

ui::Element BuildJavaFix();

}  // namespace workspace::steps::prereqs
