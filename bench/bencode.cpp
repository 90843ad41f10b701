// Bencode decoding of a 50 MiB metainfo-like document (a list of 100,000 file entries with the
// maker's keys, and the digests of 2.3 million pieces): the engine's decoder against
// python3-libtorrent's bdecode on the same bytes, each the best of several runs. Prints our
// throughput (goal >= 100 MB/s) and the time ratio reference / ours (goal >= 1).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchReport.h"
#include "BenchTemp.h"
#include "Downloader/Bencode.h"
#include "Downloader/ResponseInfo.h"

namespace {

// Builds the document in memory, times our decoder on that buffer, then writes the same bytes to a
// file for a python child process to decode. Document() must run before the report text is put
// together, because it also sets gPieceCount. A reference that cannot run comes back as a negative
// time and is reported as NAN, while a wrong decode on our side ends the program with status 1.
constexpr int kFiles = 100000;
constexpr size_t kTargetSize = 50u << 20;
constexpr int kRuns = 5;
constexpr double kGoalThroughput = 100e6;
constexpr double kGoalRatio = 1.0;

size_t gPieceCount = 0;

// Keys are written in ascending order in each dictionary, as bencode requires: length, path,
// priorities, type for a file, and announce before info at the top.
std::string Document() {
  using Downloader::EncodeInteger;
  using Downloader::EncodeString;
  Quorvane::STL::String files = "l";
  for (int i = 0; i < kFiles; ++i) {
    // The product is reduced before 1000 is added, so lengths stay within 1000 to 400999: file 1
    // gets 8919, file 51 gets 403869 % 400000 + 1000 = 4869.
    const uint64_t length = 1000 + static_cast<uint64_t>(i) * 7919 % 400000;
    files += "d";
    EncodeString("length", &files);
    EncodeInteger(static_cast<int64_t>(length), &files);
    EncodeString("path", &files);
    files += "l";
    EncodeString("Data", &files);
    EncodeString("Folder" + std::to_string(i % 97), &files);
    EncodeString("file-" + std::to_string(i) + ".vkr", &files);
    files += "e";
    EncodeString("priorities", &files);
    // Written by hand as a list of two integers: file 7 gives li1ei2ee, where the first closing e
    // ends the integer and the second the list.
    files += "li1ei" + std::to_string(i % 5) + "ee";
    EncodeString("type", &files);
    EncodeString(i % 3 == 0 ? "streaming" : "loose", &files);
    files += "e";
  }
  files += "e";
  // Pieces fill the document up to its size.
  const uint64_t pieceLength = 16384;
  // Each digest takes 20 bytes. The 200 held back exceeds the roughly 110 bytes of the remaining
  // keys and values, so the document ends just under 50 MiB. The file list must stay below the
  // target, or this unsigned subtraction wraps.
  const size_t pieceCount = (kTargetSize - files.size() - 200) / 20;
  gPieceCount = pieceCount;
  std::string pieces(pieceCount * 20, '\0');
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& c : pieces) {
    // A linear congruential step modulo 2^64. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  Quorvane::STL::String doc = "d";
  EncodeString("announce", &doc);
  EncodeString("http://127.0.0.1:6969/announce", &doc);
  EncodeString("info", &doc);
  doc += "d";
  EncodeString("files", &doc);
  doc += files;
  EncodeString("name", &doc);
  EncodeString("Game", &doc);
  EncodeString("piece length", &doc);
  EncodeInteger(static_cast<int64_t>(pieceLength), &doc);
  EncodeString("pieces", &doc);
  EncodeString(pieces, &doc);
  doc += "ee";
  return std::string(doc.data(), doc.size());
}

double OursSeconds(const std::string& doc) {
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    size_t position = 0;
    Downloader::BencodeValue value =
        Downloader::DecodeDictionary(reinterpret_cast<const uint8_t*>(doc.data()), &position, doc.size());
    // The clock is read before the checks below, so the lookups are not timed, nor is the release
    // of the decoded value.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!value.IsDictionary() || value["info"]["files"].Count() != kFiles) {
      std::fprintf(stderr, "our decode failed\n");
      std::exit(1);
    }
    if (seconds < best) best = seconds;
  }
  return best;
}

// The best of the runs inside one python process, timed around bdecode alone; < 0 when
// python3-libtorrent is not there.
double ReferenceSeconds(const std::string& path) {
  const std::string script =
      "import sys, time\n"
      "import libtorrent as lt\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "best = 1e30\n"
      "for _ in range(" + std::to_string(kRuns) + "):\n"
      "    t = time.perf_counter()\n"
      "    value = lt.bdecode(data)\n"
      "    best = min(best, time.perf_counter() - t)\n"
      "    assert len(value[b'info'][b'files']) == " + std::to_string(kFiles) + "\n"
      "print(best)\n";
  const std::string scriptPath = path + ".py";
  FILE* file = std::fopen(scriptPath.c_str(), "w");
  std::fputs(script.c_str(), file);
  std::fclose(file);
  // The system interpreter is preferred, since a distribution's libtorrent package installs for
  // that one; another python3 found first on PATH may lack the module.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) + " '" + scriptPath + "' '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = -1;
  // A failed import or assertion prints nothing to standard output, so no number is read and the
  // result stays negative.
  if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  // pclose waits for the child, so the script is removed only after python is done with it.
  if (pipe != nullptr) pclose(pipe);
  std::remove(scriptPath.c_str());
  return seconds;
}

}  // namespace

int main() {
  const std::string doc = Document();
  const QuorvaneBench::TempFolder folder("qvbench-bencode");
  const std::string path = folder / "document.torrent";
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(doc.data(), 1, doc.size(), file);
  // Closing flushes the buffered bytes, which must reach the file before the child process reads
  // it.
  std::fclose(file);

  const double ours = OursSeconds(doc);
  const double reference = ReferenceSeconds(path);

  namespace B = QuorvaneBench;
  // Decimal megabytes: 50 MiB is about 52.4 MB, so a decode in 0.5 s counts as about 105 MB/s.
  const double mb = static_cast<double>(doc.size()) / 1e6;
  const std::string what = "Bencode decoding of a " + B::Number(mb) + " MB metainfo-like document (" +
                           std::to_string(kFiles) + " files, " + std::to_string(gPieceCount) + " pieces)";
  const std::string runs = "best of " + std::to_string(kRuns) + " runs each";
  const char* name = "python3-libtorrent bdecode";
  B::Report(what, {ours > 0 ? mb / ours : NAN, "MB/s", "ours"}, {reference > 0 ? mb / reference : NAN, "MB/s", name},
            B::Way::kOursOverReference, B::OursAtLeast(kGoalThroughput / 1e6), runs);
  // The same two times again, now judged by their ratio; the report above judges our throughput
  // alone.
  B::Report(what, {ours > 0 ? ours * 1e3 : NAN, "ms", "ours"}, {reference > 0 ? reference * 1e3 : NAN, "ms", name},
            B::Way::kReferenceOverOurs, B::RatioAtLeast(kGoalRatio), runs);
  return 0;
}
