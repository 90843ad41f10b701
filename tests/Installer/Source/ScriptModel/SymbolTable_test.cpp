/*
 * Checks how a symbol table replaces names in braces by their values, and what it puts in place of
 * an undefined name. The scan and the lookup are common to the table kinds, while the answer for a
 * missing name depends on the kind. A table also keeps defaults beside its current values: Define
 * feeds both, Set changes the current ones, and ResetToDefaults goes back to the defaults.
 */
#include "ScriptModel/SymbolTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptModel/InstallerLocalization.h"
#include "ScriptModel/InstallerProductData.h"
#include "ScriptModel/InstallerProductDefs.h"
#include "ScriptModel/InstallerTomeSymbolTable.h"
#include "ScriptModel/PageVisuals.h"
#include "ScriptModel/Symbols.h"

using Text = Quorvane::STL::String;

namespace {

TEST(SymbolTableTest, ExpansionCases) {
  SymbolTable table;
  table.Define("A", "x");
  table.Define("ProductCode", "PC");
  table.Define("Ref", "{A}");
  table.Define("a{b", "nested");
  table.Define("", "empty name");
  struct Case {
    const char* input;
    const char* expanded;
  };
  // A name runs from an opening brace to the first closing one, whatever lies between. So "{{A}}"
  // looks up "{A", finds nothing and stays as it is, while "{a{b}" finds the entry "a{b".
  const Case cases[] = {
      {"{A} and {B}", "x and {B}"},
      {"{A", "{A"},                      // unterminated
      {"{A} {B", "x {B"},
      {"{A}{A}{A}", "xxx"},              // adjacent
      {"{Ref}", "{A}"},                  // inserted text is not scanned again
      {"{{A}}", "{{A}}"},                // the name read is "{A"
      {"{a{b}", "nested"},               // references do not nest
      {"{}", "empty name"},
      {"{productcode}", "{productcode}"},  // case-sensitive
      {"no braces", "no braces"},
      {"}{A}{", "}x{"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(table.ExpandSymbols(c.input), c.expanded) << c.input;
  // A null input counts as an empty text.
  EXPECT_EQ(table.ExpandSymbols(nullptr), "");
}

TEST(SymbolTableTest, UndefinedNameInEachTableKind) {
  struct Case {
    const char* kind;
    // Held through the base class, so each call has to reach the derived table's own answer for an
    // undefined name.
    std::unique_ptr<SymbolTable> table;
    const char* name;
    const char* expanded;
  };
  Case cases[] = {
      {"SymbolTable", std::make_unique<SymbolTable>(), "{N} {}", "{N} {}"},
      {"Symbols", std::make_unique<Symbols>(), "{N}", "{N}"},
      {"InstallerProductDefs", std::make_unique<InstallerProductDefs>(), "{N}", "{N}"},
      {"InstallerLocalization", std::make_unique<InstallerLocalization>(), "{N} {}", "<N> <>"},
      {"PageVisuals", std::make_unique<PageVisuals>(), "{N}", "<N>"},
      {"InstallerProductData", std::make_unique<InstallerProductData>(), "[{N}{}]", "[]"},
      {"InstallerProductData", std::make_unique<InstallerProductData>(), "{DisplayProductName}", "Quorvane Updater"},
      {"InstallerTomeSymbolTable", std::make_unique<InstallerTomeSymbolTable>(), "{N}/x", "?/x"},
  };
  for (Case& c : cases) {
    // Expanded before N is defined, so this shows the table's fallback; the same table must then
    // give the defined value.
    EXPECT_EQ(c.table->ExpandSymbols(c.name), c.expanded) << c.kind;
    c.table->Define("N", "v");
    EXPECT_EQ(c.table->ExpandSymbols("{N}"), "v") << c.kind;
  }
  // The product name has a fallback of its own in this table, which a definition must override.
  InstallerProductData data;
  data.Define("DisplayProductName", "Game");
  EXPECT_EQ(data.ExpandSymbols("{DisplayProductName}"), "Game");
}

TEST(SymbolTableTest, LongValuesAndManyReferences) {
  SymbolTable table;
  const std::string longValue(100000, 'v');
  table.Define("L", longValue.c_str());
  std::string input;
  for (int i = 0; i < 50; ++i) input += "{L}-";
  Text expanded = table.ExpandSymbols(input.c_str());
  // 50 times 100001 characters, 5000050 in all: the result is not cut at a fixed size.
  EXPECT_EQ(expanded.size(), 50 * (longValue.size() + 1));
  EXPECT_EQ(expanded.substr(0, 4), "vvvv");
  EXPECT_EQ(expanded.back(), '-');
}

TEST(SymbolTableTest, SetDefineAndReset) {
  SymbolTable table;
  table.Define("Kept", "default");
  table.Set("Kept", "changed");
  table.Set("Gone", "temporary");
  EXPECT_TRUE(table.IsDefined("Gone"));
  EXPECT_EQ(table.ExpandSymbols("{Kept}"), "changed");
  table.ResetToDefaults();
  // Gone was set but not defined, so it has no default to return to.
  EXPECT_FALSE(table.IsDefined("Gone"));
  EXPECT_EQ(table.ExpandSymbols("{Kept}"), "default");
  table.Set("Empty", "");
  EXPECT_TRUE(table.IsDefined("Empty"));
  table.Clear();
  EXPECT_FALSE(table.IsDefined("Kept"));
  // Clear has dropped the defaults as well, so a reset brings nothing back.
  table.ResetToDefaults();
  EXPECT_FALSE(table.IsDefined("Kept"));
}

}  // namespace
