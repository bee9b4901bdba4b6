// The recording save dialog: GTK 3's file chooser on the desktop thread. The caller waits
// for the user for as long as the dialog is open; without a desktop it is refused at once.
#include "platform/SaveDialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/DesktopThread.h"

namespace platform {
namespace {

// No title is asked for; the dialog shows the usual title of a save dialog.
constexpr const char* kTitle = "Save As";

// The one filter of the dialog, selected. A name typed without an extension gets the
// selected filter's, as the system dialog of the desktop this service comes from gives it
// (asked for there with an empty default extension).
constexpr const char* kFilterName = "Flash files(*.flv)";
constexpr const char* kFilterPattern = "*.flv";
constexpr const char* kFilterExtension = kFilterPattern + 1;  // ".flv"

using Choice = std::shared_ptr<std::promise<std::string>>;  // "" when nothing was chosen

bool HasExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

void Finish(GtkWidget* dialog, Choice choice, const std::string& path) {
  gtk_widget_destroy(dialog);
  choice->set_value(path);
}

// The question before an existing file is chosen, asked about the name with its extension
// (the dialog's own question only knows the name as typed). The dialog stays open until
// the answer; "Cancel" returns to it.
struct ReplaceQuestion {
  GtkWidget* dialog;
  Choice choice;
  std::string path;
};

void OnReplaceAnswer(GtkDialog* question, gint response, gpointer data) {
  const ReplaceQuestion ask = *static_cast<ReplaceQuestion*>(data);
  gtk_widget_destroy(GTK_WIDGET(question));  // frees `data`
  if (response == GTK_RESPONSE_ACCEPT) Finish(ask.dialog, ask.choice, ask.path);
}

void AskBeforeReplacing(GtkWidget* dialog, const Choice& choice, const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  GtkWidget* question = gtk_message_dialog_new(
      GTK_WINDOW(dialog), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists.  Do you want to replace it?",
      name);
  g_free(name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "Replacing it will overwrite its contents.");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  g_signal_connect_data(question, "response", G_CALLBACK(OnReplaceAnswer),
                        new ReplaceQuestion{dialog, choice, path},
                        [](gpointer data, GClosure*) { delete static_cast<ReplaceQuestion*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_window_present(GTK_WINDOW(question));
}

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  const Choice choice = *static_cast<Choice*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
    if (!path.empty() && !HasExtension(path)) path += kFilterExtension;
    if (!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      AskBeforeReplacing(GTK_WIDGET(dialog), choice, path);
      return;
    }
  }
  Finish(GTK_WIDGET(dialog), choice, path);
}

void ShowDialog(const Choice& choice) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      kTitle, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, kFilterName);
  gtk_file_filter_add_pattern(filter, kFilterPattern);
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter's reference
  gtk_file_chooser_set_filter(chooser, filter);
  // The question before replacing is asked in OnResponse, about the name with its extension.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  gtk_file_chooser_set_current_name(chooser, "");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the window by other means answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse), new Choice(choice),
                        [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

Result<std::string> ChooseSaveFile() {
  auto choice = std::make_shared<std::promise<std::string>>();
  auto result = choice->get_future();
  if (const Result<> posted = RunOnDesktopThread([choice] { ShowDialog(choice); }); !posted) return posted.Why();
  std::string chosen = result.get();
  if (chosen.empty()) return Error{Error::Kind::Failed, 0, "no file was chosen"};
  return chosen;
}

}  // namespace platform
