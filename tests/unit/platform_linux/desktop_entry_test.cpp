// Desktop entry files: the [Desktop Entry] reader, the string-value escapes and Exec quoting.
#include "platform/linux/desktop_entry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::linux_system {
namespace {

using Keys = std::map<std::string, std::string, std::less<>>;

// ---- the reader ---------------------------------------------------------------------------

struct EntryCase {
  // One text with its expected outcome. The name becomes part of the test name through the
  // generator at the end of the suite, so it must be unique there and hold letters, digits and
  // underscores alone.
  const char* name;
  std::string text;
  std::optional<Keys> keys;  // nothing: the text is refused
};

class ReadEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReadEntry, KeysOfTheMainGroupOrTheFirstFault) {
  const EntryCase& c = GetParam();
  auto entry = parse_desktop_entry(c.text);
  if (c.keys) {
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    // The whole map is compared, so a key that leaks in from another group fails the case just as
    // a lost key does.
    EXPECT_EQ(entry->keys, *c.keys);
  } else {
    ASSERT_FALSE(entry.has_value());
    EXPECT_FALSE(entry.error().message.empty());
  }
}

// The values stay raw at this stage, with no escape or %% undone. Blanks around the equals sign
// and before the key are dropped, but those at the end of the value stay, which is why "quorvel "
// keeps its last space. In invalid_utf8 the byte c3 opens a two-byte sequence and 28 cannot
// continue it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadEntry,
    ::testing::Values(
        EntryCase{"plain", "[Desktop Entry]\nType=Application\nExec=q\n",
                  Keys{{"Type", "Application"}, {"Exec", "q"}}},
        EntryCase{"no_final_newline", "[Desktop Entry]\nExec=q", Keys{{"Exec", "q"}}},
        EntryCase{"last_repeated_key_wins", "[Desktop Entry]\nExec=a\nExec=b\n",
                  Keys{{"Exec", "b"}}},
        EntryCase{"blanks_around_equals_and_indent", "[Desktop Entry]\n  Name \t= \tquorvel \n",
                  Keys{{"Name", "quorvel "}}},
        EntryCase{"values_kept_as_written", "[Desktop Entry]\nExec=\"a\\\\sb\" %%\n",
                  Keys{{"Exec", "\"a\\\\sb\" %%"}}},
        EntryCase{"empty_value", "[Desktop Entry]\nComment=\n", Keys{{"Comment", ""}}},
        EntryCase{"comments_and_crlf", "# x\r\n\r\n[Desktop Entry]\r\n# y\r\nA=b\r\n",
                  Keys{{"A", "b"}}},
        EntryCase{"other_groups_ignored", "[Desktop Entry]\nA=1\n[Desktop Action n]\nA=2\nB=3\n",
                  Keys{{"A", "1"}}},
        EntryCase{"localized_key", "[Desktop Entry]\nName[vi]=Tên\n", Keys{{"Name[vi]", "Tên"}}},
        EntryCase{"empty_text", "", std::nullopt},
        EntryCase{"comment_only", "# nothing\n", std::nullopt},
        EntryCase{"key_before_any_group", "A=b\n[Desktop Entry]\n", std::nullopt},
        EntryCase{"other_group_first", "[Other]\n[Desktop Entry]\nA=b\n", std::nullopt},
        EntryCase{"main_group_twice", "[Desktop Entry]\nA=b\n[Desktop Entry]\n", std::nullopt},
        EntryCase{"unclosed_header", "[Desktop Entry\nA=b\n", std::nullopt},
        EntryCase{"line_without_equals", "[Desktop Entry]\nA\n", std::nullopt},
        EntryCase{"empty_key", "[Desktop Entry]\n =b\n", std::nullopt},
        EntryCase{"invalid_utf8", "[Desktop Entry]\nName=\xc3\x28\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- string-value escapes -------------------------------------------------------------------

struct EscapeCase {
  const char* name;
  std::string text;     // the value meant
  std::string written;  // as escape_string_value writes it
};

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, WrittenAndReadBack) {
  const EscapeCase& c = GetParam();
  // Both directions are held against the same literal. A bare round trip would also pass if the
  // writer and the reader shared one mistake.
  EXPECT_EQ(escape_string_value(c.text), c.written);
  auto read = unescape_string_value(c.written);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, c.text);
}

// A line break, tab or carriage return turns into a backslash and a letter, which keeps the value
// on one line of the file. The inner space in plain is written as it is.
INSTANTIATE_TEST_SUITE_P(Values, StringEscapes,
                         ::testing::Values(EscapeCase{"plain", "a b", "a b"},
                                           EscapeCase{"backslash", "a\\b", "a\\\\b"},
                                           EscapeCase{"controls", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
                                           EscapeCase{"non_ascii", "người dùng", "người dùng"},
                                           EscapeCase{"empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this suite name because the parameterized tests are registered with the
// prefix Values/.
TEST(StringEscapes, ReadsSpaceEscapesKeepsReservedOnesAndRefusesADanglingBackslash) {
  // \s is read but not written for an inner space, so it needs a check of its own outside the
  // round trip.
  EXPECT_EQ(unescape_string_value("a\\sb").value(), "a b");
  // \; and the like separate list items in other value types: kept as written.
  EXPECT_EQ(unescape_string_value("a\\;b").value(), "a\\;b");
  // The text is the letter a and one backslash with nothing after it to escape.
  EXPECT_FALSE(unescape_string_value("a\\").has_value());
}

// ---- Exec values ----------------------------------------------------------------------------

struct ExecCase {
  const char* name;
  std::string value;  // as written after "Exec="
  std::vector<std::string> arguments;
};

class ExecArguments : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecArguments, SplitsByTheQuotingRules) {
  const ExecCase& c = GetParam();
  auto arguments = parse_desktop_exec_value(c.value);
  ASSERT_TRUE(arguments.has_value()) << arguments.error().message;
  EXPECT_EQ(*arguments, c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExecArguments,
    ::testing::Values(ExecCase{"words", "/usr/bin/q --autostart", {"/usr/bin/q", "--autostart"}},
                      ExecCase{"runs_of_spaces", "  q   a  ", {"q", "a"}},
                      ExecCase{"quoted_space", R"("/opt/my q" a)", {"/opt/my q", "a"}},
                      // The string escape gives \" and \\, which the Exec quoting then reads.
                      ExecCase{"quoted_escapes", R"("a\\"b\\$c\\`d\\\\e")", {"a\"b$c`d\\e"}},
                      // The string escapes come first: an escaped space separates like any other.
                      ExecCase{"space_escape_separates", R"(q\sa)", {"q", "a"}},
                      ExecCase{"literal_percent", "q 100%%", {"q", "100%"}},
                      ExecCase{"field_code_kept", "q %f", {"q", "%f"}},
                      ExecCase{"empty_quoted_argument", R"(q "")", {"q", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// In order: no command at all, twice; a quote left open; a backslash before a letter that may not
// be escaped; an unquoted dollar sign; text glued to a closing quote; a single percent sign at the
// end; a lone backslash.
TEST(ExecArguments, MalformedExecValuesAreErrors) {
  for (const char* value : {"", "   ", R"("/opt/quorvel)", R"("/opt/a\q" --autostart)",
                            R"(/opt/$HOME/q)", R"("/opt/q"x)", R"("/opt/q" 100%)", "\\"}) {
    EXPECT_FALSE(parse_desktop_exec_value(value).has_value()) << value;
  }
}

class QuotedArgument : public ::testing::TestWithParam<std::string> {};

// Whatever a desktop file can hold comes back as exactly one argument.
TEST_P(QuotedArgument, ReadsBackAsItself) {
  auto quoted = quote_exec_argument(GetParam());
  ASSERT_TRUE(quoted.has_value()) << quoted.error().message;
  // The order mirrors the reader: quoting goes inside, string escapes outside. One backslash
  // becomes two in quoting and four in the file's text, and the parser halves them twice.
  auto arguments = parse_desktop_exec_value(escape_string_value(*quoted));
  ASSERT_TRUE(arguments.has_value()) << arguments.error().message;
  EXPECT_EQ(*arguments, std::vector<std::string>{GetParam()});
}

// No name generator here: values such as $HOME are not valid test names, so GoogleTest numbers the
// cases.
INSTANTIATE_TEST_SUITE_P(Arguments, QuotedArgument,
                         ::testing::Values("/usr/bin/q", "a b", "\"", "$HOME", "`id`", "\\", "100%",
                                           "%f", "a\nb\tc\rd", "it's;&|<>*?#()~", "アプリ",
                                           "\\\"$`%%"));

TEST(QuotedArgument, RefusesWhatADesktopFileCannotHold) {
  // The reader accepts an empty quoted argument, yet the writer refuses to make one.
  EXPECT_FALSE(quote_exec_argument("").has_value());
  EXPECT_FALSE(quote_exec_argument("a\xff").has_value());
  // The literal is split because b is a hex digit: written together, \x01b would be the single
  // character 1b.
  EXPECT_FALSE(quote_exec_argument(std::string("a\x01"
                                               "b"))
                   .has_value());
  // The explicit length carries the zero byte; built from the pointer alone, the string would be
  // just the letter a.
  EXPECT_FALSE(quote_exec_argument(std::string("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace quorvel::linux_system
