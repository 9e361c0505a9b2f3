// Small RAII and error helpers for GLib-based C APIs.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/error.h"

namespace quorvel::gtk {

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

inline Error error_from(const GError* error, std::string_view fallback) {
  if (error != nullptr && error->message != nullptr) return Error{error->message};
  return Error{std::string(fallback)};
}

// Runs a callback body that C code called; nothing may escape into C.
template <class R, class F>
R guarded(R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quorvel] unexpected error in event handler: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[quorvel] unexpected error in event handler\n");
  }
  return fallback;
}

template <class F>
void guarded_void(F&& body) noexcept {
  guarded(0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

enum class LoopPriority {
  Default = G_PRIORITY_DEFAULT,
  // After drawing and input: for work nothing on screen waits for.
  Idle = G_PRIORITY_DEFAULT_IDLE,
};

// The one way a task reaches the event loop, from any thread: the default main context runs
// it in a later turn (never inside its caller), after `delay` where one is given, and logs
// what it throws. Returns the source's id, for g_source_remove before it ran; 0 when the loop
// takes no tasks (the task is dropped).
inline guint post_to_loop(std::function<void()> task, LoopPriority priority = LoopPriority::Default,
                          std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
  if (!task) return 0;
  using Task = std::function<void()>;
  GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(
                                            std::clamp<std::int64_t>(delay.count(), 0, G_MAXINT)))
                                      : g_idle_source_new();
  g_source_set_priority(source, static_cast<int>(priority));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded_void([&] { (*static_cast<Task*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
  const guint id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return id;
}

}  // namespace quorvel::gtk
