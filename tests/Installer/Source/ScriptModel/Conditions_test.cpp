/*
 * Checks the condition store, the hardware thresholds and the two tag parsers that decide which
 * script parts are skipped. The store keeps two sets of names, and a name counts as set when
 * either holds it. SetSystemConditions fills a store from the machine's figures and from limits in
 * the shared product data. ComparisonParser reads names from the shared GetConditions() store,
 * while DatasetParser keeps its own stack of names. Tests that write to shared objects must put
 * them back, since later tests in the same process see the same objects.
 */
#include "ScriptModel/Conditions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/Sys/System.h"
#include "ScriptModel/ComparisonParser.h"
#include "ScriptModel/DatasetParser.h"
#include "ScriptModel/SymbolTables.h"

namespace {

TEST(Conditions, PersistentAndRunSets) {
  Conditions conditions;
  // "Both" goes into the persistent and the run set, so clearing the run set later must leave it
  // set.
  conditions.SetCondition("Both", true);
  conditions.SetRunCondition("Both", true);
  conditions.SetRunCondition("RunOnly", true);
  conditions.SetCondition("Twice", true);
  conditions.SetCondition("Twice", true);
  // One false undoes two trues: names are held as a set, not counted.
  conditions.SetCondition("Twice", false);
  conditions.SetCondition("NeverSet", false);
  EXPECT_TRUE(conditions.IsSet("RunOnly"));
  EXPECT_FALSE(conditions.IsSet("runonly"));  // names are case-sensitive
  EXPECT_FALSE(conditions.IsSet("Twice"));
  conditions.ClearRunConditions();
  EXPECT_TRUE(conditions.IsSet("Both"));
  EXPECT_FALSE(conditions.IsSet("RunOnly"));
  EXPECT_FALSE(conditions.IsSet(nullptr));
}

// Run names may vanish whenever thread 0 clears, so only persistent names are asserted while the
// threads run and after they join.
TEST(Conditions, ThreadsSetTestAndClearTogether) {
  Conditions conditions;
  conditions.SetCondition("Stable", true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&conditions, t] {
      const std::string mine = "Thread" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        conditions.SetRunCondition(mine.c_str(), i % 2 == 0);
        conditions.SetCondition(("P" + std::to_string(i % 7)).c_str(), true);
        EXPECT_TRUE(conditions.IsSet("Stable"));
        // One thread clears the run set 20 times, at i = 0, 100, up to 1900, while the others are
        // still writing to it.
        if (t == 0 && i % 100 == 0) conditions.ClearRunConditions();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // "P6" is set whenever i % 7 is 6 and goes to the persistent set, so none of the clears can
  // remove it.
  EXPECT_TRUE(conditions.IsSet("P6"));
  EXPECT_TRUE(conditions.IsSet("Stable"));
}

// 1024 MB needs exactly 1073741824 bytes, and one byte less fails. The 2^62 and 2^32 byte rows
// would give 0 if the megabytes or the bytes were cut to 32 bits. A requirement of -1 is not met
// even by 2^40 bytes.
TEST(Conditions, MemoryAndProcessorThresholds) {
  const struct {
    uint64_t bytes;
    int32_t megabytes;
    bool enough;
  } memory[] = {
      {1073741824ull, 1024, true},  {1073741823ull, 1024, false}, {0, 0, true},
      {1ull << 62, 2048, true},     {1ull << 40, -1, false},      {(1ull << 20) * 4096, 2048, true},
  };
  for (const auto& c : memory) EXPECT_EQ(HasEnoughMemory(c.bytes, c.megabytes), c.enough) << c.bytes;
  // The clock gets 20 MHz of slack before it is cut to whole megahertz: 1980000000 + 20000000
  // gives 2000, while one hertz less gives 1999 and fails. A clock of 0 therefore counts as 20 and
  // misses 21. The last row stays just low enough that adding the slack does not wrap past 64
  // bits.
  const struct {
    uint64_t hertz;
    int32_t megahertz;
    bool enough;
  } cpu[] = {
      {1980000000ull, 2000, true}, {1979999999ull, 2000, false}, {0, 0, true}, {0, 21, false}, {~0ull - 30000000, 1, true},
  };
  for (const auto& c : cpu) EXPECT_EQ(HasEnoughProcessor(c.hertz, c.megahertz), c.enough) << c.hertz;
}

// The machine's own figures, read independently from /proc and /sys.
uint64_t MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  while (in >> key >> kilobytes) {
    if (key == "MemTotal:") return kilobytes * 1024;
    // Drops the unit behind the number. Otherwise "kB" would be read as the next key, the number
    // after it would fail to parse, and the loop would end early.
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

double CpuMegahertz() {
  std::ifstream sys("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  double khz = 0;
  // The cpufreq file holds kilohertz, so 3000000 becomes 3000.
  if (sys >> khz && khz > 0) return khz / 1000;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, and stod skips the blank after
    // the colon.
    if (line.rfind("cpu MHz", 0) == 0) return std::stod(line.substr(line.find(':') + 1));
  }
  // 0 means that neither source gave a clock, and the caller then leaves out its processor checks.
  return 0;
}

TEST(Conditions, SystemConditionsFollowTheMachine) {
  const uint64_t memory = MemTotalBytes();
  ASSERT_GT(memory, 0u);
  const uint64_t reported = static_cast<uint64_t>(Quorvane::System::GetPhysicalMemory());
  // The kernel's MemTotal leaves out memory it reserves for itself, so the two figures may differ
  // by up to a tenth.
  EXPECT_NEAR(static_cast<double>(reported), static_cast<double>(memory), memory * 0.1);
  const int32_t machineMb = static_cast<int32_t>(reported >> 20);

  InstallerProductData& product = GetInstallerProductData();
  // Kept in a named string because the table below stores only its c_str() pointer.
  const std::string above = std::to_string(machineMb + 1);
  const struct {
    const char* macRam;  // null: undefined
    const char* ram;
    bool enough;
  } cases[] = {
      {nullptr, nullptr, true},
      {nullptr, "1", true},
      {"-1", "1", false},  // not 0, so no fallback, and never met
      {nullptr, above.c_str(), false},
  };
  for (const auto& c : cases) {
    // The product data is shared, so each row starts without the limits of the row before.
    product.Clear();
    if (c.macRam) product.Define("MacOS_SuggestedRAM", c.macRam);
    if (c.ram) product.Define("SuggestedRAM", c.ram);
    Conditions conditions;
    SetSystemConditions(conditions);
    EXPECT_TRUE(conditions.IsSet("MacOS"));
    EXPECT_TRUE(conditions.IsSet("IsAdmin"));
    EXPECT_EQ(conditions.IsSet("EnoughRAM"), c.enough) << (c.macRam ? c.macRam : "-") << " " << (c.ram ? c.ram : "-");
    // No processor limit is defined in these rows, so the condition holds on any clock.
    EXPECT_TRUE(conditions.IsSet("EnoughCPU"));
  }
  product.Define("SuggestedRAM", std::to_string(machineMb + 1).c_str());
  product.Define("MacOS_SuggestedRAM", std::to_string(machineMb).c_str());  // only this one counts
  Conditions exact;
  SetSystemConditions(exact);
  EXPECT_TRUE(exact.IsSet("EnoughRAM"));

  const double mhz = CpuMegahertz();
  if (mhz > 0) {
    const uint64_t hertz = Quorvane::System::GetCpuFrequency();
    // The limit is wide because one figure may be a maximum and the other the clock of the moment.
    EXPECT_NEAR(hertz / 1e6, mhz, mhz * 0.5);
    // The highest requirement this machine meets, by the same slack rule as above: a clock of
    // 2400000000 gives 2420, so 2420 passes and 2421 fails.
    const uint64_t counted = (hertz + 20000000) / 1000000;
    for (const auto& [required, enough] : {std::pair{counted, true}, std::pair{counted + 1, false}}) {
      product.Clear();
      product.Define("Intel_SuggestedMHz", std::to_string(required).c_str());
      Conditions conditions;
      SetSystemConditions(conditions);
      EXPECT_EQ(conditions.IsSet("EnoughCPU"), enough) << required;
    }
  }
  product.Clear();
}

// An "if" tag as the reader hands it on.
InstallerStatus If(ComparisonParser& blocks, std::initializer_list<const char*> attributes) {
  // The parser takes a plain pointer array that ends in null, so the attributes are copied to a
  // list that can grow by that end mark.
  std::vector<const char*> list(attributes);
  list.push_back(nullptr);
  return blocks.StartIf(list.data());
}

TEST(ConditionalBlocks, CombineLeftToRightAndNest) {
  Conditions& global = GetConditions();
  global.SetCondition("A", true);
  global.SetCondition("B", false);
  global.SetCondition("C", true);
  // Each attribute is applied to the result so far, starting from false. With A and C true and B
  // false, "A and B or C" is (true and false) or true, which is true. In the row with digits the
  // written order gives false, then true, then false; sorting by digit would end in true, so the
  // digits do not set the order.
  const struct {
    std::initializer_list<const char*> tag;
    bool taken;
  } cases[] = {
      {{}, false},
      {{"true_condition", "A"}, true},
      {{"and_true_condition", "A"}, false},  // and with the initial false
      {{"true_condition", "A", "and_true_condition", "B"}, false},
      {{"and_true_condition", "B", "true_condition", "A"}, true},
      {{"true_condition", "A", "and_true_condition", "B", "or_true_condition", "C"}, true},
      {{"false_condition", "B"}, true},
      {{"false_condition", "A"}, false},
      {{"or_true_condition9", "B", "or_false_condition3", "B", "and_false_condition1", "A"}, false},
      {{"true_condition", "{A}"}, false},  // no symbol expansion
  };
  for (const auto& c : cases) {
    ComparisonParser blocks;
    EXPECT_EQ(If(blocks, c.tag).level, InstallerStatus::kOk);
    EXPECT_EQ(!blocks.IsSkipping(), c.taken);
    // The else part must be skipped exactly when the if part was taken.
    blocks.StartElse(nullptr);
    EXPECT_EQ(blocks.IsSkipping(), c.taken);
    blocks.EndElse(nullptr);
    blocks.EndIf(nullptr);
    EXPECT_FALSE(blocks.IsSkipping());
  }

  // Inside a false outer block a true inner one still skips; the outer else is read afterwards.
  ComparisonParser nested;
  If(nested, {"true_condition", "B"});
  If(nested, {"true_condition", "A"});
  EXPECT_TRUE(nested.IsSkipping());
  nested.EndIf(nullptr);
  nested.StartElse(nullptr);
  EXPECT_FALSE(nested.IsSkipping());
  nested.StartElse(nullptr);  // a second else flips back
  EXPECT_TRUE(nested.IsSkipping());

  // An unknown attribute pushes nothing, and its end tag pops nothing of the enclosing block.
  ComparisonParser refused;
  If(refused, {"true_condition", "B"});
  InstallerStatus bad = If(refused, {"Type", "A", "true_condition", "A"});
  EXPECT_EQ(bad.level, InstallerStatus::kError);
  EXPECT_EQ(bad.text, "Unrecognized attribute \"Type\". (AttributeParser::Parse)");
  refused.EndIf(nullptr);
  EXPECT_TRUE(refused.IsSkipping());

  // 32 levels work; the 33rd is refused instead of losing the outermost bit.
  ComparisonParser deep;
  If(deep, {"true_condition", "B"});
  // Starts at 1 because the false block above already fills the first level. All 31 added blocks
  // are true, so only the outermost one can keep the parser skipping.
  for (int i = 1; i < 32; ++i) EXPECT_EQ(If(deep, {"true_condition", "A"}).level, InstallerStatus::kOk);
  EXPECT_TRUE(deep.IsSkipping());
  EXPECT_EQ(If(deep, {"true_condition", "A"}).level, InstallerStatus::kError);
  EXPECT_TRUE(deep.IsSkipping());
  // The store is shared, so the names set to true are taken out again; B was never true.
  global.SetCondition("A", false);
  global.SetCondition("C", false);
}

TEST(Datasets, SkipTheirContentAndNest) {
  DatasetParser datasets;
  const char* named[] = {"name", "{Base}", nullptr};
  EXPECT_EQ(datasets.StartDataset(named).level, InstallerStatus::kOk);
  EXPECT_TRUE(datasets.IsSkipping());
  EXPECT_EQ(datasets.Names().back(), "{Base}");  // pushed as written
  const char* nameless[] = {nullptr};
  datasets.StartDataset(nameless);
  datasets.EndDataset(nullptr);  // pops nothing: the outer dataset still skips
  EXPECT_TRUE(datasets.IsSkipping());
  EXPECT_EQ(datasets.Names().size(), 1u);
  datasets.EndDataset(nullptr);
  EXPECT_FALSE(datasets.IsSkipping());
  datasets.EndDataset(nullptr);  // an end tag never pops from an empty stack
  EXPECT_FALSE(datasets.IsSkipping());

  const char* wrong[] = {"name", "X", "id", "1", nullptr};
  InstallerStatus bad = datasets.StartDataset(wrong);
  EXPECT_EQ(bad.text, "Unrecognized attribute \"id\". (AttributeParser::Parse)");
  // "X" came before the refused "id" and stays on the stack although the call failed.
  EXPECT_EQ(datasets.Names().size(), 1u);
  EXPECT_FALSE(datasets.IsSkipping());  // not recomputed after an error
}

}  // namespace
