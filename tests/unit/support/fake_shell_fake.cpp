/*
 * Keeps windows, shortcuts, tray and login state in memory, where a test can set them up, make
 * operations fail and inspect the outcome. Most window operations take the same path: enter() logs
 * the call and looks for an injected failure, find() resolves the label, and only then does the
 * stored window change, so a failed call is logged but alters nothing. Tasks do not run by
 * themselves: posted ones wait for run_posted() and delayed ones for advance(). User and platform
 * events come from the test through calls such as request_navigation(), fire(), activate() and
 * click(). FakeApp joins the fakes under one AppContext.
 */
#include "fake_shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quorvel::testing {

namespace {

// Builds a log entry: "show" with "main" becomes "show:main", and an empty label leaves the bare
// name. calls_for() relies on this form to split entries again.
std::string call_name(std::string_view name, std::string_view label) {
  std::string out(name);
  if (!label.empty()) {
    out += ':';
    out += label;
  }
  return out;
}

}  // namespace

url::Url parse_url(std::string_view href) {
  auto parsed = url::parse(href);
  if (!parsed) {
    // The view need not end in a null character, so its length is passed along with the pointer.
    std::fprintf(stderr, "test address does not parse: %.*s\n", static_cast<int>(href.size()),
                 href.data());
    std::abort();
  }
  return *parsed;
}

// ---------------------------------------------------------------- window shell

void FakeWindowShell::fail(Op op, std::string message, std::string label) {
  // Failures add up and stay until clear_failures(). enter() takes the first match, so an earlier
  // entry hides a later one for the same operation and label. An empty label applies to every
  // window.
  failures_.push_back(Failure{op, std::move(label), std::move(message)});
}

void FakeWindowShell::clear_failures() { failures_.clear(); }

// Const so that queries can use it as well, which is why the call log is mutable.
std::optional<Error> FakeWindowShell::enter(Op op, std::string_view name,
                                            std::string_view label) const {
  // Logged before the failure check, so calls that are made to fail appear in the log too.
  calls.push_back(call_name(name, label));
  for (const auto& failure : failures_) {
    // A failure set for "main" skips calls on "capture", and also calls that carry no label, such
    // as cursor_position.
    if (failure.op == op && (failure.label.empty() || failure.label == label)) {
      return Error{failure.message};
    }
  }
  return std::nullopt;
}

// The pointer leads into a map node, so it stays valid while other windows come and go, but not
// after this one is destroyed.
Result<FakeWindow*> FakeWindowShell::find(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) return quorvel::not_found("no window labelled " + std::string(label));
  return &it->second;
}

Result<const FakeWindow*> FakeWindowShell::find(std::string_view label) const {
  auto it = windows.find(label);
  if (it == windows.end()) return quorvel::not_found("no window labelled " + std::string(label));
  return &it->second;
}

// Works in batches until the queue stays empty. If two tasks wait and the first posts a third, the
// batches hold two and one and the result is 3. A task that keeps posting itself would never let
// this return.
std::size_t FakeWindowShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(post_mutex_);
      // Taking the whole queue under the lock lets the tasks run without it. A task calling post()
      // would otherwise lock a mutex its own thread already holds.
      batch.swap(posted_);
    }
    if (batch.empty()) return ran;
    for (auto& task : batch) {
      task();
      ++ran;
    }
  }
}

// Tasks that run_posted() has already taken into its current batch are no longer counted.
std::size_t FakeWindowShell::posted_count() const {
  std::lock_guard lock(post_mutex_);
  return posted_.size();
}

std::size_t FakeWindowShell::post_attempts() const {
  std::lock_guard lock(post_mutex_);
  return post_attempts_;
}

// Entries without a colon belong to no window and are skipped. Operation names contain no colon,
// so the first one is the separator even if a label has one of its own.
std::vector<std::string> FakeWindowShell::calls_for(std::string_view label) const {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    auto colon = call.find(':');
    if (colon != std::string::npos && std::string_view(call).substr(colon + 1) == label) {
      out.push_back(call.substr(0, colon));
    }
  }
  return out;
}

// Leaves no entry in the call log, so a test can inspect windows without disturbing what it
// checks. The reference is good until the window is destroyed.
FakeWindow& FakeWindowShell::window(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) throw std::out_of_range("no fake window " + std::string(label));
  return it->second;
}

// Only asks for the decision: the window's address and navigation list stay as they are, even when
// the answer is Allow.
shell::NavigationDecision FakeWindowShell::request_navigation(std::string_view label,
                                                              std::string_view href,
                                                              shell::Initiator initiator) {
  auto& hook = window(label).settings.on_navigation;
  if (!hook) return shell::NavigationDecision::Allow;
  // Copy: the hook may act on windows (and so on this map) while it runs.
  auto copy = hook;
  return copy(parse_url(href), initiator);
}

shell::NewWindowDecision FakeWindowShell::request_new_window(std::string_view label,
                                                             std::string_view href,
                                                             shell::Initiator initiator) {
  auto& hook = window(label).settings.on_new_window;
  // Without a hook a new window is refused, whereas a navigation without one is allowed.
  if (!hook) return shell::NewWindowDecision::Deny;
  // A hook that destroys its own window would otherwise destroy the function object while it is
  // running.
  auto copy = hook;
  return copy(parse_url(href), initiator);
}

Status FakeWindowShell::create_window(shell::WindowSettings settings) {
  if (auto error = enter(Op::CreateWindow, "create_window", settings.label)) {
    return std::unexpected(*error);
  }
  // A duplicate label is an error, and the window already open under it is kept unchanged.
  if (windows.contains(settings.label)) {
    return quorvel::fail("a window labelled " + settings.label + " already exists");
  }
  FakeWindow window;
  // These values are copied out because later calls change them, while settings keeps what the
  // window was created with.
  window.visible = settings.visible;
  window.title = settings.title;
  window.presence = settings.accessible_presence;
  window.inner_size = settings.inner_size;
  window.scale_factor = new_window_scale;
  // Other content sources start without an address, and so does a remote one that does not parse.
  // current_address() then reports an error.
  if (settings.source == shell::ContentSource::Remote) {
    if (auto parsed = url::parse(settings.address)) window.address = *parsed;
  }
  // The label must be copied before settings is moved into the window, because it is still needed
  // as the map key.
  std::string label = settings.label;
  window.settings = std::move(settings);
  windows.emplace(std::move(label), std::move(window));
  return {};
}

// Neither logged nor open to injected failures, unlike the operations around it.
bool FakeWindowShell::has_window(std::string_view label) const { return windows.contains(label); }

Status FakeWindowShell::destroy_window(std::string_view label) {
  if (auto error = enter(Op::DestroyWindow, "destroy_window", label)) {
    return std::unexpected(*error);
  }
  auto it = windows.find(label);
  if (it == windows.end()) return quorvel::not_found("no window labelled " + std::string(label));
  // Ends the life of any reference obtained from window() or add_window() for this label.
  windows.erase(it);
  return {};
}

// An injected failure is looked for before the window itself, so it wins even when the label does
// not exist.
Result<bool> FakeWindowShell::is_visible(std::string_view label) const {
  if (auto error = enter(Op::IsVisible, "is_visible", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  return (*window)->visible;
}

Result<bool> FakeWindowShell::is_minimized(std::string_view label) const {
  if (auto error = enter(Op::IsMinimized, "is_minimized", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  return (*window)->minimized;
}

// Changes visibility alone: a minimized window stays minimized, and focus has to be requested with
// set_focus().
Status FakeWindowShell::show(std::string_view label) {
  if (auto error = enter(Op::Show, "show", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->visible = true;
  return {};
}

// A hidden window also gives up the focus, and no other window receives it.
Status FakeWindowShell::hide(std::string_view label) {
  if (auto error = enter(Op::Hide, "hide", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->visible = false;
  (*window)->focused = false;
  return {};
}

Status FakeWindowShell::unminimize(std::string_view label) {
  if (auto error = enter(Op::Unminimize, "unminimize", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->minimized = false;
  return {};
}

Status FakeWindowShell::set_focus(std::string_view label) {
  if (auto error = enter(Op::SetFocus, "set_focus", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  // A window that is not focusable never takes the focus, as on the platform.
  if (!(*window)->settings.focusable) return {};
  // Focus is taken from every window first, so after this call just one holds it.
  for (auto& [name, other] : windows) other.focused = false;
  (*window)->focused = true;
  return {};
}

Status FakeWindowShell::set_title(std::string_view label, std::string_view title) {
  if (auto error = enter(Op::SetTitle, "set_title", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->title = std::string(title);
  return {};
}

// Does not touch an outer size set by the test, so outer_size() goes on returning that one.
Status FakeWindowShell::set_inner_size(std::string_view label, shell::LogicalSize size) {
  if (auto error = enter(Op::SetInnerSize, "set_inner_size", label)) {
    return std::unexpected(*error);
  }
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->inner_size = size;
  return {};
}

Status FakeWindowShell::set_outer_position(std::string_view label,
                                           shell::PhysicalPosition position) {
  if (auto error = enter(Op::SetOuterPosition, "set_outer_position", label)) {
    return std::unexpected(*error);
  }
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->position = position;
  return {};
}

Status FakeWindowShell::set_mouse_input(std::string_view label, shell::MouseInput mode) {
  if (auto error = enter(Op::SetMouseInput, "set_mouse_input", label)) {
    return std::unexpected(*error);
  }
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->mouse_input = mode;
  return {};
}

Status FakeWindowShell::set_accessible_presence(std::string_view label,
                                                shell::AccessiblePresence presence) {
  if (auto error = enter(Op::SetAccessiblePresence, "set_accessible_presence", label)) {
    return std::unexpected(*error);
  }
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->presence = presence;
  return {};
}

// An outer size set by the test wins. Otherwise the inner size is scaled and rounded to the
// nearest pixel, halves upward: 333 wide at a scale of 1.5 is 499.5 and becomes 500.
Result<shell::PhysicalSize> FakeWindowShell::outer_size(std::string_view label) const {
  if (auto error = enter(Op::OuterSize, "outer_size", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  const FakeWindow& w = **window;
  if (w.outer_size) return *w.outer_size;
  return shell::PhysicalSize{
      static_cast<std::uint32_t>(std::lround(w.inner_size.width * w.scale_factor)),
      static_cast<std::uint32_t>(std::lround(w.inner_size.height * w.scale_factor))};
}

Result<double> FakeWindowShell::scale_factor(std::string_view label) const {
  if (auto error = enter(Op::ScaleFactor, "scale_factor", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  return (*window)->scale_factor;
}

Result<url::Url> FakeWindowShell::current_address(std::string_view label) const {
  if (auto error = enter(Op::CurrentAddress, "current_address", label)) {
    return std::unexpected(*error);
  }
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  if (!(*window)->address) return quorvel::fail("no address loaded");
  return *(*window)->address;
}

// Takes effect at once and does not consult the on_navigation hook. Use request_navigation() to
// exercise that.
Status FakeWindowShell::navigate(std::string_view label, const url::Url& address) {
  if (auto error = enter(Op::Navigate, "navigate", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->navigations.emplace_back(address.href());
  (*window)->address = address;
  return {};
}

// The script is only recorded. Nothing executes it, so effects a page would produce must be
// simulated by the test.
Status FakeWindowShell::run_script(std::string_view label, std::string_view script) {
  if (auto error = enter(Op::RunScript, "run_script", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->scripts.emplace_back(script);
  return {};
}

Result<shell::PhysicalPosition> FakeWindowShell::cursor_position() const {
  if (auto error = enter(Op::CursorPosition, "cursor_position")) return std::unexpected(*error);
  if (!cursor) return quorvel::fail("pointer position unknown");
  return *cursor;
}

// A point outside all monitors is a successful answer holding an empty optional, not an error.
Result<std::optional<shell::Monitor>> FakeWindowShell::monitor_at(
    shell::PhysicalPosition point) const {
  if (auto error = enter(Op::MonitorAt, "monitor_at")) return std::unexpected(*error);
  for (const auto& monitor : monitors) {
    const auto& area = monitor.work_area;
    // Widened to 64 bits so that adding an area's width or height to its origin cannot overflow.
    const std::int64_t x = point.x, y = point.y;
    // The right and bottom edges are exclusive: for an area at 0 with width 1920, x = 1919 is
    // inside and x = 1920 is not. Neighbouring monitors therefore never both claim a shared edge.
    if (x >= area.x && x < std::int64_t{area.x} + area.width && y >= area.y &&
        y < std::int64_t{area.y} + area.height) {
      return std::optional<shell::Monitor>(monitor);
    }
  }
  return std::optional<shell::Monitor>();
}

Status FakeWindowShell::post(std::function<void()> task) {
  // Not in the call log: other threads post, and the log belongs to the test thread.
  std::lock_guard lock(post_mutex_);
  // Counted before the failure check, so refused posts are included.
  ++post_attempts_;
  // Searches the failures directly because enter() would write to the call log. A label given with
  // a Post failure is ignored.
  for (const auto& failure : failures_) {
    if (failure.op == Op::Post) return quorvel::fail(failure.message);
  }
  posted_.push_back(std::move(task));
  return {};
}

Status FakeWindowShell::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (auto error = enter(Op::PostAfter, "post_after")) return std::unexpected(*error);
  // The due time is absolute: with the clock at 100 ms, a delay of 250 ms is stored as 350 ms. The
  // running number settles ties between equal due times.
  delayed_.push_back(Delayed{now + delay, delayed_order_++, std::move(task)});
  return {};
}

// Steps the clock from one due task to the next. With advance(100) from 0, a task due at 30 that
// schedules another 50 ms later sees that one run at 80 in the same call, while a follow-up of 80
// ms is due at 110 and waits.
std::size_t FakeWindowShell::advance(std::chrono::milliseconds by) {
  const auto until = now + by;
  std::size_t ran = 0;
  for (;;) {
    // The search starts over after each task, since the task may have scheduled others that come
    // before the remaining ones.
    auto next = delayed_.end();
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
      if (it->due <= until && (next == delayed_.end() || it->due < next->due ||
                               (it->due == next->due && it->order < next->order)))
        next = it;
    }
    if (next == delayed_.end()) break;
    // The clock shows the task's own due time while it runs, so delays it requests count from
    // there. Taking the maximum stops an overdue task from turning the clock back.
    now = std::max(now, next->due);
    auto task = std::move(next->task);
    // Removed before it runs, because the task may call post_after() and make the vector move its
    // elements, which would invalidate the iterator.
    delayed_.erase(next);
    task();
    ++ran;
  }
  // The clock covers the full step even when the last task was due earlier or nothing was due at
  // all.
  now = until;
  return ran;
}

// Tasks are stored in the order they were scheduled, so the times are sorted before they are
// returned.
std::vector<std::chrono::milliseconds> FakeWindowShell::pending_delays() const {
  std::vector<std::chrono::milliseconds> out;
  for (const auto& d : delayed_) out.push_back(d.due);
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the window's address as navigate() does, but records the page in substitute_pages and adds
// nothing to navigations.
Status FakeWindowShell::show_substitute_page(std::string_view label, std::string_view html,
                                             const url::Url& address) {
  if (auto error = enter(Op::ShowSubstitutePage, "show_substitute_page", label))
    return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  (*window)->substitute_pages.emplace_back(html);
  (*window)->address = address;
  return {};
}

// Only the counter moves; the window stays open with its address and visibility unchanged.
Status FakeWindowShell::end_web_content(std::string_view label) {
  if (auto error = enter(Op::EndWebContent, "end_web_content", label))
    return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  ++(*window)->web_content_ends;
  return {};
}

Status FakeWindowShell::stop_loading(std::string_view label) {
  if (auto error = enter(Op::StopLoading, "stop_loading", label)) return std::unexpected(*error);
  auto window = find(label);
  if (!window) return std::unexpected(window.error());
  ++(*window)->stopped_loads;
  return {};
}

// Only notes the code. The test process goes on, and a second call overwrites the first code.
Status FakeWindowShell::exit(int code) {
  if (auto error = enter(Op::Exit, "exit")) return std::unexpected(*error);
  exit_code = code;
  return {};
}

Status FakeWindowShell::request_restart() {
  if (auto error = enter(Op::RequestRestart, "request_restart")) return std::unexpected(*error);
  ++restart_requests;
  return {};
}

// Bypasses enter(), so no injected failure can apply. Throwing satisfies the promise not to return
// and still hands control back to the test.
void FakeWindowShell::restart_now() {
  calls.push_back("restart_now");
  throw RestartedNow{};
}

// A fact of the platform, not an operation: not recorded.
shell::WebSandbox FakeWindowShell::web_sandbox() const { return sandbox; }

// ---------------------------------------------------------------- services

Status FakeNotifier::show_notification(std::string_view title, std::string_view body) {
  // Recorded before the failure check, so a test can see what was attempted even when the call
  // fails.
  shown.push_back(Shown{std::string(title), std::string(body)});
  if (failure) return quorvel::fail(*failure);
  return {};
}

Status FakeUriLauncher::launch(std::string_view uri) {
  launched.emplace_back(uri);
  if (failure) return quorvel::fail(*failure);
  return {};
}

// Has to be called before the shortcut is registered, as the list is consulted only at that
// moment.
void FakeGlobalShortcuts::fail(const shell::Shortcut& shortcut, std::string message) {
  failures_.emplace_back(shortcut, std::move(message));
}

Status FakeGlobalShortcuts::register_shortcut(const shell::Shortcut& shortcut,
                                              shell::ShortcutHandler handler) {
  for (const auto& [failing, message] : failures_) {
    if (failing == shortcut) {
      // The handler is kept even though registration failed. fire() skips such entries, but
      // deliver() can still reach them by index.
      registrations.push_back(Registration{shortcut, std::move(handler), false});
      return quorvel::fail(message);
    }
  }
  registrations.push_back(Registration{shortcut, std::move(handler), true});
  return {};
}

// Holds a single handler, so a later call replaces the earlier one.
void FakeGlobalShortcuts::on_state_changed(shell::ShortcutStateHandler handler) {
  state_handler_ = std::move(handler);
}

// Informs the handler only. The succeeded flag of a registration stays as it was, so what fire()
// delivers does not change.
void FakeGlobalShortcuts::report_state(const shell::Shortcut& shortcut, const Status& state) {
  if (state_handler_) state_handler_(shortcut, state);
}

int FakeGlobalShortcuts::fire(const shell::Shortcut& shortcut, shell::KeyState state) {
  int delivered = 0;
  // Indexing with the size read anew each round stays valid if a handler registers further
  // shortcuts and the vector grows.
  for (std::size_t i = 0; i < registrations.size(); ++i) {
    if (registrations[i].succeeded && registrations[i].shortcut == shortcut) {
      deliver(i, shortcut, state);
      ++delivered;
    }
  }
  return delivered;
}

void FakeGlobalShortcuts::deliver(std::size_t index, const shell::Shortcut& shortcut,
                                  shell::KeyState state) {
  // Copied because the handler may register shortcuts, which can move the stored function while it
  // runs. An index out of range throws.
  auto handler = registrations.at(index).handler;
  if (handler) handler(shortcut, state);
}

// definition is declared before the other members and therefore initialized first, so they can
// read from it. The parameter has already been moved from by then.
FakeMenuItem::FakeMenuItem(shell::MenuItemSpec definition_in)
    : definition(std::move(definition_in)),
      text(definition.text),
      enabled(definition.enabled),
      checked(definition.checked) {}

// Like the other setters, records the request first and changes the value only on success, so a
// failure leaves the old text beside a new entry in changes.
Status FakeMenuItem::set_text(std::string_view value) {
  std::lock_guard lock(mutex_);
  changes.push_back("text:" + std::string(value));
  if (failure) return quorvel::fail(*failure);
  text = std::string(value);
  return {};
}

Status FakeMenuItem::set_enabled(bool value) {
  std::lock_guard lock(mutex_);
  changes.push_back(value ? "enabled:1" : "enabled:0");
  if (failure) return quorvel::fail(*failure);
  enabled = value;
  return {};
}

Status FakeMenuItem::set_checked(bool value) {
  std::lock_guard lock(mutex_);
  changes.push_back(value ? "checked:1" : "checked:0");
  if (failure) return quorvel::fail(*failure);
  checked = value;
  return {};
}

// Separators are passed over, so an empty id does not find one.
std::shared_ptr<FakeMenuItem> FakeTrayService::item(std::string_view id) const {
  for (const auto& created_item : created) {
    if (created_item->definition.kind != shell::MenuItemKind::Separator &&
        created_item->definition.id == id) {
      return created_item;
    }
  }
  return nullptr;
}

std::vector<std::string> FakeTrayService::menu_ids() const {
  std::vector<std::string> ids;
  if (!icon) return ids;
  for (const auto& entry : icon->menu) {
    // The menu holds interface pointers, and the kind is known only to the fake, so the cast is
    // needed to tell separators apart.
    auto* fake = dynamic_cast<FakeMenuItem*>(entry.get());
    if (fake && fake->definition.kind == shell::MenuItemKind::Separator) {
      ids.emplace_back("-");
    } else {
      ids.push_back(entry->id());
    }
  }
  return ids;
}

// The id is passed on without checking that the menu contains it, which lets a test send unknown
// ids. Calling this before an icon exists throws.
void FakeTrayService::activate(std::string_view item_id) {
  if (!icon) throw std::logic_error("no tray icon");
  auto handler = icon->definition.on_menu_item;
  if (handler) handler(item_id);
}

void FakeTrayService::click(shell::MouseButton button, shell::ButtonState state) {
  if (!icon) throw std::logic_error("no tray icon");
  auto handler = icon->definition.on_click;
  if (handler) handler(shell::TrayClick{button, state});
}

Result<std::shared_ptr<shell::MenuItem>> FakeTrayService::create_menu_item(
    const shell::MenuItemSpec& definition) {
  // All separators share the empty key, so one entry under "" makes creating any of them fail.
  std::string key =
      definition.kind == shell::MenuItemKind::Separator ? std::string() : definition.id;
  if (auto it = item_failures.find(key); it != item_failures.end()) {
    return quorvel::fail(it->second);
  }
  auto created_item = std::make_shared<FakeMenuItem>(definition);
  // The test and the application share the same item, so later changes made through the interface
  // show up here. An item that fails to be created is not listed.
  created.push_back(created_item);
  return std::shared_ptr<shell::MenuItem>(created_item);
}

// A failure leaves an existing icon in place, and a success replaces it along with its menu.
Status FakeTrayService::create_tray_icon(shell::TrayIconSpec definition,
                                         std::vector<std::shared_ptr<shell::MenuItem>> menu) {
  if (icon_failure) return quorvel::fail(*icon_failure);
  icon = Icon{std::move(definition), std::move(menu)};
  return {};
}

// The attempt goes into the shared state before the failure check, and a failure leaves the on
// flag untouched.
Status FakeLaunchAtLogin::switch_on() {
  state_->calls.emplace_back("switch_on");
  if (state_->switch_on_failure) return quorvel::fail(*state_->switch_on_failure);
  state_->on = true;
  return {};
}

Status FakeLaunchAtLogin::switch_off() {
  state_->calls.emplace_back("switch_off");
  if (state_->switch_off_failure) return quorvel::fail(*state_->switch_off_failure);
  state_->on = false;
  return {};
}

// A read failure is independent of the flag: the entry may be on while reading it reports an
// error.
Result<bool> FakeLaunchAtLogin::read_state() {
  state_->calls.emplace_back("read_state");
  if (state_->read_failure) return quorvel::fail(*state_->read_failure);
  return state_->on;
}

// ---------------------------------------------------------------- the application

FakeApp::FakeApp(std::vector<std::string> arguments)
    : context{shell, notifier, uri_launcher, shortcuts, tray, system, std::move(arguments),
              {},    {}} {
  // One 1920 x 1080 monitor with a 40-pixel panel at the bottom, pointer in its middle.
  shell.monitors.push_back(shell::Monitor{shell::WorkArea{0, 0, 1920, 1040}, 1.0});
  // This point lies within the 1920 x 1040 work area, so monitor_at() finds the monitor for it by
  // default.
  shell.cursor = shell::PhysicalPosition{960, 540};
}

// Puts the window straight into the map, with no log entry and no hooks. A window already open
// under the label is replaced, whereas create_window() would refuse it.
FakeWindow& FakeApp::add_window(std::string_view label, std::string_view href, bool visible) {
  FakeWindow window;
  window.settings.label = std::string(label);
  window.settings.address = std::string(href);
  window.visible = visible;
  if (!href.empty()) window.address = parse_url(href);
  auto [it, inserted] = shell.windows.insert_or_assign(std::string(label), std::move(window));
  return it->second;
}

// Answers true when the file was created, false when something already has that name, and an error
// for other failures such as a missing parent folder.
Result<bool> FakeSystemFacts::create_new_file(const std::filesystem::path& path) const {
  // The look first serves the Windows runtime, which ignores "x"; tests are single-threaded.
  std::error_code error;
  // The link itself is examined rather than its target, so a dangling symbolic link counts as
  // existing.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) return false;
  std::FILE* file = std::fopen(path.string().c_str(), "wbx");
  if (file == nullptr) {
    // Saved at once, because later library calls may overwrite errno.
    const int code = errno;
    if (code == EEXIST) return false;
    return fail(std::error_code(code, std::generic_category()).message());
  }
  std::fclose(file);
  return true;
}

}  // namespace quorvel::testing
