// The windows of a shell by label, as both window shells look them up.
#include "webshell/label_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::webshell {
namespace {

struct Record {
  std::string label;
  int view = 0;
};

// Returns a shared pointer so that tests can compare identity: two calls with equal arguments
// still give two different records.
std::shared_ptr<Record> record(std::string label, int view = 0) {
  return std::make_shared<Record>(Record{std::move(label), view});
}

// Keeps the order it is given, so comparing its result also checks the order in which the table
// hands out records.
std::vector<std::string> labels(const std::vector<std::shared_ptr<Record>>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r->label);
  return out;
}

TEST(LabelTable, WithRecordRunsOnTheRecordOrSaysNotFound) {
  LabelTable<Record> table;
  table.add("main", record("main", 7));
  // The action may reach the table again (a shell call made from inside one): no lock is held.
  auto view = table.with_record("main", [&](Record& r) -> Result<int> {
    // No "capture" is in the table, so 7 becomes 8; 107 would mean that contains answered wrongly.
    r.view += table.contains("capture") ? 100 : 1;
    return r.view;
  });
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, 8);
  // The action works on the table's own record and not on a copy, so the change is still there
  // afterwards.
  EXPECT_EQ((*table.find("main"))->view, 8);

  bool ran = false;
  // For an unknown label the action must not run, and the error has to be recognisable through
  // is_not_found as well as by its text.
  auto missing = table.with_record("capture", [&](Record&) -> Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_EQ(missing.error().message, "no window labelled \"capture\"");
  EXPECT_FALSE(ran);
}

TEST(LabelTable, OneRecordPerLabel) {
  LabelTable<Record> table;
  const auto main = record("main");
  EXPECT_TRUE(table.add("main", main));
  // A second add under a taken label is refused and leaves the first record in place, which the
  // pointer comparison below confirms.
  EXPECT_FALSE(table.add("main", record("main")));
  EXPECT_TRUE(table.add("capture", record("capture")));
  EXPECT_TRUE(table.contains("main"));
  ASSERT_TRUE(table.find("main").has_value());
  EXPECT_EQ(*table.find("main"), main);
  const auto missing = table.find("splash");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no window labelled \"splash\"");
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_FALSE(table.contains("splash"));
  // Label order, not the order of adding: "main" went in first but comes out second.
  EXPECT_EQ(labels(table.all()), (std::vector<std::string>{"capture", "main"}));
}

// A window's end takes out its own record, never a newer window of the same label.
TEST(LabelTable, RemovesOnlyTheRecordItWasGiven) {
  LabelTable<Record> table;
  const auto old_main = record("main", 1);
  ASSERT_TRUE(table.add("main", old_main));
  EXPECT_TRUE(table.remove("main", *old_main));
  EXPECT_FALSE(table.remove("main", *old_main));  // already out
  const auto new_main = record("main", 2);
  ASSERT_TRUE(table.add("main", new_main));
  // The label matches but the record does not, so nothing is removed. Going by label alone, the
  // late end of the old window would take the new one out of the table.
  EXPECT_FALSE(table.remove("main", *old_main));
  ASSERT_TRUE(table.find("main").has_value());
  EXPECT_EQ(*table.find("main"), new_main);
}

TEST(LabelTable, FindsByContentAndHandsEverythingOver) {
  LabelTable<Record> table;
  ASSERT_TRUE(table.add("b", record("b", 0)));
  ASSERT_TRUE(table.add("a", record("a", 7)));
  ASSERT_TRUE(table.add("c", record("c", 7)));
  // Both "a" and "c" hold 7, and "b" went in before them, so the answer depends on the search
  // following label order. Without a match the result is a null pointer, not an error as with
  // find.
  const auto seven = table.find_if([](const Record& r) { return r.view == 7; });
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->label, "a");  // the first in label order
  EXPECT_EQ(table.find_if([](const Record& r) { return r.view == 9; }), nullptr);
  // Hands over the records and empties the table in one call; a label is free again afterwards.
  EXPECT_EQ(labels(table.take_all()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(table.all().empty());
  EXPECT_FALSE(table.contains("a"));
}

}  // namespace
}  // namespace quorvel::webshell
