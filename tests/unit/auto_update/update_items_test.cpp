// The update items on their own: every registered item follows, each back to its own default
// text, and the ready handler that a later one replaces.
#include "auto_update/update_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_shell.h"

namespace quorvel {
namespace {

using testing::FakeMenuItem;
using Calls = std::vector<std::string>;

// Builds the fake straight from a spec, with no tray involved. The shared pointer lets a test go
// on reading the item it has handed to UpdateItems.
std::shared_ptr<FakeMenuItem> item(std::string id) {
  shell::MenuItemSpec spec;
  spec.id = std::move(id);
  return std::make_shared<FakeMenuItem>(spec);
}

TEST(UpdateItems, EveryItemTakesTheTextThenTheFlagAndFallsBackToItsOwnDefault) {
  UpdateItems items;
  auto tray = item("tray-check-update");
  auto menu = item("app-check-update");
  items.register_update_item(tray, "Check for Updates");
  // A null item is dropped without being stored, so three registrations leave a count of 2.
  items.register_update_item(nullptr, "ignored");
  items.register_update_item(menu, "Check for Updates\xe2\x80\xa6");
  EXPECT_EQ(items.update_item_count(), 2u);

  items.set_update_items("Checking for updates", false);
  // No text means each item's own registered default, so the same call leaves the tray item
  // without the ellipsis and the app menu item with it.
  items.set_update_items(std::nullopt, true);
  EXPECT_EQ(tray->changes,
            (Calls{"text:Checking for updates", "enabled:0", "text:Check for Updates", "enabled:1"}));
  EXPECT_EQ(menu->changes, (Calls{"text:Checking for updates", "enabled:0",
                                  "text:Check for Updates\xe2\x80\xa6", "enabled:1"}));
}

TEST(UpdateItems, AFailingItemDoesNotStopTheOthers) {
  UpdateItems items;
  auto broken = item("a");
  broken->failure = "gone";
  auto fine = item("b");
  // The failing item is registered ahead of the good one, so a walk in that order which stopped at
  // the first failure would leave `fine` without a change.
  items.register_update_item(broken, "A");
  items.register_update_item(fine, "B");
  items.set_update_items("Restart", true);
  EXPECT_EQ(fine->changes, (Calls{"text:Restart", "enabled:1"}));
}

TEST(UpdateItems, TheLaterReadyHandlerReplacesTheEarlier) {
  UpdateItems items;
  items.ready_changed("1.0.0");  // nobody follows yet: nothing to call
  std::vector<std::optional<std::string>> first;
  std::vector<std::optional<std::string>> second;
  items.follow_ready([&](std::optional<std::string> version) { first.push_back(version); });
  items.ready_changed("2.0.0");
  items.follow_ready([&](std::optional<std::string> version) { second.push_back(version); });
  // An empty version is passed on as a value and does not silence the handler. `first` still holds
  // only "2.0.0", so the later handler took its place and was not added beside it; "1.0.0" is in
  // neither list, so a missed version is not replayed to a handler that follows later.
  items.ready_changed(std::nullopt);
  EXPECT_EQ(first, (std::vector<std::optional<std::string>>{"2.0.0"}));
  EXPECT_EQ(second, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST(UpdateItems, TheHandlerMayReachTheItemsAgain) {
  // Called outside the lock: a handler that sets the items does not deadlock.
  UpdateItems items;
  auto tray = item("tray-check-update");
  items.register_update_item(tray, "Check for Updates");
  items.follow_ready([&](std::optional<std::string> version) {
    items.set_update_items(version ? "Restart to update" : "Check for Updates", true);
  });
  items.ready_changed("2.0.0");
  EXPECT_EQ(tray->text, "Restart to update");
}

}  // namespace
}  // namespace quorvel
