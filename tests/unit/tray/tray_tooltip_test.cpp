// The tray tooltip: one line per state that matters, in the user's language, and the icon's
// tooltip following the states as they change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "auto_update/auto_update.h"
#include "core/catalog.h"
#include "fake_shell.h"
#include "tray/tray_menu.h"
#include "tray/tray_tooltip.h"

namespace quorvel {
namespace {

// The states as plain values (no update waiting: nullptr): GCC 12 at -O1 warns of a
// maybe-uninitialized std::optional inside a copied test parameter.
struct TooltipState {
  const char* update_ready = nullptr;
  bool add_task_shortcut_unavailable = false;
  bool web_sandbox_off = false;
};

// Cases fill this and TooltipState by position, so the member order is part of the table below. A
// trailing flag left out keeps its default: {"2.4.0", true} leaves web_sandbox_off false.
struct TooltipCase {
  Language language;
  TooltipState state;
  std::string expected;
};

class TrayTooltipTest : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(TrayTooltipTest, OneLinePerState) {
  const auto& c = GetParam();
  TrayStatus status;
  // The null check is needed because a std::string cannot be built from a null char pointer;
  // skipping the assignment leaves the status without an update.
  if (c.state.update_ready != nullptr) status.update_ready = c.state.update_ready;
  status.add_task_shortcut_unavailable = c.state.add_task_shortcut_unavailable;
  status.web_sandbox_off = c.state.web_sandbox_off;
  EXPECT_EQ(tray_tooltip(c.language, status), c.expected);
}

// The expected lines keep one order whichever states are set: program name, update, shortcut,
// sandbox. Non-ASCII text is spelled as UTF-8 bytes, and a literal is broken where the next
// character is itself a hex digit: \xa3 directly followed by c would be read as one longer escape,
// so the c starts a new literal.
INSTANTIATE_TEST_SUITE_P(
    States, TrayTooltipTest,
    ::testing::Values(
        TooltipCase{Language::English, {}, "quorvel"},
        TooltipCase{Language::Japanese, {}, "quorvel"},
        TooltipCase{Language::English, {"2.4.0", false}, "quorvel\nUpdate ready (2.4.0)"},
        TooltipCase{Language::English,
                    {nullptr, true},
                    "quorvel\nThe Add a task shortcut is unavailable"},
        TooltipCase{Language::English,
                    {"2.4.0", true},
                    "quorvel\nUpdate ready (2.4.0)\nThe Add a task shortcut is unavailable"},
        TooltipCase{Language::English,
                    {nullptr, false, true},
                    "quorvel\nWeb pages run without their sandbox, so other sites open in your "
                    "browser"},
        TooltipCase{Language::English,
                    {"2.4.0", true, true},
                    "quorvel\nUpdate ready (2.4.0)\nThe Add a task shortcut is unavailable\nWeb "
                    "pages run without their sandbox, so other sites open in your browser"},
        TooltipCase{Language::Vietnamese,
                    {"2.4.0", true},
                    "quorvel\nB\xe1\xba\xa3n c\xe1\xba\xadp nh\xe1\xba\xadt \xc4\x91\xc3\xa3 "
                    "s\xe1\xba\xb5n s\xc3\xa0ng (2.4.0)\nKh\xc3\xb4ng d\xc3\xb9ng \xc4\x91\xc6\xb0"
                    "\xe1\xbb\xa3"
                    "c ph\xc3\xadm t\xe1\xba\xaft Th\xc3\xaam c\xc3\xb4ng vi\xe1\xbb\x87"
                    "c"},
        TooltipCase{Language::Japanese,
                    {"2.4.0", false},
                    "quorvel\n\xe3\x82\xa2\xe3\x83\x83\xe3\x83\x97\xe3\x83\x87\xe3\x83\xbc\xe3\x83"
                    "\x88\xe3\x81\xae\xe6\xba\x96\xe5\x82\x99\xe3\x81\x8c\xe3\x81\xa7\xe3\x81\x8d"
                    "\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xef\xbc\x88"
                    "2.4.0\xef\xbc\x89"}));

// Builds the tray against a fake app whose recorded icon and tooltips are then read back. The
// system language is fixed to en_US, which makes the expected texts English, and the context given
// to build_tray holds the same AutoUpdate on which ready_changed is called later.
class TrayIconTooltip : public ::testing::Test {
 protected:
  TrayIconTooltip() {
    app_.system.languages = {"en_US"};
    app_.context.auto_update = std::make_shared<AutoUpdate>();
  }
  Status build(AddTaskShortcut shortcut) {
    return build_tray(app_.context, shortcut, [] { return nullptr; });
  }
  testing::FakeApp app_;
};

TEST_F(TrayIconTooltip, NamedThemedIconAndTheStateAtBuild) {
  ASSERT_TRUE(build(AddTaskShortcut::Unavailable));
  // Stops the test when no icon was recorded, since the lines below dereference the optional.
  ASSERT_TRUE(app_.tray.icon.has_value());
  EXPECT_EQ(app_.tray.icon->definition.icon_name, "com.quorvel.desktop");
  EXPECT_FALSE(app_.tray.icon->definition.icon_png.empty()) << "the pixmap stays";
  EXPECT_EQ(app_.tray.icon->definition.tooltip, "quorvel\nThe Add a task shortcut is unavailable");
}

// The tooltip at build is read from the icon's definition, the later ones from the tooltips list.
// Five reports lead to four texts: shortcut lost, update ready, shortcut back, update gone, and
// none for the preview shortcut.
TEST_F(TrayIconTooltip, FollowsTheShortcutAndTheUpdateAsTheyChange) {
  ASSERT_TRUE(build(AddTaskShortcut::Registered));
  EXPECT_EQ(app_.tray.icon->definition.tooltip, "quorvel");
  const shell::Shortcut add_task{true, true, shell::ShortcutKey::Space};
  const shell::Shortcut preview{true, true, shell::ShortcutKey::Y};
  testing::StderrCapture capture;  // the shortcut's failure is logged
  app_.shortcuts.report_state(add_task, fail("taken by another program"));
  app_.shortcuts.report_state(preview, fail("taken by another program"));  // not the tooltip's
  app_.context.auto_update->ready_changed("2.4.0");
  app_.shortcuts.report_state(add_task, Status{});
  app_.context.auto_update->ready_changed(std::nullopt);
  // Comparing the whole list pins count and order too, so a repeated or extra tooltip fails. In
  // the second entry the update line stands above the shortcut line although the update was
  // reported later.
  EXPECT_EQ(app_.tray.tooltips,
            (std::vector<std::string>{"quorvel\nThe Add a task shortcut is unavailable",
                                      "quorvel\nUpdate ready (2.4.0)\nThe Add a task shortcut is "
                                      "unavailable",
                                      "quorvel\nUpdate ready (2.4.0)", "quorvel"}));
}

}  // namespace
}  // namespace quorvel
