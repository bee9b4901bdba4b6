// The recording save dialog: GTK 3's file chooser on the desktop thread. The caller waits
// for the user for as long as the dialog is open; without a desktop it gets -1 at once.
#include "platform/SaveDialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/DesktopThread.h"

namespace platform {
namespace {

// No title is asked for; the dialog shows the usual title of a save dialog.
constexpr const char* kTitle = "Save As";

using Choice = std::shared_ptr<std::promise<std::string>>;  // "" when nothing was chosen

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*choice)->set_value(path);
}

void ShowDialog(const Choice& choice) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      kTitle, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Flash files(*.flv)");
  gtk_file_filter_add_pattern(filter, "*.flv");
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter's reference
  gtk_file_chooser_set_filter(chooser, filter);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, "");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the window by other means answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), new Choice(choice));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

int ChooseSaveFile(std::string& path) {
  auto choice = std::make_shared<std::promise<std::string>>();
  auto result = choice->get_future();
  if (!RunOnDesktopThread([choice] { ShowDialog(choice); })) return -1;
  std::string chosen = result.get();
  if (chosen.empty()) return -1;
  path = chosen;
  return 0;
}

}  // namespace platform
