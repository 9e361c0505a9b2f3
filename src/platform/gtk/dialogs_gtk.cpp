#include "platform/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gtk/accessibility_gtk.h"
#include "platform/gtk/glib_gtk.h"

namespace quorvel::gtk {

namespace {

using Answer = std::optional<std::string>;

}  // namespace

// One dialog's answer; given once, by the dialog or by end().
struct GtkDialogService::PendingDialog {
  std::vector<std::string> buttons;
  std::promise<Answer> answer;
  std::mutex mutex;
  bool answered = false;

  void give(Answer value) {
    std::lock_guard lock(mutex);
    if (answered) return;
    answered = true;
    answer.set_value(std::move(value));
  }
};

namespace {

using PendingDialog = GtkDialogService::PendingDialog;
using SharedPending = std::shared_ptr<PendingDialog>;

// GTK calls this from C: nothing may escape.
void on_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto* pending = static_cast<SharedPending*>(data)->get();
  const bool given = guarded(false, [&] {
    Answer chosen;
    if (response >= 0 && static_cast<std::size_t>(response) < pending->buttons.size()) {
      chosen = pending->buttons[static_cast<std::size_t>(response)];
    }
    pending->give(std::move(chosen));
    return true;
  });
  // The caller waits for an answer: no answer is one too.
  if (!given) guarded_void([&] { pending->give(std::nullopt); });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) noexcept {
  auto* pending = static_cast<SharedPending*>(data);
  guarded_void([&] { (*pending)->give(std::nullopt); });  // destroyed without a response
  delete pending;
}

}  // namespace

Result<std::optional<std::string>> GtkDialogService::show_message_dialog(
    const shell::DialogSpec& request) {
  auto pending = std::make_shared<PendingDialog>();
  pending->buttons = request.buttons;
  std::future<Answer> answer = pending->answer.get_future();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return Answer{};
    // Finished dialogs are forgotten here, so the list stays short.
    std::erase_if(waiting_,
                  [](const std::weak_ptr<PendingDialog>& entry) { return entry.expired(); });
    waiting_.push_back(pending);
  }

  // Modal to its owner only: a second dialog may open while the first is still up.
  auto posted = shell_.post([this, pending, request] {
    // A hidden owner would take the dialog out of the window list with it: then it stands
    // alone, centred on the screen.
    GtkWindow* owner = request.owner.empty() ? nullptr : shell_.native_window(request.owner);
    if (owner != nullptr && !gtk_widget_get_visible(GTK_WIDGET(owner))) owner = nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, owner != nullptr ? GTK_DIALOG_MODAL : GtkDialogFlags(0),
        request.icon == shell::DialogIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
        request.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             request.message.c_str());
    // The window title is the dialog's title too, so it can be found among windows.
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    name_dialog(GTK_WINDOW(dialog), request.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog),
                            owner != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Buttons in the given order; the response is the button's index.
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<gint>(i));
    }
    // The first button (or OK) is the default and has the keyboard focus.
    const gint first = request.buttons.empty() ? GTK_RESPONSE_OK : 0;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), first);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), first)) {
      gtk_widget_grab_focus(button);
    }
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new SharedPending(pending),
                          free_pending, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!posted) return std::unexpected(posted.error());
  return answer.get();
}

void GtkDialogService::end() {
  std::vector<std::weak_ptr<PendingDialog>> waiting;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiting.swap(waiting_);
  }
  for (const auto& entry : waiting) {
    if (auto pending = entry.lock()) pending->give(std::nullopt);
  }
}

}  // namespace quorvel::gtk
