// Load time of a 20 MB install script through the script reader, against expat's own command-line
// checker (xmlwf) parsing the same file in the same run; the goal is ours within 3x of it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ScriptReader/FileListParser.h"
#include "BenchTemp.h"
#include "PairedPasses.h"

extern char** environ;

namespace {

constexpr double kGoalRatio = 3.0;  // ours / xmlwf, in load time
constexpr size_t kScriptSize = 20u << 20;

std::string gScript;
QuorvaneBench::PairedResult gResult;

// Nested conditional blocks and datasets with condition attributes, the shape of a large script.
void WriteScript(const std::string& path) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<then>\n";
  for (int n = 0; text.size() < kScriptSize; ++n) {
    text += "  <if true_condition=\"MacOS\" and_false_condition=\"Win32\" or_true_condition" +
            std::to_string(n % 9 + 1) + "=\"Component" + std::to_string(n) + "\">\n";
    text += "    <then>\n      <dataset name=\"Optional " + std::to_string(n) +
            "\"><if false_condition=\"EnoughRAM\"/></dataset>\n    </then>\n";
    text += "    <else><if or_true_condition1=\"A\" or_false_condition2=\"B\"><else/></if></else>\n  </if>\n";
  }
  text += "</then>\n";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

bool Xmlwf() {
  const char* argv[] = {"xmlwf", gScript.c_str(), nullptr};
  pid_t pid = 0;
  int status = 0;
  return posix_spawnp(&pid, "xmlwf", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && status == 0;
}

void BM_ScriptLoadVsXmlwf(benchmark::State& state) {
  gResult = QuorvaneBench::RunPaired(
      state, static_cast<int64_t>(kScriptSize), [] {},
      [] { return FileListParser::LoadFromFile(gScript.c_str(), nullptr).level == InstallerStatus::kOk; }, Xmlwf);
}
BENCHMARK(BM_ScriptLoadVsXmlwf)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const QuorvaneBench::TempFolder folder("qvbench-script");
  gScript = folder / "install.xml";
  WriteScript(gScript);
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(QuorvaneBench::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Within 3x of xmlwf's time: reference/ours at least 1/3.
  std::printf("\n");
  QuorvaneBench::ReportPaired("Load of a 20 MB install script", gResult, "xmlwf parsing the same file", "ms", 1,
                              QuorvaneBench::RatioAtLeast(1.0 / kGoalRatio));
  benchmark::Shutdown();
  return 0;
}
