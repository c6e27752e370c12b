/*
 * Carries out window commands and native dialogs on one GTK window. Commands either act on the
 * window or are answered by window_query from a fresh snapshot of its state. Dialogs do not block:
 * the call returns once the dialog is shown, and its response handler later passes on the answer
 * and frees what was kept for it. As with other GTK calls, all of this belongs on the thread that
 * runs the GTK main loop.
 */
#include "gtk_platform.h"

#include <filesystem>

namespace korvane::shell {

GtkPlatform::GtkPlatform(GtkWindow* window) : window_(window) {
  // The handler keeps a plain pointer to this object, which must therefore stay at its address for
  // as long as the window can send the signal. minimized_ is updated only here, so current_state
  // reports what the last event said.
  g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
    static_cast<GtkPlatform*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // FALSE lets the other handlers see the event too.
    return FALSE;
  }), this);
}

WindowState GtkPlatform::current_state() const {
  WindowState state;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window_, &width, &height);
  gtk_window_get_position(window_, &x, &y);
  // GTK measures in logical pixels; the scale turns them into device pixels, so a window of 800 by
  // 600 at scale 2 is reported as 1600 by 1200.
  state.width = width * scale;
  state.height = height * scale;
  state.x = x * scale;
  state.y = y * scale;
  state.maximized = gtk_window_is_maximized(window_);
  state.minimized = minimized_;
  state.focused = gtk_window_is_active(window_);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  state.decorated = gtk_window_get_decorated(window_);
  state.scale = scale;
  const char* title = gtk_window_get_title(window_);
  state.title = title ? title : "";
  return state;
}

bool GtkPlatform::window_command(const std::string& command, json::Value& result) {
  // Commands that act on the window leave this null and return true; for other names, window_query
  // decides both the result and the return value.
  result = nullptr;
  if (command == "minimize") {
    gtk_window_iconify(window_);
  } else if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  } else if (command == "close") {
    // Acts like the window's close button: a delete-event handler can still refuse.
    gtk_window_close(window_);
  } else if (command == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    int x = 0, y = 0;
    // The position is in root coordinates, which the drag call expects, so it is not scaled.
    // Button 1 is the primary mouse button.
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  } else {
    return window_query(command, current_state(), result);
  }
  return true;
}

namespace {

struct DialogCall {
  DialogDone done;
  bool multiple;
};

}  // namespace

void GtkPlatform::file_dialog(const DialogOptions& options, DialogDone done) {
  // Save wins over directory when both are set, here and in the button label below.
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = options.save ? "_Save" : options.directory ? "_Select" : "_Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), window_, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(file_filter, case_insensitive_pattern(ext).c_str());
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  if (!options.default_path.empty()) {
    namespace fs = std::filesystem;
    const fs::path given = options.default_path;
    std::error_code ec;
    // A folder is opened as it is. For a file such as /home/u/a.txt the dialog opens /home/u, and
    // when saving it also suggests a.txt. The error code overload makes a path that cannot be
    // examined count as no folder instead of throwing.
    if (fs::is_directory(given, ec)) {
      gtk_file_chooser_set_current_folder(chooser, given.c_str());
    } else {
      if (given.has_parent_path() && fs::is_directory(given.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
      }
      if (options.save && given.has_filename()) gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
    }
  }
  // The handler is a plain function without captures, so its state travels on the heap and is
  // deleted there.
  auto* call = new DialogCall{std::move(done), options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    // Stays empty unless the user accepts, so a cancelled dialog differs from a list of paths.
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      paths.emplace();
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
      for (GSList* item = files; item; item = item->next) {
        // The path is copied first, because the list hands over both its strings and its nodes to
        // be freed.
        paths->push_back(static_cast<char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(files);
    }
    // The callback is moved out so that the call record and the dialog are gone before it runs; it
    // may then open another dialog.
    DialogDone done = std::move(call->done);
    delete call;
    g_object_unref(native);
    done(std::move(paths));
  }), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkPlatform::message_dialog(const MessageOptions& options, std::function<void()> done) {
  const GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                              : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  // The "%s" format keeps percent signs in the message literal, as in "50% done".
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.empty() ? "Korvane" : options.title.c_str());
  auto* callback = new std::function<void()>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer data) {
    auto* callback = static_cast<std::function<void()>*>(data);
    // Closing the dialog without pressing OK is a response as well, so the callback also runs
    // then. Destroying the dialog first takes it off the screen before the callback starts.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    (*callback)();
    delete callback;
  }), callback);
  gtk_widget_show(dialog);
}

}  // namespace korvane::shell
