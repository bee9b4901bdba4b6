// The question as a GTK message dialog on the desktop thread. It is not modal for the other
// windows: each question has a window group of its own, so that a modal save dialog's grab
// does not take its input, nor one question another's.
#include "platform/DesktopQuestion.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "platform/DesktopThread.h"
#include "platform/common/AnswerOnce.h"

namespace platform {
namespace {

// The open dialog, owned by its "response" handler (freed with the dialog).
struct Shown {
  GtkWidget* dialog = nullptr;
  guint timeout = 0;
  AnswerOnce report;
};

// A screen saver on the session bus that says it is active: the session is locked. Without a
// session bus address nothing is asked (no bus is started for it).
bool SessionLocked() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool locked = false;
  const char* const savers[][2] = {{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                                   {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}};
  for (const auto& saver : savers) {
    GVariant* reply = g_dbus_connection_call_sync(bus, saver[0], saver[1], saver[0], "GetActive", nullptr,
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500,
                                                  nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      continue;
    }
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    locked = active;
    break;
  }
  g_object_unref(bus);
  return locked;
}

gboolean OnTimeout(gpointer data) {
  Shown* shown = static_cast<Shown*>(data);
  shown->timeout = 0;
  shown->report->Give(QuestionAnswer::Unanswered);
  gtk_widget_destroy(shown->dialog);  // frees `shown`
  return G_SOURCE_REMOVE;
}

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  Shown* shown = static_cast<Shown*>(data);
  if (shown->timeout != 0) g_source_remove(shown->timeout);
  shown->timeout = 0;
  shown->report->Give(response == GTK_RESPONSE_ACCEPT   ? QuestionAnswer::Yes
                      : response == GTK_RESPONSE_REJECT ? QuestionAnswer::No
                                                        : QuestionAnswer::Unanswered);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `shown`
}

void Show(const DesktopQuestion& question, int seconds, const AnswerOnce& report) {
  if (SessionLocked()) {
    report->Give(QuestionAnswer::NoDesktop);
    return;
  }
  // The texts are arguments, never formats or markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.details.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  const std::string no = "_" + question.no, yes = "_" + question.yes;
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_REJECT, yes.c_str(), GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);  // the window keeps it
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
  auto* shown = new Shown{dialog, 0, report};
  g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse), shown,
                        [](gpointer data, GClosure*) { delete static_cast<Shown*>(data); },
                        static_cast<GConnectFlags>(0));
  shown->timeout = g_timeout_add_seconds(static_cast<guint>(seconds > 0 ? seconds : 1), OnTimeout, shown);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void AskOnDesktop(const DesktopQuestion& question, int seconds, std::function<void(QuestionAnswer)> done) {
  auto report = std::make_shared<CAnswerOnce>(std::move(done));
  if (!RunOnDesktopThread([question, seconds, report] { Show(question, seconds, report); }))
    report->Give(QuestionAnswer::NoDesktop);
}

}  // namespace platform
