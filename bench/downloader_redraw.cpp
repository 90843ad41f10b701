// The downloader's once-a-second redraw at 32 sessions, headless: the real main window and state
// display with the sample skin "SkinDownloader.vkr", 32 sessions each handing over a new record
// every second (bytes left, rates, time left, two new pieces), shown as their aggregate as the
// program shows several sessions; each second is the hand-over of the 32 records, the refresh and
// the window's drawing of what changed. The figure is the time that takes per second of run time
// against its goal of 5 ms; the reference, timed in the same run tick by tick, is one cairo paint
// of a picture over a whole window of the same size (what a redraw of everything costs at the
// least).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "DownloaderInterface/StateDisplay.h"
#include "Platform/UI/Application.h"
#include "Shared/SkinHandling/SkinResMng.h"

namespace {

namespace UI = Platform::UI;
using DownloaderInterface::DisplayRecord;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 32;
constexpr int kSeconds = 600;  // simulated seconds of run time
constexpr uint64_t kSessionSize = 64ull << 20;
constexpr int64_t kPieces = 256;

struct Host : DownloaderInterface::DisplayHost {
  int SessionCount() override { return kSessions; }
};

DisplayRecord Record(int session, int second) {
  DisplayRecord r;
  r.activity = 3;  // downloading
  r.totalSize = kSessionSize;
  const uint64_t done = std::min<uint64_t>(kSessionSize, static_cast<uint64_t>(second + 1) * (kSessionSize / kSeconds));
  r.bytesLeft = kSessionSize - done;
  r.downloaded = done;
  r.uploaded = done / 4;
  r.percentDone = static_cast<float>(done * 100.0 / kSessionSize);
  r.downloadRate = 100000 + static_cast<uint32_t>((session * 7919 + second * 104729) % 50000);
  r.uploadRate = 20000 + static_cast<uint32_t>((session * 31 + second * 17) % 9000);
  r.timeLeft = static_cast<uint32_t>(r.bytesLeft / r.downloadRate);
  r.timeLeftShown = 1;
  r.activityLabel = "Next Patch";
  r.folderText = ("/home/player/Games/Patch " + std::to_string(session)).c_str();
  r.pieceCount = kPieces;
  for (int p = 0; p < 2; ++p) r.newPieces.push_back(static_cast<int32_t>((second * 2 + p + session) % kPieces));
  r.alertSeverity = 1;
  return r;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double oursMs = -1, referenceMs = -1, oursMeanMs = -1, oursMaxMs = -1;
  int drawn = 0;          // seconds in which the window had something to draw
  double progress = 0;    // the bar at the end
  std::string status;
};
Figures figures;

void Redraw(benchmark::State& state) {
  Host host;
  DownloaderInterface::StateDisplay display(host);
  display.LoadSkin();
  UI::Window& window = display.Main().GetWindow();
  window.MakeKeyAndOrderFront();
  window.Display();
  const UI::Size size = window.ContentView()->Frame().size;
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  // The reference's picture and window, of the main window's size.
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  {
    cairo_t* cr = cairo_create(picture);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.7, 0.55, 0.3);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.35, 0.22, 0.1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
  }
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  uint32_t handedOver[kSessions] = {};
  std::vector<double> ours, reference;
  double total = 0;
  int drawn = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      const auto begin = Clock::now();
      for (int s = 0; s < kSessions; ++s) display.PushRecord(Record(s, second), s, handedOver[s]);
      display.Refresh(false);
      drawn += window.NeedsDisplay();
      window.DisplayIfNeeded();
      const auto middle = Clock::now();
      cairo_t* cr = cairo_create(target);
      cairo_set_source_surface(cr, picture, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(target);
      const auto end = Clock::now();
      ours.push_back(std::chrono::duration<double, std::milli>(middle - begin).count());
      reference.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
      total += ours.back();
    }
    state.SetIterationTime(total / 1e3);
  }
  cairo_surface_destroy(target);
  cairo_surface_destroy(picture);
  figures.oursMs = Median(ours);
  figures.referenceMs = Median(reference);
  figures.oursMeanMs = total / static_cast<double>(ours.size());
  figures.oursMaxMs = *std::max_element(ours.begin(), ours.end());
  figures.drawn = drawn;
  figures.progress = display.Main().progress->doubleValue();
  figures.status = display.Main().detailedStatus->StringValue();
  state.counters["ours_ms_per_s"] = figures.oursMs;
  state.counters["reference_ms"] = figures.referenceMs;
}

BENCHMARK(Redraw)->Name("RedrawMainWindow32Sessions")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!UI::Application::Initialize(UI::BackendKind::Headless, &error)) {
    std::fprintf(stderr, "no application: %s\n", error.c_str());
    return 1;
  }
  SkinResMng::Instance()->SetArchiveName("SkinDownloader.vkr");
  if (!SkinResMng::Instance()->Open(QV_SKIN_DIR)) {
    std::fprintf(stderr, "the sample skin SkinDownloader.vkr cannot be opened in %s\n", QV_SKIN_DIR);
    return 1;
  }
  namespace B = QuorvaneBench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nthe window drew in %d of %d seconds; the bar ended at %.0f of 1000; the status: %s\n", figures.drawn,
              kSeconds, figures.progress, figures.status.c_str());
  B::Report("Main window redraw at 32 sessions, headless, per second of run time",
            {figures.oursMs, "ms", "ours"}, {figures.referenceMs, "ms", "cairo, one full-window picture paint of the same size"},
            B::Way::kOursOverReference, B::OursAtMost(5),
            "median of " + std::to_string(kSeconds) + " seconds; mean " + B::Number(figures.oursMeanMs) + " ms, slowest " +
                B::Number(figures.oursMaxMs) + " ms; " +
                B::MachineLoad());
  return 0;
}
