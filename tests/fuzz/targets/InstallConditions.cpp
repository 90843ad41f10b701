/*
 * Drives the installer's conditions through one run: symbol tables are loaded from the input,
 * start-up conditions set, run conditions added, a script read, and everything cleared again. The
 * input's four parts are the product data, the page texts, the comma-separated run conditions and
 * the script. The order matters, since the language, locale and memory conditions are derived from
 * the tables. The tables and conditions are reached through shared accessors, so the end of the
 * run clears what it set.
 */
#include <cstring>
#include <string>
#include <vector>

#include "Quorvane/Sys/System.h"
#include "ScriptModel/Conditions.h"
#include "ScriptModel/SymbolTableParser.h"
#include "ScriptModel/SymbolTables.h"
#include "ScriptReader/FileListParser.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/targets/Scratch.h"
#include "support/InstallerTestRun.h"

namespace QuorvaneFuzz {

namespace {

// Splits at commas and drops empty fields. The fields are copies, so they stay valid after the
// text passed in is gone.
std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  // For "a,,b" the start moves 0, 2, 3, 5 and the loop ends past length 4, leaving "a" and "b".
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    // A name ends at its first NUL, as the conditions see it.
    const std::string field(text.substr(start, comma - start).data(), strnlen(text.data() + start, comma - start));
    if (!field.empty()) fields.push_back(field);
    start = comma + 1;
  }
  return fields;
}

}  // namespace

int InstallConditionsSet(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts = SplitParts(data, size);
  const auto part = [&](size_t i) { return i < parts.size() ? std::string(parts[i]) : std::string(); };
  QuorvaneTest::InstallerTestRun run;
  Conditions& conditions = GetConditions();

  // The product's data and the pages' texts name the requirements and the locale conditions.
  const std::string productData = part(0), pageTexts = part(1);
  // Cleared before loading so that no symbol from an earlier input can affect this one.
  GetInstallerProductData().Clear();
  GetPageLocalization().Clear();
  SymbolTableParser product(&GetInstallerProductData(), "product_data", 1);
  product.LoadXMLFromMemory(productData.c_str(), static_cast<int>(productData.size()));
  SymbolTableParser pages(&GetPageLocalization(), "localization", 1);
  pages.LoadXMLFromMemory(pageTexts.c_str(), static_cast<int>(pageTexts.size()));

  // As start-up sets them.
  SetSystemConditions(conditions);
  const Quorvane::STL::String language = GetPageLocalization().ExpandSymbols("{LanguageCode}");
  const Quorvane::STL::String locale = GetInstallerProductData().ExpandSymbols("{ProductLocaleCode}");
  conditions.SetCondition(language.c_str(), true);
  conditions.SetCondition(locale.c_str(), true);
  QV_FUZZ_CHECK(conditions.IsSet("MacOS") && conditions.IsSet(language.c_str()) && conditions.IsSet(locale.c_str()));
  // Text that is no number converts to 0, just like a real zero, and either one falls back to the
  // general setting.
  int32_t ram = std::atoi(GetInstallerProductData().ExpandSymbols("{MacOS_SuggestedRAM}").c_str());
  if (ram == 0) ram = std::atoi(GetInstallerProductData().ExpandSymbols("{SuggestedRAM}").c_str());
  const int64_t memory = Quorvane::System::GetPhysicalMemory();
  // A memory size that is zero or negative counts as 0, which keeps a negative value from turning
  // into a huge unsigned one.
  QV_FUZZ_CHECK(conditions.IsSet("EnoughRAM") == HasEnoughMemory(memory > 0 ? static_cast<uint64_t>(memory) : 0, ram));

  // The launcher's run conditions, then the script that tests them.
  const std::vector<std::string> runFields = Fields(part(2));
  for (const std::string& field : runFields) conditions.SetRunCondition(field.c_str(), true);
  // Checked in a second loop, once all are set, so that a later name disturbing an earlier one
  // would show.
  for (const std::string& field : runFields) QV_FUZZ_CHECK(conditions.IsSet(field.c_str()));
  const std::string script = part(3);
  const InstallerStatus status = FileListParser::LoadFromMemory(script.c_str(), static_cast<int>(script.size()),
                                                                "fuzz.xml", nullptr);
  QV_FUZZ_CHECK(status.level >= InstallerStatus::kOk && status.level <= InstallerStatus::kError);

  // A new run forgets the run's names but not the persistent ones.
  conditions.ClearRunConditions();
  for (const std::string& field : runFields) {
    // A run name may equal a persistent one, which can rightly stay set after the clearing, so
    // those names are left out.
    if (field != "MacOS" && field != "IsAdmin" && field != "EnoughRAM" && field != "EnoughCPU" && field != language.c_str() &&
        field != locale.c_str())
      QV_FUZZ_CHECK(!conditions.IsSet(field.c_str()));
  }
  // Clearing by name also covers the case where language and locale are the same text: the second
  // pass just sets false again.
  for (const char* name : {"MacOS", "IsAdmin", "EnoughRAM", "EnoughCPU", language.c_str(), locale.c_str()}) {
    conditions.SetCondition(name, false);
    QV_FUZZ_CHECK(!conditions.IsSet(name));
  }
  GetInstallerProductData().Clear();
  GetPageLocalization().Clear();
  return 0;
}

}  // namespace QuorvaneFuzz
