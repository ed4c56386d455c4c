#pragma once
// WebKitGTK version differences, kept in one place. Included only by the host's
// own .cpp files, never by a public header.
#include <webkit2/webkit2.h>

namespace webview::internal {

// The script-message-received signal of the 4.x API hands over a
// WebKitJavascriptResult; the 6.0 API hands over the JSCValue itself.
#if WEBKIT_CHECK_VERSION(2, 40, 0) && defined(WEBKIT_API_VERSION_6)
using ScriptMessage = JSCValue;
inline JSCValue* message_value(ScriptMessage* m) { return m; }
#else
using ScriptMessage = WebKitJavascriptResult;
inline JSCValue* message_value(ScriptMessage* m) { return webkit_javascript_result_get_js_value(m); }
#endif

}  // namespace webview::internal
