// Redrawing an 800x600 window, headless, that shows a table of 1,000 rows (the downloader's peer
// table: coloured rows, bordered header cells, five text columns) scrolled one row further for
// every frame, through the interface layer (views, cells, the scroll view, the canvas); against
// the same picture painted directly with cairo and pango in one call sequence: the same fills,
// lines and texts, cut at the same cells, with one text layout reused, as a hand-written painter
// would. Every frame redraws the whole window on both sides. Passes of ours and of the reference
// alternate, and the medians are compared, so that the machine's load hits both alike.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchReport.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/ColoredRowTableView.h"
#include "Shared/Controls/QVTextFieldCell.h"

using namespace Platform::UI;

namespace {

// Puts a time on each redraw by the interface layer and sets it against plain cairo and pango
// calls. Both painters take their texts from CellText and their row colours from RowColor, and
// both offer Frame(row), which draws the window with that row at the top. Redraw builds one of
// each, times them over the same rows and leaves the medians in a global, from which main prints
// two reports. The application has to be initialised before Redraw runs, because it builds a
// window.
constexpr int kWidth = 800, kHeight = 600, kRows = 1000;
constexpr int kFramesPerPass = 120;
constexpr int kPasses = 15;
// The widths add up to 750. With 3 pixels of spacing each, the columns take 765 of the 785 pixels
// left of the scroller.
constexpr double kColumnWidths[] = {170, 170, 80, 160, 170};
const char* const kColumnTitles[] = {"Connection", "Peer ID", "Done", "Up rate", "Down total"};

constexpr Color kHeaderText = Color::RGB(0.1451, 0.0667, 0.0588);
constexpr Color kHeaderFill = Color::RGB(0.8118, 0.7137, 0.4863);
constexpr Color kHeaderBorder = Color::RGB(0.6, 0.4941, 0.2784);
constexpr Color kRowText = Color::RGB(0.298, 0.1843, 0.0824);

std::string CellText(int column, int row) {
  char text[64];
  switch (column) {
    case 0:
      std::snprintf(text, sizeof text, "10.%d.%d.%d:6881", row / 250, (row / 10) % 25, row % 255);
      break;
    case 1:
      std::snprintf(text, sizeof text, "-QV0100-%08d", row * 7919);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%d%%", (row * 37) % 101);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%d.%d KB/s", (row * 13) % 900, row % 10);
      break;
    default:
      std::snprintf(text, sizeof text, "%d.%02d MB", (row * 31) % 2000, row % 100);
      break;
  }
  return text;
}

Color RowColor(int row) {
  return row % 3 == 0 ? Color::RGB(0.8118, 0.7137, 0.4863) : row % 3 == 1 ? Color::RGB(0.87, 0.8, 0.6) : Color::White();
}

// The peer table's data source: a text per cell, a colour per row.
class Peers : public TableDataSource, public ColoredRowCategory {
 public:
  int NumberOfRows(TableView&) override { return kRows; }
  CellValue ObjectValue(TableView&, TableColumn& column, int row) override {
    // The identifier is the column's index as a single digit, given in LayerWindow, so '3' - '0'
    // is column 3. This holds for up to ten columns.
    return CellText(column.Identifier()[0] - '0', row);
  }
  std::optional<Color> tableViewColorForRow(TableView&, int row) override { return RowColor(row); }
};

// The window as the layer builds it.
struct LayerWindow {
  std::unique_ptr<Window> window;
  // These two are plain pointers to views whose ownership went with the unique_ptrs passed to Add
  // and SetDocument; nothing here deletes them.
  ScrollView* scroll = nullptr;
  ColoredRowTableView* table = nullptr;
  // The table gets the address of this member, so a LayerWindow has to stay where it was built
  // while its table is in use.
  Peers peers;
  double pitch = 0;

  LayerWindow() {
    window = std::make_unique<Window>(Rect(0, 0, kWidth, kHeight));
    scroll = window->ContentView()->Add(std::make_unique<ScrollView>(Rect(0, 0, kWidth, kHeight)));
    table = scroll->SetDocument(std::make_unique<ColoredRowTableView>());
    for (int c = 0; c < 5; ++c) {
      auto column = std::make_unique<TableColumn>(std::to_string(c), kColumnWidths[c]);
      auto header = std::make_unique<QVTextFieldCell>(kColumnTitles[c]);
      header->setBorderColor(kHeaderBorder);
      header->SetDrawsBackground(true);
      header->SetBackgroundColor(kHeaderFill);
      header->SetTextColor(kHeaderText);
      column->SetHeaderCell(std::move(header));
      column->DataCell()->SetTextColor(kRowText);
      table->AddTableColumn(std::move(column));
    }
    table->SetDataSource(&peers);
    // The distance from one row's top to the next; Frame multiplies by it to turn a row number
    // into a scroll offset.
    pitch = table->RowHeight() + table->IntercellSpacing().height;
  }
  void Frame(int row) {
    scroll->ScrollToPoint(Point{0, row * pitch});
    window->Display();
  }
};

// The same picture, painted directly.
struct DirectPainter {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  PangoLayout* layout = nullptr;
  // Written out by hand, these have to equal the layer's own sizes. If the layer's row height,
  // spacing, header or scroller changes, the two sides no longer paint the same picture and the
  // ratio loses its meaning.
  double rowHeight = 16, spacingW = 3, spacingH = 2, header = 17, scroller = 15;
  double lineHeight = 0;
  bool updated = false;

  DirectPainter() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // With metric hinting off, ascent and descent are not rounded to whole pixels, so lineHeight
    // can be a fraction.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    layout = pango_layout_new(context);
    // The layout holds its own reference to the context, so this one can go. The default font map
    // belongs to pango and is not released.
    g_object_unref(context);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    PangoFontMetrics* metrics = pango_context_get_metrics(pango_layout_get_context(layout), font, nullptr);
    lineHeight = static_cast<double>(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
                 PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(font);
  }
  ~DirectPainter() {
    g_object_unref(layout);
    cairo_surface_destroy(surface);
  }
  static void Fill(cairo_t* cr, double x, double y, double w, double h, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  }
  // Draws one line, centred vertically and cut 2 pixels in from either side, so a 170-pixel column
  // shows at most 166 pixels of text. The shared layout gets new text on each call; save and
  // restore keep this cell's clip from limiting the next one.
  void Text(cairo_t* cr, const std::string& text, double x, double y, double w, double h, const Color& c) {
    const double line = std::min(h, lineHeight);
    // Rounding down keeps the offset whole: a 15.2-pixel line in a 17-pixel header leaves 1.8,
    // half of which is 0.9 and becomes 0.
    const double top = y + std::floor((h - line) / 2);
    cairo_save(cr);
    cairo_rectangle(cr, x + 2, top, w - 4, line);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    cairo_move_to(cr, x + 2, top);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
  }
  void Frame(int firstRow) {
    cairo_t* cr = cairo_create(surface);
    // Told of the surface once, as a painter that draws on one kind of surface would be.
    if (!updated) {
      pango_cairo_update_context(cr, pango_layout_get_context(layout));
      updated = true;
    }
    const double pitch = rowHeight + spacingH;
    const double width = kWidth - scroller, clipHeight = kHeight - header;
    const double scroll = firstRow * pitch;
    // Window background, then the rows' strips and their texts under the header.
    Fill(cr, 0, 0, kWidth, kHeight, Color::Gray(0.93));
    cairo_save(cr);
    cairo_rectangle(cr, 0, header, width, clipHeight);
    cairo_clip(cr);
    Fill(cr, 0, header, width, clipHeight, Color::White());
    // The last row that is at least partly visible. From row 0, 583 / 18 is 32.4, rounded up to
    // 33, less 1 is 32, so 33 rows are drawn.
    const int last = std::min(kRows - 1, static_cast<int>(std::ceil((scroll + clipHeight) / pitch)) - 1);
    for (int row = firstRow; row <= last; ++row) {
      Fill(cr, 0, header + row * pitch - scroll, width, pitch, RowColor(row));
    }
    for (int row = firstRow; row <= last; ++row) {
      double x = 0;
      for (int c = 0; c < 5; ++c) {
        const double y = header + row * pitch - scroll + spacingH / 2;
        Text(cr, CellText(c, row), x + spacingW / 2, y, kColumnWidths[c], rowHeight, kRowText);
        x += kColumnWidths[c] + spacingW;
      }
    }
    cairo_restore(cr);
    // The header cells with their lines.
    double x = 0;
    // Painted after the rows, because the header's bottom line lies on y = 17, just where the
    // rows' fill begins.
    for (int c = 0; c < 5; ++c) {
      const double w = kColumnWidths[c] + spacingW;
      Fill(cr, x, 0, w, header, kHeaderFill);
      Text(cr, kColumnTitles[c], x, 0, w, header, kHeaderText);
      cairo_save(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      cairo_set_source_rgb(cr, kHeaderBorder.red, kHeaderBorder.green, kHeaderBorder.blue);
      cairo_set_line_width(cr, 1);
      cairo_move_to(cr, x + w - 1, 0);
      cairo_line_to(cr, x + w - 1, header);
      cairo_move_to(cr, x, header);
      cairo_line_to(cr, x + w, header);
      cairo_stroke(cr);
      cairo_restore(cr);
      x += w;
    }
    // After the loop x is 765, so this fills the last 20 pixels before the scroller.
    Fill(cr, x, 0, width - x, header, Color::Gray(0.92));
    // The scroller's track and knob.
    const double range = kRows * pitch - clipHeight;
    // The knob takes the visible share of the track: 596 * 583 / 18000 is 19.3, so the minimum of
    // 20 applies here.
    const double track = kHeight - 4, knob = std::max(20.0, track * clipHeight / (kRows * pitch));
    Fill(cr, width, 0, scroller, kHeight, Color::Gray(0.93));
    // The offset's share of the scroll range moves the knob along the free part of the track. At
    // row 959 that is 17262 / 17417 of 576, so the knob's top is at about 572.9.
    Fill(cr, width + 3, 2 + (scroll / range) * (track - knob), scroller - 6, knob, Color::Gray(0.62));
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
};

struct Figures {
  double oursFrame = 0;       // median seconds per frame
  double referenceFrame = 0;
  double medianRatio = 0;     // reference / ours, median over paired passes
};
// Stays zero until Redraw has finished. main prints no report in that case, which also keeps its
// divisions away from zero.
Figures figures;

void Redraw(benchmark::State& state) {
  LayerWindow ours;
  DirectPainter reference;
  std::vector<double> oursTimes, referenceTimes, ratios;
  int row = 0;
  bool oursFirst = false;
  for (auto _ : state) {
    oursFirst = !oursFirst;
    double seconds[2] = {0, 0};
    const int start = row;
    for (int turn = 0; turn < 2; ++turn) {
      // True in the first turn if ours leads this pair, otherwise in the second, so each side runs
      // exactly once per pair.
      const bool runOurs = (turn == 0) == oursFirst;
      const auto begin = std::chrono::steady_clock::now();
      for (int f = 0; f < kFramesPerPass; ++f) {
        // Stopping 40 rows short keeps the window full: with row 959 at the top, the last visible
        // row is 991 of 999.
        const int at = (start + f) % (kRows - 40);
        runOurs ? ours.Frame(at) : reference.Frame(at);
      }
      seconds[runOurs ? 0 : 1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    // Eight passes of 120 frames cover the 960 positions, then the ninth starts at row 0 again.
    row = (row + kFramesPerPass) % (kRows - 40);
    oursTimes.push_back(seconds[0] / kFramesPerPass);
    referenceTimes.push_back(seconds[1] / kFramesPerPass);
    ratios.push_back(seconds[1] / seconds[0]);
    // The framework's own time column thus covers both sides together; the counters below tell
    // them apart.
    state.SetIterationTime(seconds[0] + seconds[1]);
  }
  // Works on a copy, since nth_element reorders its input. With 15 values index 7 is the middle
  // one. The vector must not be empty.
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  figures.oursFrame = median(oursTimes);
  figures.referenceFrame = median(referenceTimes);
  figures.medianRatio = median(ratios);
  state.counters["ours_ms_per_frame"] = figures.oursFrame * 1e3;
  state.counters["reference_ms_per_frame"] = figures.referenceFrame * 1e3;
  state.counters["median_ratio"] = figures.medianRatio;
}

BENCHMARK(Redraw)->Name("RedrawTableWindow")->Iterations(kPasses)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!Application::Initialize(BackendKind::Headless, &error)) {
    std::fprintf(stderr, "no application: %s\n", error.c_str());
    return 1;
  }
  namespace B = QuorvaneBench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(B::ConsoleOptions());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (figures.oursFrame <= 0) return 0;
  std::printf("\n");
  const std::string what = "Redrawing an 800x600 window headless, a 1,000-row table scrolled one row a frame";
  const std::string reference = "cairo and pango painting the same picture in one call sequence";
  const std::string note = "median passes of " + std::to_string(kFramesPerPass) + " frames; ratio the median of " +
                           std::to_string(kPasses) + " pairs";
  B::Report(what + ", frames per second", {1 / figures.oursFrame, "frames/s", "ours"},
            {1 / figures.referenceFrame, "frames/s", reference}, B::Way::kOursOverReference, B::OursAtLeast(60), note,
            figures.medianRatio);
  // Less time is better, so the ratio is turned round here. Both reports can share medianRatio, as
  // reference time over our time equals our frame rate over the reference's.
  B::Report(what + ", time per frame", {figures.oursFrame * 1e3, "ms", "ours"},
            {figures.referenceFrame * 1e3, "ms", reference}, B::Way::kReferenceOverOurs, B::RatioAtLeast(0.8), note,
            figures.medianRatio);
  return 0;
}
