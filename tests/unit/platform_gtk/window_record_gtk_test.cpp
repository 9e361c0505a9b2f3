// The window records of the GTK shell under a real display: windows created and destroyed on
// the event-loop thread (by the shell, and by GTK under it) while another thread asks the
// operations the interface marks as safe from any thread. Built with ThreadSanitizer (the
// `tsan` preset) this is the check that every read and write of a record keeps one rule.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gtk/window_shell_gtk.h"

namespace quorvel::gtk {
namespace {

constexpr const char* kLabel = "hammered";
constexpr int kRounds = 24;

void drain_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

shell::WindowSettings embedded_window() {
  shell::WindowSettings settings;
  settings.label = kLabel;
  settings.title = "hammered";
  settings.source = shell::ContentSource::Embedded;
  settings.address = "index.html";
  settings.inner_size = shell::LogicalSize{200, 150};
  settings.visible = true;
  return settings;
}

// Destroys the toplevel of the label the way the user's window manager would have GTK do
// it: the shell learns of it from the "destroy" signal.
bool destroy_behind_the_shell(const char* label) {
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(item->data));
    if (role != nullptr && std::strcmp(role, label) == 0) {
      gtk_widget_destroy(GTK_WIDGET(item->data));
      found = true;
      break;
    }
  }
  g_list_free(toplevels);
  return found;
}

class WindowRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(WindowRecords, AskedFromAnotherThreadWhileCreatedAndDestroyed) {
  GtkWindowShell shell;
  std::atomic<bool> stop{false};
  // Relaxed counters: they order nothing, so ThreadSanitizer sees the asker's reads of a
  // record as concurrent with the loop thread's teardown unless the shell orders them.
  std::atomic<long> asks{0}, seen_visible{0}, seen_absent{0}, wrong_kind{0};
  constexpr auto relaxed = std::memory_order_relaxed;
  std::thread asker([&] {
    while (!stop.load()) {
      auto visible = shell.is_visible(kLabel);
      auto minimized = shell.is_minimized(kLabel);
      if (visible) {
        if (*visible) seen_visible.fetch_add(1, relaxed);
      } else if (is_not_found(visible.error())) {
        seen_absent.fetch_add(1, relaxed);
      } else {
        wrong_kind.fetch_add(1, relaxed);
      }
      if (!minimized && !is_not_found(minimized.error())) wrong_kind.fetch_add(1, relaxed);
      asks.fetch_add(1, relaxed);
    }
  });
  // Lets the asker look at the window after the loop thread's last call into the shell, so
  // that the teardown that follows has those reads unordered before it.
  auto let_the_asker_look = [&] {
    const long before = asks.load(relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asks.load(relaxed) < before + 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  };

  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(shell.create_window(embedded_window())) << "round " << round;
    ASSERT_TRUE(shell.has_window(kLabel));
    EXPECT_EQ(shell.is_visible(kLabel), true);
    drain_events();
    // A label is taken until its window is gone.
    auto again = shell.create_window(embedded_window());
    EXPECT_FALSE(again);
    let_the_asker_look();
    if (round % 2 == 0) {
      ASSERT_TRUE(shell.destroy_window(kLabel));
    } else {
      ASSERT_TRUE(destroy_behind_the_shell(kLabel));
    }
    EXPECT_FALSE(shell.has_window(kLabel));
    auto gone = shell.is_visible(kLabel);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(is_not_found(gone.error()));
    // Destroying twice is a not-found, not a crash.
    auto twice = shell.destroy_window(kLabel);
    ASSERT_FALSE(twice);
    EXPECT_TRUE(is_not_found(twice.error()));
    let_the_asker_look();
    drain_events();
  }
  stop = true;
  asker.join();

  EXPECT_GT(seen_visible.load(), 0) << "the other thread saw a window";
  EXPECT_GT(seen_absent.load(), 0) << "and its absence";
  EXPECT_EQ(wrong_kind.load(), 0) << "a missing window is always a not-found error";
}

// The embedded-asset scheme end to end: the splash page of an embedded window loads from it.
TEST_F(WindowRecords, AnEmbeddedWindowLoadsItsPage) {
  GtkWindowShell shell;
  bool finished = false;
  std::string finished_at;
  auto settings = embedded_window();
  settings.on_page_load = [&](shell::PageLoadKind kind, const url::Url& address) {
    if (kind != shell::PageLoadKind::Finished) return;
    finished = true;
    finished_at = address.href();
  };
  ASSERT_TRUE(shell.create_window(std::move(settings)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  ASSERT_TRUE(finished) << "the page did not finish loading";
  EXPECT_EQ(finished_at, "quorvel-app://localhost/index.html");
  // Its subresources are requested as the page loads; give them a moment to be answered.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(WindowRecords, TheShellsEndDestroysWhatIsLeft) {
  int left = 0;
  {
    GtkWindowShell shell;
    ASSERT_TRUE(shell.create_window(embedded_window()));
    drain_events();
    GList* toplevels = gtk_window_list_toplevels();
    left = static_cast<int>(g_list_length(toplevels));
    g_list_free(toplevels);
  }
  drain_events();
  GList* toplevels = gtk_window_list_toplevels();
  const int after = static_cast<int>(g_list_length(toplevels));
  g_list_free(toplevels);
  EXPECT_EQ(after, left - 1);
}

}  // namespace
}  // namespace quorvel::gtk
