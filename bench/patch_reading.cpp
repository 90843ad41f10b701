// Reading a patch's command file of 100,000 commands and its list files, for a patch of 2,000
// files and one of 20,000 (patched, new and removed files, with their loose-file, revert,
// optional, expansion and delete lists):
// - parsed from memory, against a plain line-splitting loop over the same bytes in the same run
//   (goal: within 3x). The reference hands out every line as a string (std::getline), the least
//   any line reader does; a bare scan for line ends is printed beside it, for scale;
// - read whole from the patch archive (zlib-compressed entries, as makers ship them), beside
//   std::getline over the same bytes already in memory (goal: ours within half a second).
// The commands cycle through every keyword; the first few are version conditions, which read the
// game bundle's property list.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTemp.h"
#include "PairedPasses.h"
#include "PatchTranslation/PatchCommands.h"
#include "PatchTranslation/PatchLists.h"
#include "Quorvane/Vakra/EntryFlags.h"
#include "Quorvane/Vakra/ZFile.h"

namespace {

constexpr double kGoalRatio = 3.0;     // ours / line splitting, in time
constexpr double kGoalSeconds = 0.5;   // the whole read from the archive
constexpr int kCommands = 100000;
constexpr int kConditions = 8;  // as many as a maker's file has; each reads the game bundle
constexpr int kLargePatch = 20000;   // files
constexpr int kTypicalPatch = 2000;

struct Texts {
  std::string commands, patchList, revertList, diskList, optionalList, expansionList, deleteList;
  // The expansion text counts three times because it stands for three list files: MakePatchArchive
  // stores it under three names and ParseFromMemory parses it three times.
  size_t Bytes() const {
    return commands.size() + patchList.size() + revertList.size() + diskList.size() + optionalList.size() +
           3 * expansionList.size() + deleteList.size();
  }
};

std::string gFolder;
std::string gInstall;
// The index is the kWhich argument of the templates below, and main fills both before a benchmark
// runs.
Texts gTexts[2];  // the typical patch, the large one
// Main opens this once, before the benchmarks, so a timed pass reads entries from an archive that
// is already open. It holds the large patch's texts.
Quorvane::Vakra::Archive* gArchive = nullptr;

Texts MakeTexts(int files) {
  Texts t;
  // Each string is a format for snprintf. Those without %d ignore the extra argument, so one call
  // can serve the whole table. A literal percent sign added here would have to be doubled.
  const char* const commands[] = {
      "PatchVersion 2.0.1.%d",        "TargetVersion 4.0.1.27",     "SourceVersion 2.0.0.%d",
      "Component base",               "ComponentPatch enUS",        "Language enUS",
      "SetLauncher \"$(InstallPath)\\Korrath Realms Launcher.app\"", "SourceBaseBuildNumber %d",
      "DestBaseBuildNumber %d",       "ProductCode Kor",            "Repairlist patch.lst",
      "StandaloneBundle Korrath",     "IgnoreBackupVkr",            "FixFonts",
      "AllowPatchSplitting",          "KorPatchIndex 3",            "PatchIndex 4",
      "Test",                         "ClosedBetaHack",             "UnknownCommand %d",
  };
  char line[256];
  for (int i = 0; i < kCommands; ++i) {
    if (i < kConditions) {
      std::snprintf(line, sizeof line, "%s \"$(InstallPath)\\Korrath Realms.app\" 9.0.0.%d 255.255.255.65535",
                    i % 2 == 0 ? "FileVersionLessThan" : "ProductVersionNotEqualTo", i);
    } else {
      // The index goes on from the conditions instead of restarting: the first ordinary command
      // has i = 8, which picks the ninth of the 20 formats and gives "DestBaseBuildNumber 8". The
      // other formats follow in turn and wrap at the end of the table.
      std::snprintf(line, sizeof line, commands[i % std::size(commands)], i);
    }
    t.commands += line;
    t.commands += "\r\n";
  }
  for (int i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    // Each run of eight files has one removed file, one text, one image, one loose file and four
    // map files. For 2,000 files that makes 250 of each of the first four kinds and 1,000 maps.
    // MakePatchArchive relies on case 0 being the one without a data entry.
    switch (i % 8) {
      case 0:
        t.patchList += "D:Data\\Retired\\file" + n + ".dbc;base\r\n";
        break;
      case 1:
        t.patchList += "Interface\\Text\\file" + n + ".txt;Patch\\file" + n + ";enUS\\Data\\enUS\\locale-enUS.VKR\r\n";
        break;
      case 2:
        t.patchList += "Interface\\Art\\file" + n + ".blp;Patch\\file" + n + ";enUS\\nobackup\r\n";
        break;
      case 3:
        t.patchList += "Game\\file" + n + ".dat;Patch\\file" + n + ";base\r\n";
        t.diskList += "Game\\file" + n + ".dat;base\r\n";
        // Numbers with i % 40 == 3 also have i % 8 == 3, so they all arrive in this case: one
        // loose file in five is optional, 50 of the 250 in the typical patch.
        if (i % 40 == 3) t.optionalList += "Game\\file" + n + ".dat\r\n";
        break;
      default:
        t.patchList += "World\\Maps\\Zone" + std::to_string(i % 97) + "\\file" + n + ".adt;Patch\\file" + n + ";base\r\n";
        // The revert lines use forward slashes where the patch list has backslashes, so the two
        // lists spell the same file differently. Of each 40 numbers, only those ending at 4 and 14
        // reach this line and pass the test, which gives 100 lines for 2,000 files.
        if (i % 10 == 4) t.revertList += "World/Maps/Zone" + std::to_string(i % 97) + "/file" + n + ".adt;base\r\n";
        // A number with i % 64 == 5 has i % 8 == 5, so it is always a map file that the patch list
        // names as well. The typical patch gets 32 such lines, from file 5 to file 1989.
        if (i % 64 == 5) t.expansionList += "World\\Maps\\Zone" + std::to_string(i % 97) + "\\file" + n + ".adt\r\n";
    }
    // This stands outside the switch, so it depends on the number alone and not on the kind of
    // file: 100 lines for 2,000 files. The names are not in the patch list.
    if (i % 20 == 0) t.deleteList += "Logs\\old" + n + ".log\r\n";
  }
  return t;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // An output stream creates the file but not its folders, and the bundle's Contents folder does
  // not exist yet.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool MakePatchArchive(const std::string& path, const Texts& texts) {
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr)) return false;
  const Quorvane::Vakra::CompressionPair zlib{0x02, 0};
  bool ok = ZFileSetCompressionTypes(archive, 1, &zlib);
  // The first failure stays in ok and turns the later calls into no-ops, so the caller checks once
  // at the end. A handle that was opened is closed even if writing to it failed.
  auto add = [&](const std::string& name, const std::string& contents) {
    ZFileHandle* file = nullptr;
    ok = ok && ZFileCreateFile(archive, name.c_str(), static_cast<uint32_t>(contents.size()),
                               Quorvane::Vakra::kEntryCompressed, &file) &&
         ZFileWriteFile(file, contents.data(), static_cast<uint32_t>(contents.size()));
    if (file != nullptr) ZFileCloseFile(file);
  };
  add("patch.cmd", texts.commands);
  add("patch.lst", texts.patchList);
  add("revert.lst", texts.revertList);
  add("hdfiles.lst", texts.diskList);
  add("optional.lst", texts.optionalList);
  for (const char* name : {"expansiononly.lst", "expansion2only.lst", "expansion3only.lst"}) add(name, texts.expansionList);
  add("delete.lst", texts.deleteList);
  for (int i = 0; i < kLargePatch; ++i) {
    // The names must match the second field of the patch list lines. Numbers divisible by 8 are
    // the removed files, which name no data, so 17,500 entries are added for the 20,000 files.
    if (i % 8 != 0) add("Patch\\file" + std::to_string(i), "patch data " + std::to_string(i));
  }
  // Closing comes first in the expression so that the archive is closed even when an earlier step
  // has failed.
  return ZFileCloseArchive(archive) && ok;
}

// Every line handed out as a string.
size_t GetLines(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // std::getline splits at the line feed only, so the carriage return stays in the string. An
  // empty line therefore has size 1 and is left out by the test for 2.
  size_t lines = 0;
  while (std::getline(in, line)) lines += line.size() >= 2 ? 1 : 0;
  return lines;
}

// Every line end found, nothing done with the lines.
size_t SplitLines(const std::string& text) {
  size_t lines = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    lines += stop - p >= 2 ? 1 : 0;
    p = stop;
    // A CR LF pair counts as one line end, and either character alone also ends a line. For
    // "ab\r\n", stop is at 2, the line is counted, and p moves on to 4.
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
  }
  return lines;
}

// Results are added up here and returned through a test, so the compiler cannot drop the work that
// is being timed.
size_t gSink = 0;

// The splitter and the patch are template arguments, which makes each combination a plain function
// without parameters that RunPaired can take.
template <size_t (*Split)(const std::string&), int kWhich>
bool Reference() {
  const Texts& t = gTexts[kWhich];
  gSink += Split(t.commands) + Split(t.patchList) + Split(t.revertList) + Split(t.diskList) + Split(t.optionalList) +
           3 * Split(t.expansionList) + Split(t.deleteList);
  return gSink != 0;
}

bool ReferenceCommands() {
  gSink += GetLines(gTexts[0].commands);
  return gSink != 0;
}

bool ParseCommands() {
  // The settings are global and outlive a pass. Resetting them makes each pass start from the
  // defaults instead of from what the previous one left.
  GetPatchSettings() = PatchSettings();
  PatchCommandRecord record;
  const Texts& t = gTexts[0];
  return !ParsePatchCommandText(gInstall.c_str(), t.commands.data(), t.commands.size(), record).IsError();
}

template <int kWhich>
bool ParseFromMemory() {
  const Texts& t = gTexts[kWhich];
  GetPatchSettings() = PatchSettings();
  PatchCommandRecord record;
  if (ParsePatchCommandText(gInstall.c_str(), t.commands.data(), t.commands.size(), record).IsError()) return false;
  PatchFileList list;
  HardDiskFileList disk;
  UninstallFolderNames names;
  DeleteList deletes;
  // The patch list is parsed first because the expansion, revert, loose-file and optional parsers
  // all take the list it fills. Moving one of them ahead would hand it an empty list.
  bool ok = !ParsePatchListText(t.patchList.data(), t.patchList.size(), list, gArchive).IsError();
  for (int i = 0; i < 3; ++i) ParseExpansionListText(t.expansionList.data(), t.expansionList.size(), list);
  ParseRevertListText(t.revertList.data(), t.revertList.size(), list);
  ok = ok && !ParseHardDiskListText(t.diskList.data(), t.diskList.size(), list, disk, names).IsError();
  ParseOptionalListText(t.optionalList.data(), t.optionalList.size(), list);
  ok = ok && !ParseDeleteListText(t.deleteList.data(), t.deleteList.size(), deletes).IsError();
  gSink += list.size() + disk.size() + deletes.size();
  // The size test catches a pass that reports no error but took in too little, which would look
  // fast. The typical patch must leave more than 1,000 entries and the large one more than 10,000.
  return ok && list.size() > (kWhich == 0 ? kTypicalPatch : kLargePatch) / 2;
}

bool ReadFromArchive() {
  GetPatchSettings() = PatchSettings();
  PatchCommandRecord record;
  if (ParsePatchCommands(gInstall.c_str(), gArchive, record).IsError()) return false;
  PatchFileList list;
  HardDiskFileList disk;
  UninstallFolderNames names;
  DeleteList deletes;
  // One status goes through both readers and is checked once at the end, after the delete list has
  // been read too.
  InstallerStatus status;
  ReadPatchLists(status, 0, list, disk, names, gArchive);
  ReadDeleteList(status, deletes);
  gSink += list.size() + deletes.size();
  return !status.IsError();
}

// Benchmark functions return nothing, so they leave their figures here for main to print once the
// library's own output is finished.
QuorvaneBench::PairedResult gParsed[2];
QuorvaneBench::PairedResult gScan[2];
QuorvaneBench::PairedResult gCommands;
// The huge start value means that no pass was timed, as when a filter on the command line leaves
// the benchmark out. Main then prints no line for it.
double gArchiveSeconds = 1e30;

template <int kWhich>
void BM_ParseAgainstLineSplitting(benchmark::State& state) {
  gParsed[kWhich] = QuorvaneBench::RunPaired(state, static_cast<int64_t>(gTexts[kWhich].Bytes()), [] {},
                                             ParseFromMemory<kWhich>, Reference<GetLines, kWhich>);
}
BENCHMARK(BM_ParseAgainstLineSplitting<0>)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAgainstLineSplitting<1>)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

template <int kWhich>
void BM_ParseAgainstLineEndScan(benchmark::State& state) {
  gScan[kWhich] = QuorvaneBench::RunPaired(state, static_cast<int64_t>(gTexts[kWhich].Bytes()), [] {},
                                           ParseFromMemory<kWhich>, Reference<SplitLines, kWhich>);
}
BENCHMARK(BM_ParseAgainstLineEndScan<0>)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAgainstLineEndScan<1>)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CommandsAgainstLineSplitting(benchmark::State& state) {
  gCommands = QuorvaneBench::RunPaired(state, static_cast<int64_t>(gTexts[0].commands.size()), [] {}, ParseCommands,
                                       ReferenceCommands);
}
BENCHMARK(BM_CommandsAgainstLineSplitting)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ReadFromArchive(benchmark::State& state) {
  for (auto _ : state) {
    // The pass is timed by hand so that the same figure can go to the library through
    // SetIterationTime and into the best time kept for the report.
    const auto start = std::chrono::steady_clock::now();
    if (!ReadFromArchive()) state.SkipWithError("reading failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gArchiveSeconds = std::min(gArchiveSeconds, seconds);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ReadFromArchive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace B = QuorvaneBench;
  // Held by pointer so that main can destroy it before the report, after the archive inside it has
  // been closed.
  auto folder = std::make_unique<B::TempFolder>("qvbench-patch");
  gFolder = folder->Path();
  gInstall = gFolder + "/Game/";
  // The install path is given to the command parser with backslashes, while the bundle below is
  // written under the same folder with forward slashes.
  for (char& c : gInstall) c = c == '/' ? '\\' : c;
  gTexts[0] = MakeTexts(kTypicalPatch);
  gTexts[1] = MakeTexts(kLargePatch);
  const std::string archive = gFolder + "/kor-patch.VKR";
  // The version conditions read this property list, so it must exist before the first parse. The
  // chain stops at the first failure, and its order matters: the archive has to be finished and
  // closed before it is opened for reading.
  if (!WriteFile(gFolder + "/Game/Korrath Realms.app/Contents/Info.plist",
                 "<plist><dict><key>QuorvaneFileVersion</key><string>2.0.0.26</string></dict></plist>") ||
      !MakePatchArchive(archive, gTexts[1]) || !ZFileOpenArchive(archive.c_str(), 1000, 0, &gArchive)) {
    std::fprintf(stderr, "cannot make the patch archive\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ZFileCloseArchive(gArchive);
  folder.reset();

  std::printf("\n");
  // The goal is given as reference time over ours, so "within 3x" becomes at least 1/3. With ours
  // at 30 ms and the reference at 12 ms the ratio is 0.4 and passes; at 40 ms it is 0.3 and fails.
  const B::Goal withinGoal = B::RatioAtLeast(1 / kGoalRatio);
  for (int which = 0; which < 2; ++which) {
    const int files = which == 0 ? kTypicalPatch : kLargePatch;
    const std::string what = "patch.cmd of " + std::to_string(kCommands) + " commands and the lists of " +
                             std::to_string(files) + " files (" +
                             B::Number(static_cast<double>(gTexts[which].Bytes()) / 1e6) + " MB) parsed";
    B::ReportPaired(what, gParsed[which], "std::getline over the same bytes", "ms", 1, withinGoal);
    B::ReportPaired(what, gScan[which], "a bare scan for line ends", "ms", 1, B::ForScale());
  }
  B::ReportPaired("patch.cmd alone parsed", gCommands, "std::getline over the same bytes", "ms", 1, withinGoal);
  if (gArchiveSeconds < 1e30) {
    // The archive was made from the large texts, so the large patch's paired run supplies the
    // matching reference time. If that benchmark did not run, pairs is 0 and NAN takes the place
    // of a time.
    const B::PairedResult& parsed = gParsed[1];
    B::Report("patch.cmd and the lists of " + std::to_string(kLargePatch) + " files read whole from the patch archive",
              {gArchiveSeconds * 1e3, "ms", "ours"},
              {parsed.pairs > 0 ? parsed.referenceSeconds * 1e3 : NAN, "ms",
               "std::getline over the same bytes in memory"},
              B::Way::kReferenceOverOurs, B::OursAtMost(kGoalSeconds * 1e3), "best passes");
  }
  return 0;
}
