#pragma once
// Whether OpenGL is software-rendered here. WebKitGTK composites the page with
// OpenGL; where that means Mesa's software rasteriser (no GPU: Xvfb, a VM, a
// container) compositing costs far more than it gives, and the page starts
// faster and scrolls as well drawn without it. With a real GPU nothing changes.
//
//   if (webview::software_gl(webview::gl_facts_of_this_process_and(x_dri))) no_compositing();
//
// Pure functions of what they are given; the host gathers the facts (gl.cpp reads
// the environment and /dev/dri, webkit_host.cpp asks the X server).
#include <optional>
#include <string>

namespace webview {

struct GlFacts {
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
  bool render_node = true;                           // a DRM render node (/dev/dri/renderD*) exists
  std::optional<bool> x_dri;                         // on X11: the server offers DRI3 or DRI2
};

// Software when Mesa is told to render in software (LIBGL_ALWAYS_SOFTWARE true,
// GALLIUM_DRIVER a software rasteriser), when there is no render node (no GPU to
// render on), or when the X server offers no direct rendering (Xvfb, Xvnc: GLX then
// falls back to the software rasteriser whatever the hardware).
bool software_gl(const GlFacts& facts);

// The environment's and /dev/dri's facts; `x_dri` as the caller found it.
GlFacts gl_facts(std::optional<bool> x_dri);

}  // namespace webview
