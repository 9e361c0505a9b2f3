// The GTK side of the browser keys: GDK keys as the key table knows them, and the spelling
// dictionaries found in a folder.
#include "platform/gtk/browser_keys_gtk.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/spelling_gtk.h"

namespace quorvel::gtk {
namespace {

// Checks how the GTK shell reads its surroundings: key events become the toolkit-neutral
// KeyStroke, and spelling dictionaries are looked up by folder. The key test runs a table of GDK
// key values and state masks through key_stroke_of. The two spelling tests cover what
// dictionaries_in accepts, against a temporary folder filled for the purpose, and which folder
// dictionary_folders lists first.
TEST(BrowserKeysGtk, GdkKeysAsTheKeyTableKnowsThem) {
  struct Case {
    guint keyval;
    guint state;
    Key key;
    unsigned modifiers;
  };
  // Keypad keys fold into the same Key as their main-row twins, while plus and equal stay apart.
  const Case cases[] = {
      {GDK_KEY_plus, GDK_CONTROL_MASK | GDK_SHIFT_MASK, Key::Plus, Control | Shift},
      {GDK_KEY_KP_Add, GDK_CONTROL_MASK, Key::Plus, Control},
      {GDK_KEY_equal, GDK_CONTROL_MASK, Key::Equal, Control},
      {GDK_KEY_minus, GDK_CONTROL_MASK, Key::Minus, Control},
      {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, Key::Minus, Control},
      {GDK_KEY_0, GDK_CONTROL_MASK, Key::Digit0, Control},
      {GDK_KEY_KP_0, GDK_CONTROL_MASK, Key::Digit0, Control},
      {GDK_KEY_f, GDK_CONTROL_MASK, Key::F, Control},
      // With Shift held GDK reports the capital letter.
      {GDK_KEY_G, GDK_CONTROL_MASK | GDK_SHIFT_MASK, Key::G, Control | Shift},
      {GDK_KEY_R, GDK_CONTROL_MASK | GDK_SHIFT_MASK, Key::R, Control | Shift},
      {GDK_KEY_p, GDK_CONTROL_MASK, Key::P, Control},
      {GDK_KEY_F3, GDK_SHIFT_MASK, Key::F3, Shift},
      {GDK_KEY_F5, 0, Key::F5, NoModifier},
      {GDK_KEY_Left, GDK_MOD1_MASK, Key::Left, Alt},
      {GDK_KEY_KP_Right, GDK_MOD1_MASK, Key::Right, Alt},
      {GDK_KEY_Escape, 0, Key::Escape, NoModifier},
      {GDK_KEY_0, GDK_CONTROL_MASK | GDK_SUPER_MASK, Key::Digit0, Control | Super},
      // Lock keys take no part in a binding.
      {GDK_KEY_f, GDK_CONTROL_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK, Key::F, Control},
      {GDK_KEY_a, GDK_CONTROL_MASK, Key::Other, Control},
  };
  for (const Case& c : cases) {
    const KeyStroke press = key_stroke_of(c.keyval, c.state);
    // The GDK name in the message tells which row failed, since the loop goes on after a mismatch.
    EXPECT_EQ(press.key, c.key) << gdk_keyval_name(c.keyval);
    EXPECT_EQ(press.modifiers, c.modifiers) << gdk_keyval_name(c.keyval);
  }
}

TEST(SpellingGtk, DictionariesAreDicFilesWithTheirAffixFiles) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/quorvel-dicts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  // Just en_US and de_DE come as a pair: fr_FR lacks its .aff, vi_VN its .dic, and the hyph file
  // ends in .txt.
  for (const char* name : {"en_US.dic", "en_US.aff", "de_DE.dic", "de_DE.aff", "fr_FR.dic",
                           "hyph_en_US.dic.txt", "README", "vi_VN.aff"})
    std::ofstream(folder / name) << "x";
  std::filesystem::create_directory(folder / "pt_BR.dic");  // a folder is no dictionary
  std::ofstream(folder / "pt_BR.aff") << "x";
  // The order is part of the check: de_DE comes first although en_US was written first.
  EXPECT_EQ(dictionaries_in(folder), (std::vector<std::string>{"de_DE", "en_US"}));
  EXPECT_TRUE(dictionaries_in(folder / "missing").empty());
  std::filesystem::remove_all(folder);
}

TEST(SpellingGtk, TheUsersFolderComesFirst) {
  const auto folders = dictionary_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(),
            std::filesystem::path(g_get_user_config_dir()) / "enchant" / "hunspell");
}

}  // namespace
}  // namespace quorvel::gtk
