// Small RAII and error helpers for GLib-based C APIs.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "shell/error.h"

namespace quorvel::gtk {

// A unique_ptr does not call its deleter for null, so a GError pointer that was left unset can be
// wrapped without a check.
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Drops one full reference. A new GVariant is floating and has to be sunk before it goes into a
// VariantPtr.
struct GVariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// The text is copied, so the result outlives the GError; the fallback covers a null error or
// message.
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
  // guarded needs a body that returns a value, so a dummy 0 is passed through and discarded.
  guarded(0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace quorvel::gtk
