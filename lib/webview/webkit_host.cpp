/*
 * Puts a WebKitGTK view in one GTK window, serves its page over a private URI scheme, runs
 * JavaScript in it, and carries messages, asset requests and dialog answers between page and
 * program. Calls from the program are packed into closures and queued on the GTK main loop, where
 * they reach the shared state through a weak pointer, so work that outlives the host does nothing.
 * Scripts wait in a second queue until the page reports ready, and again after each reload.
 * Results go back through the program's poster. The calls at the end, from the async function call
 * on, touch the state directly and belong on the UI thread.
 */
#include "webview/webkit_host.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "logs/logs.hpp"
#include "ui/page.hpp"
#include "webview/compat.hpp"
#include "webview/gl.hpp"

namespace webview {
namespace {

// The page script's first message, once it can take patches.
bool is_ready_message(std::string_view text) {
  // Dropping whitespace lets { "ready": true } match as well as {"ready":true}. The comparison is
  // exact, so a message with one more key counts as an ordinary message.
  std::string compact;
  for (char c : text)
    if (!g_ascii_isspace(c)) compact += c;
  return compact == R"({"ready":true})";
}

void run_closure(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// G_SOURCE_REMOVE makes the idle source fire once; GLib then calls free_closure, which is why
// nothing is deleted here.
gboolean run_once(gpointer data) {
  run_closure(data);
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// GLib's notion of owner is the thread that has acquired the default context, as gtk_main does
// while it runs, not the thread that made the window.
bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// A JSCValue as JSON text; undefined (and what JSON cannot hold) as "null".
std::string to_json(JSCValue* value) {
  if (!value) return "null";
  // Indent 0 keeps the JSON free of line breaks, which the line-based answers of the test socket
  // rely on.
  char* json = jsc_value_to_json(value, 0);
  std::string out = json ? json : "null";
  g_free(json);
  return out;
}

// Takes over the error and frees it, so the caller must not touch it afterwards. Null is accepted
// and gives a generic message.
std::string take_error(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// A JavaScript exception carries its message in the GError; keep it readable.
using EvalDone = std::function<void(Result<std::string>)>;

void open_in_browser(const std::string& url, const std::function<void()>& before_launch) {
  if (before_launch) before_launch();
  // The URL is one argument of its own and no shell is involved, so characters such as & or ; in
  // it need no quoting. Only a failure to start the child is logged here; its exit status is not
  // looked at.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error))
    logs::warn("could not open {}: {}", url, take_error(error));
}

// On X11: whether the server offers direct rendering (DRI3 or DRI2); none elsewhere.
std::optional<bool> x_server_dri() {
  // Under Wayland, or with no display at all, there is no X server to ask, so the answer is
  // "unknown" rather than "no".
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  // XQueryExtension insists on the three output arguments; only its return value matters here.
  // DRI2 is asked about only when DRI3 is absent.
  return XQueryExtension(x, "DRI3", &opcode, &event, &error) || XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

// GNOME's colour-scheme key when the desktop has it; otherwise GTK's dark preference or
// a dark theme name. Light when none of them says dark.
bool system_prefers_light() {
  // Both schema and key are checked first because GSettings aborts the process when asked for a
  // schema or key that is not installed.
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
      g_settings_schema_unref(schema);
      if (has_key) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        const std::string value = scheme ? scheme : "";
        g_free(scheme);
        g_object_unref(settings);
        // A value other than these two, such as "default", states no preference and falls through
        // to the GTK settings below.
        if (value == "prefer-dark") return false;
        if (value == "prefer-light") return true;
      }
    }
  }
  GtkSettings* gtk = gtk_settings_get_default();
  if (!gtk) return true;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  // Lower-casing lets a theme name such as "Adwaita-Dark" be found by the search for "dark".
  for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
  return !prefer_dark && name.find("dark") == std::string::npos;
}

// Rounds a non-negative size half up: 860.4 gives 860 and 860.5 gives 861, where a bare cast would
// cut both to 860.
int pixels(double logical) { return static_cast<int>(logical + 0.5); }

// Owns the text for as long as the clipboard offers it; false when GTK refused it.
bool put_on_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  int count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // GTK asks for the text later, each time another program pastes, so it needs a copy that
  // outlives this call. The second callback deletes it when the clipboard's content is replaced.
  auto* owned = new std::string(text);
  const bool ok = gtk_clipboard_set_with_data(
      clipboard, targets, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
        const auto& s = *static_cast<std::string*>(data);
        gtk_selection_data_set_text(selection, s.data(), static_cast<gint>(s.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
  gtk_target_table_free(targets, count);
  // When GTK refuses the data it ignores both callbacks, so the copy has to be deleted here.
  if (!ok) {
    delete owned;
    return false;
  }
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // keep the text after the program ends
  return true;
}

}  // namespace

// The host holds this through a shared_ptr, and asynchronous callbacks take a weak pointer from
// it; a callback that can no longer lock that pointer drops its result. The fields are meant for
// the UI thread and carry no lock.
struct WebKitHost::Impl : std::enable_shared_from_this<Impl> {
  WindowConfig config;
  Poster poster;
  // Null once the window has been destroyed, so code that may run later tests it before use.
  GtkWidget* window = nullptr;
  // Borrowed: the view starts with a floating reference, which the window takes over when the view
  // is added to it.
  WebKitWebView* view = nullptr;
  // Set by the page's ready message and cleared when a load starts, so it can change many times in
  // the life of a window.
  bool ready = false;
  std::vector<std::function<void()>> pending;  // page work waiting for "ready"
  std::function<void(std::string)> message_handler;
  // Keyed by the first segment of the request path, so "files" answers /files/a.png.
  std::map<std::string, AssetHandler> assets;

  // End-to-end tests answer the dialogs themselves (`hold_dialogs`).
  struct HeldDialog {
    DialogSeen seen;
    std::function<void(std::vector<fs::path>)> answer;  // no paths: cancelled
  };
  // A test's answer that came before its dialog. The id lets the timeout in answer_dialog find
  // this entry again after others have come and gone.
  struct Answerer {
    std::uint64_t id;
    std::function<void(HeldDialog)> take;
  };
  bool hold = false;
  // At most one of these two queues has entries: a dialog is kept only when no answer waits, and
  // an answer only when no dialog does. Both are first in, first out, so the oldest pair meets
  // first.
  std::deque<HeldDialog> held;
  std::deque<Answerer> answerers;
  std::uint64_t next_answerer = 0;

  // Hands a dialog to the test when dialogs are held; false when it is to be shown.
  bool held_for_test(std::string kind, const std::string& title, std::function<void(std::vector<fs::path>)> answer) {
    if (!hold) return false;
    HeldDialog dialog{{std::move(kind), title}, std::move(answer)};
    if (answerers.empty()) {
      held.push_back(std::move(dialog));
    } else {
      // The entry leaves the queue before it is called, because the call can run test or program
      // code that queues another answer.
      auto take = std::move(answerers.front().take);
      answerers.pop_front();
      take(std::move(dialog));
    }
    return true;
  }

  // Calls a program callback on the program's thread.
  void post(std::function<void()> f) {
    // Without a poster the callback runs at once on the calling thread, so it can re-enter this
    // object before the caller has finished.
    if (poster)
      poster(std::move(f));
    else
      f();
  }

  // Runs the work now or keeps it in order for on_ready. A closure may hold a plain reference to
  // this object, since the queue it waits in belongs to the same object.
  void when_ready(std::function<void()> f) {
    if (ready)
      f();
    else
      pending.push_back(std::move(f));
  }

  void on_ready() {
    // The flag comes first, so that work asking for when_ready from inside the loop below runs at
    // once instead of waiting for the next load.
    ready = true;
    // The queue is moved to a local so that nothing the work does can change the vector being
    // walked. A moved-from vector has no guaranteed content, hence the clear.
    auto work = std::move(pending);
    pending.clear();
    for (auto& f : work) f();
  }

  void on_page_message(std::string text) {
    // The ready message stops here and is not passed to the program's handler.
    if (is_ready_message(text)) return on_ready();
    // The handler is copied into the closure, so replacing it later does not affect a message
    // already posted. With no handler set, the message is dropped.
    if (message_handler) post([handler = message_handler, text = std::move(text)] { handler(text); });
  }

  // Starts the script and returns; the result arrives on a later turn of the main loop. An empty
  // `done` means that neither value nor error is reported.
  void evaluate(const std::string& script, EvalDone done) {
    struct Call {
      std::weak_ptr<Impl> impl;
      EvalDone done;
    };
    // WebKit carries this as plain user data, and the callback below takes ownership back with a
    // unique_ptr, which frees it on each path out.
    auto* call = new Call{weak_from_this(), std::move(done)};
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A null value means failure, and then the GError holds the reason, including the
          // message of a thrown exception.
          Result<std::string> out = value ? Result<std::string>(to_json(value)) : fail(take_error(error));
          if (value) g_object_unref(value);
          auto impl = call->impl.lock();
          // The value is already plain JSON text at this point, so the program's thread never
          // handles a JavaScriptCore object.
          if (impl && call->done) impl->post([done = std::move(call->done), out = std::move(out)] { done(out); });
        },
        call);
  }

  void serve(WebKitURISchemeRequest* request) {
    const std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    // The page itself is built here on the UI thread from the configured head, without going
    // through a handler or the poster.
    if (path.empty() || path == "/" || path == "/index.html") {
      finish(request, AssetResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, page_document(config.head)});
      return;
    }
    const auto end = path.find('/', 1);
    // For /files/a/b.png the second slash is at index 6, so substr(1, 5) gives "files". For /files
    // there is no second slash and the rest of the path is the name.
    const std::string name = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    auto found = assets.find(name);
    // An unregistered name gets the default response, the same one a dropped Respond gives.
    if (found == assets.end()) return finish(request, AssetResponse{});
    // The handler is copied, so unregistering it does not disturb a request already on its way. It
    // sees the whole path, its own name included.
    post([handler = found->second, asset = AssetRequest{webkit_uri_scheme_request_get_uri(request), path},
          respond = responder(request)] { handler(asset, respond); });
  }

  // A Respond for `request`. Answering hops to the UI thread; a Respond dropped
  // without answering answers 404, so the page never waits forever.
  Respond responder(WebKitURISchemeRequest* request) {
    // One object shared by the copies of a Respond. When the last copy goes, the destructor
    // answers if nobody has.
    struct Pending {
      std::weak_ptr<Impl> impl;
      WebKitURISchemeRequest* request;
      std::once_flag once;
      void answer(AssetResponse r) {
        // The flag lets one answer through, from whichever thread comes first. Later ones, the
        // destructor's included, do nothing, so the request is finished and released once.
        std::call_once(once, [&] {
          // Pointer and request are copied into the closure because this object may be destroyed
          // before the main loop runs it.
          dispatch([impl = impl, request = request, r = std::move(r)] {
            if (auto alive = impl.lock()) alive->finish(request, r);
            // Released on the UI thread even when the host is gone and no answer can be sent.
            g_object_unref(request);
          });
        });
      }
      ~Pending() { answer(AssetResponse{}); }
    };
    auto pending = std::make_shared<Pending>();
    pending->impl = weak_from_this();
    // WebKit's own reference need not last until a late answer, so one is held here until the
    // closure above drops it.
    pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    return [pending](AssetResponse r) { pending->answer(std::move(r)); };
  }

  // A body answered from a file is read by WebKit as it sends it, through a descriptor of its own.
  static GInputStream* body_stream(const AssetResponse& r) {
    if (r.file) {
      // The stream closes its descriptor when done (TRUE), so it gets a duplicate and the one in
      // r.file stays open. A duplicate shares its file offset with the original, so reading starts
      // wherever that stands.
      const int fd = ::dup(r.file->fd());
      if (fd >= 0) return g_unix_input_stream_new(fd, TRUE);
    }
    // g_bytes_new copies the body, so the stream stays valid after the response is gone.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }

  void finish(WebKitURISchemeRequest* request, const AssetResponse& r) {
    GInputStream* stream = body_stream(r);
    const gint64 length = static_cast<gint64>(r.file ? r.file->size() : r.body.size());
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [key, value] : r.headers) {
      soup_message_headers_append(headers, key.c_str(), value.c_str());
      // Header names are case-insensitive, so "content-type" must match too. The type is set on
      // the response as well as in its headers.
      if (g_ascii_strcasecmp(key.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    // This call takes ownership of the headers, so unlike the response and the stream they are not
    // released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Returning TRUE tells WebKit that the decision has been made here; FALSE leaves other kinds,
  // such as response decisions, to its default handling.
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const Navigation verdict = classify_navigation(target, config.scheme);
    // An allowed target counts only as a navigation of this view. The same target asking for a new
    // window is ignored below without a warning, as there is just one view.
    if (verdict == Navigation::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == Navigation::open_in_browser)
      open_in_browser(target, config.before_launch);
    else if (verdict == Navigation::block)
      logs::warn("blocked navigation to {}", target);
    return TRUE;
  }

  void build() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context, config.scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked secure, the scheme is treated like https for features that need a secure context;
    // marked CORS-enabled, it can be the target of cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Runs in the top frame before the page's own scripts; frames embedded in the page do not get
    // it.
    WebKitUserScript* page_script =
        webkit_user_script_new(config.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(page_script);
    const std::string handler(ui::message_handler_name);
    // Connected before the handler is registered, so that no message can arrive without a
    // listener.
    g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, internal::ScriptMessage* message, gpointer data) {
                       JSCValue* value = internal::message_value(message);
                       std::string text;
                       // A posted string is taken as it stands, anything else is turned into JSON:
                       // the object {ready: true} and the string '{"ready":true}' therefore both
                       // reach on_page_message as the same text.
                       if (jsc_value_is_string(value)) {
                         char* s = jsc_value_to_string(value);
                         text = s ? s : "";
                         g_free(s);
                       } else {
                         text = to_json(value);
                       }
                       static_cast<Impl*>(data)->on_page_message(std::move(text));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

    // The content manager can be set only while the view is constructed. The view takes its own
    // reference, so ours is dropped right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Compositing through a software-rendered GL costs most of a second at start and
    // gains nothing; with a GPU, WebKit's own policy stays.
    if (software_gl(gl_facts(x_server_dri())))
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer data) { return static_cast<Impl*>(data)->decide(d, t); }),
                     this);
    // A reload throws the page's nodes away: wait for the page script again.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->ready = false;
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), pixels(config.width), pixels(config.height));
    apply_icon(config.icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       // Cleared before the loop ends, so work that still runs sees that the
                       // window is gone. Quitting the loop is what makes run() return when the
                       // user closes the window.
                       static_cast<Impl*>(data)->window = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    // Comes last, once the scheme, script and signals are in place. The path is "/", which serve()
    // answers with the page document.
    webkit_web_view_load_uri(view, (config.scheme + "://app/").c_str());
  }

  void apply_icon(const std::optional<Icon>& icon) {
    if (!window) return;
    // The buffer must hold four bytes per pixel: a 32 × 32 icon needs exactly 4096. The cast makes
    // the product a size_t before it can overflow an int. A missing or ill-sized icon clears the
    // current one.
    if (!icon || icon->width <= 0 || icon->height <= 0 ||
        icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4) {
      gtk_window_set_icon(GTK_WINDOW(window), nullptr);
      return;
    }
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    // Rows follow each other without padding, so the stride is width × 4. The pixbuf keeps its own
    // reference to the bytes.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  // Runs a GtkFileChooserNative and hands the chooser to `done` (nullptr when cancelled).
  void run_chooser(GtkFileChooserNative* chooser, std::function<void(GtkFileChooser*)> done) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Freed by the destroy notifier of the signal connection, which runs when the dialog lets go
    // of its handlers.
    auto* call = new std::function<void(GtkFileChooser*)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto& done = *static_cast<std::function<void(GtkFileChooser*)>*>(data);
          // The chooser is valid only during this call, since the next line drops our reference to
          // it. Callers therefore read the paths here and post plain values.
          done(response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER(dialog) : nullptr);
          g_object_unref(dialog);
        }),
        call, [](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkFileChooser*)>*>(data); },
        GConnectFlags{});
    // Returns at once; the answer comes later through "response".
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  GtkFileChooserNative* chooser(const std::string& title, GtkFileChooserAction action, const char* accept) {
    return gtk_file_chooser_native_new(title.c_str(), window ? GTK_WINDOW(window) : nullptr, action, accept, "_Cancel");
  }

  // Gives no path both for a cancelled dialog and for a choice that has no local file name.
  static std::optional<fs::path> chosen_path(GtkFileChooser* chooser) {
    if (!chooser) return std::nullopt;
    char* name = gtk_file_chooser_get_filename(chooser);
    if (!name) return std::nullopt;
    fs::path out(name);
    g_free(name);
    return out;
  }

  ~Impl() {
    if (window) {
      GtkWidget* w = window;
      window = nullptr;
      // Without this, destroying the window would call the "destroy" handler, which writes to this
      // half-destroyed object and quits the main loop.
      g_signal_handlers_disconnect_by_data(w, this);
      gtk_widget_destroy(w);
    }
  }
};

// The state is made by make_shared because build() and later calls need weak_from_this. GTK must
// be initialised before the first widget, and the configuration and poster must be in place before
// build() reads them.
WebKitHost::WebKitHost(WindowConfig config, Poster poster) : impl_(std::make_shared<Impl>()) {
  gtk_init(nullptr, nullptr);
  impl_->config = std::move(config);
  impl_->poster = std::move(poster);
  impl_->build();
}

WebKitHost::~WebKitHost() = default;

void WebKitHost::run() {
  // The window may already have been closed, and then no "destroy" signal would be left to end the
  // loop.
  if (!impl_->window) return;
  gtk_widget_show_all(impl_->window);
  gtk_main();
}

void WebKitHost::quit() {
  // Needs no host state, so it skips the weak pointer. Called before run(), it waits in the queue
  // and ends the loop soon after it starts.
  dispatch([] { gtk_main_quit(); });
}

// Can be called from any thread. It queues even when called on the UI thread, so `f` never runs
// inside the caller. Closures of equal priority run in the order they were added, so a handler
// registered before a patch is in place before it. G_PRIORITY_DEFAULT puts them ahead of ordinary
// idle work.
void WebKitHost::dispatch(std::function<void()> f) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(f)), free_closure);
}

namespace {
// Runs `f` with the host's state on the UI thread; does nothing once the host is gone.
template <class F>
void on_ui(const std::shared_ptr<WebKitHost::Impl>& impl, F f) {
  // The lock also keeps the state alive while `f` runs, should the host be destroyed meanwhile.
  WebKitHost::dispatch([weak = std::weak_ptr<WebKitHost::Impl>(impl), f = std::move(f)]() mutable {
    if (auto alive = weak.lock()) f(*alive);
  });
}
}  // namespace

void WebKitHost::send_patches(std::string json) {
  // The script text is built on the caller's thread; only the evaluation needs the UI thread. The
  // empty callback drops the outcome.
  on_ui(impl_, [script = ui::apply_script(json)](Impl& impl) {
    impl.when_ready([&impl, script] { impl.evaluate(script, {}); });
  });
}

void WebKitHost::eval(std::uint64_t id, std::string script) {
  on_ui(impl_, [script = ui::eval_script(id, script)](Impl& impl) {
    impl.when_ready([&impl, script] { impl.evaluate(script, {}); });
  });
}

// Runs the text as a plain script, so its value is that of the last expression, and `done` goes
// through the poster. call_async differs on both points.
void WebKitHost::run_script(std::string script, std::function<void(Result<std::string>)> done) {
  on_ui(impl_, [script = std::move(script), done = std::move(done)](Impl& impl) {
    impl.when_ready([&impl, script, done] { impl.evaluate(script, done); });
  });
}

void WebKitHost::on_message(std::function<void(std::string)> handler) {
  // Messages that arrive before this closure has run find no handler and are lost.
  on_ui(impl_, [handler = std::move(handler)](Impl& impl) { impl.message_handler = handler; });
}

void WebKitHost::register_asset_handler(std::string name, AssetHandler handler) {
  // Registering a name again replaces its handler.
  on_ui(impl_, [name = std::move(name), handler = std::move(handler)](Impl& impl) { impl.assets[name] = handler; });
}

void WebKitHost::unregister_asset_handler(const std::string& name) {
  on_ui(impl_, [name](Impl& impl) { impl.assets.erase(name); });
}

namespace {
// The first path, or none when the dialog was cancelled.
std::optional<fs::path> first_of(const std::vector<fs::path>& paths) {
  if (paths.empty()) return std::nullopt;
  return paths.front();
}
}  // namespace

void WebKitHost::choose_folder(std::string title, std::function<void(std::optional<fs::path>)> done) {
  on_ui(impl_, [title = std::move(title), done = std::move(done)](Impl& impl) {
    // A held dialog answers through the same post as a real one, so the program's callback sees
    // the same thread and the same types in a test.
    if (impl.held_for_test("folder", title, [&impl, done](const std::vector<fs::path>& paths) {
          impl.post([done, path = first_of(paths)] { done(path); });
        }))
      return;
    impl.run_chooser(
        impl.chooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open"),
        [&impl, done](GtkFileChooser* c) { impl.post([done, path = Impl::chosen_path(c)] { done(path); }); });
  });
}

void WebKitHost::open_files(std::string title, FileFilter filter, bool multiple,
                            std::function<void(std::vector<fs::path>)> done) {
  on_ui(impl_, [title = std::move(title), filter = std::move(filter), multiple, done = std::move(done)](Impl& impl) {
    if (impl.held_for_test("open", title, [&impl, done, multiple](std::vector<fs::path> paths) {
          // A test may send several paths to a single-file dialog; like the real chooser it then
          // yields one, so [a, b] becomes [a].
          if (!multiple && paths.size() > 1) paths.resize(1);
          impl.post([done, paths = std::move(paths)] { done(paths); });
        }))
      return;
    GtkFileChooserNative* chooser = impl.chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // Without patterns no filter is added and the chooser lists every file.
    if (!filter.patterns.empty()) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& p : filter.patterns) gtk_file_filter_add_pattern(f, p.c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);  // takes the floating reference
    }
    impl.run_chooser(chooser, [&impl, done](GtkFileChooser* c) {
      std::vector<fs::path> paths;
      if (c) {
        // Both the list and the strings in it belong to us, hence the full free after copying. A
        // cancelled dialog leaves `paths` empty.
        GSList* names = gtk_file_chooser_get_filenames(c);
        for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
      }
      impl.post([done, paths = std::move(paths)] { done(paths); });
    });
  });
}

void WebKitHost::save_file(std::string title, std::string suggested_name,
                           std::function<void(std::optional<fs::path>)> done) {
  on_ui(impl_,
        [title = std::move(title), suggested_name = std::move(suggested_name), done = std::move(done)](Impl& impl) {
          if (impl.held_for_test("save", title, [&impl, done](const std::vector<fs::path>& paths) {
                impl.post([done, path = first_of(paths)] { done(path); });
              }))
            return;
          GtkFileChooserNative* chooser = impl.chooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
          // GTK itself asks the user before an existing file is accepted, so the program need not
          // ask again.
          gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
          if (!suggested_name.empty())
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
          impl.run_chooser(chooser, [&impl, done](GtkFileChooser* c) {
            impl.post([done, path = Impl::chosen_path(c)] { done(path); });
          });
        });
}

void WebKitHost::write_clipboard(std::string text, std::function<void(bool)> done) {
  on_ui(impl_, [text = std::move(text), done = std::move(done)](Impl& impl) {
    const bool ok = put_on_clipboard(text);
    // `done` may be empty. It reports whether GTK took the text, not whether anything pasted it.
    if (done) impl.post([done, ok] { done(ok); });
  });
}

bool WebKitHost::prefers_light() {
  // Waiting on the UI thread would block the very loop that has to run the closure, so there the
  // answer is read directly.
  if (on_ui_thread()) return system_prefers_light();
  // Shared with the closure because that may still run after the wait below has timed out and this
  // call has returned.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  dispatch([answer] { answer->set_value(system_prefers_light()); });
  // The UI loop may already have ended (window closed): do not wait for it forever.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
  return future.get();
}

void WebKitHost::open_external(std::string url) {
  on_ui(impl_, [url = std::move(url)](Impl& impl) {
    // Uses the same classification as links in the page; a URL of another class is dropped without
    // a message.
    if (classify_navigation(url, impl.config.scheme) == Navigation::open_in_browser)
      open_in_browser(url, impl.config.before_launch);
  });
}

void WebKitHost::set_title(std::string title) {
  on_ui(impl_, [title = std::move(title)](Impl& impl) {
    impl.config.title = title;
    if (impl.window) gtk_window_set_title(GTK_WINDOW(impl.window), title.c_str());
  });
}

void WebKitHost::set_size(double width, double height) {
  // This asks the window manager for a size; window_state() may still report the old one right
  // afterwards.
  on_ui(impl_, [width, height](Impl& impl) {
    if (impl.window) gtk_window_resize(GTK_WINDOW(impl.window), pixels(width), pixels(height));
  });
}

void WebKitHost::set_icon(std::optional<Icon> icon) {
  on_ui(impl_, [icon = std::move(icon)](Impl& impl) { impl.apply_icon(icon); });
}

// Takes a function body, so it can use `return` and `await`, and a returned promise is awaited
// before the result is reported. It does not go through dispatch or the poster: call it on the UI
// thread, where `done` also runs.
void WebKitHost::call_async(std::string body, std::function<void(Result<std::string>)> done) {
  // The plain pointer is enough because the closure waits in a queue owned by that same object.
  impl_->when_ready([impl = impl_.get(), body = std::move(body), done = std::move(done)]() mutable {
    auto* call = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        impl->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) return (*done)(fail(take_error(error)));
          auto json = to_json(value);
          g_object_unref(value);
          (*done)(json);
        },
        call);
  });
}

void WebKitHost::snapshot(std::string png_path, Region region, std::function<void(Result<void>)> done) {
  struct Call {
    std::string path;
    std::function<void(Result<void>)> done;
  };
  // Does not wait for the ready message, so it captures whatever the view shows now. The PNG is
  // written in the callback, on the UI thread, before `done` is called.
  webkit_web_view_get_snapshot(
      impl_->view, region == Region::page ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
      WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) return call->done(fail(take_error(error)));
        const cairo_status_t status = cairo_surface_write_to_png(surface, call->path.c_str());
        cairo_surface_destroy(surface);
        // Taking the picture and writing the file can fail separately; a bad path shows up here as
        // a cairo status.
        if (status != CAIRO_STATUS_SUCCESS) return call->done(fail(cairo_status_to_string(status)));
        call->done({});
      },
      new Call{std::move(png_path), std::move(done)});
}

WebKitHost::WindowState WebKitHost::window_state() const {
  WindowState state;
  // With the window gone the default state is returned.
  if (!impl_->window) return state;
  state.title = gtk_window_get_title(GTK_WINDOW(impl_->window)) ? gtk_window_get_title(GTK_WINDOW(impl_->window)) : "";
  gtk_window_get_size(GTK_WINDOW(impl_->window), &state.width, &state.height);
  return state;
}

// Nothing turns this off again: from here on each dialog waits for answer_dialog.
void WebKitHost::hold_dialogs() { impl_->hold = true; }

void WebKitHost::answer_dialog(std::vector<fs::path> paths, std::chrono::milliseconds timeout,
                               std::function<void(Result<DialogSeen>)> done) {
  // The program's dialog callback is handed its paths before the test hears "ok". `done` is copied
  // because the timeout below needs it too.
  auto answer = [paths = std::move(paths), done](Impl::HeldDialog dialog) {
    dialog.answer(paths);
    done(std::move(dialog.seen));
  };
  Impl& impl = *impl_;
  if (!impl.held.empty()) {
    auto dialog = std::move(impl.held.front());
    // Removed before it is answered, since the answer can run code that opens or answers another
    // dialog.
    impl.held.pop_front();
    return answer(std::move(dialog));
  }
  // Ids only count up, so a late timeout cannot mistake a newer entry for its own.
  const std::uint64_t id = ++impl.next_answerer;
  impl.answerers.push_back({id, std::move(answer)});
  // Gives up when no dialog comes: the test then hears why instead of waiting for ever.
  struct Expiry {
    std::weak_ptr<Impl> impl;
    std::uint64_t id;
    std::function<void(Result<DialogSeen>)> done;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeout.count()),
      [](gpointer data) -> gboolean {
        auto* e = static_cast<Expiry*>(data);
        auto alive = e->impl.lock();
        if (!alive) return G_SOURCE_REMOVE;
        auto& waiting = alive->answerers;
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& a) { return a.id == e->id; });
        // The timer is not cancelled when a dialog takes the answer. It then finds no entry with
        // its id and stays silent, so `done` is called by one side only.
        if (it != waiting.end()) {
          waiting.erase(it);
          e->done(fail("no dialog opened"));
        }
        return G_SOURCE_REMOVE;
      },
      new Expiry{impl_, id, std::move(done)}, [](gpointer data) { delete static_cast<Expiry*>(data); });
}

}  // namespace webview
