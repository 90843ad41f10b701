// The connection-information window: the figures of the current download (bytes, rates, peer id,
// addresses, info hash, save folder), the piece map and the table of connected peers; and the
// log window, which takes the lines the sessions log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DownloaderInterface/DisplayRecord.h"
#include "DownloaderInterface/PieceMap.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Shared/Controls/ColoredRowTableView.h"

namespace DownloaderInterface {

// The byte-count text, "--" for 0 when dashesForZero.
std::string FormatBytesCell(uint32_t count, bool dashesForZero);
// "--" for a rate of 0 when dashesForZero, else "<bytes>/s" (localized), at most 31 characters.
std::string FormatRateCell(uint32_t bytesPerSecond, bool dashesForZero);
// A rate as a table shows it: limited to 0 ... 4,294,967,295 and truncated.
uint32_t ClampRate(double rate);

// The peer table's rows are the connection rows of the record it is given.
class ConnectionInfoDataSource : public Platform::UI::TableDataSource {
 public:
  static constexpr const char* kColumns[9] = {"connection", "peerid", "done", "time", "local",
                                              "uprate", "uptotal", "downrate", "downtotal"};
  void SetRecord(const DisplayRecord* record) { record_ = record; }
  void SetCheckedImage(Platform::UI::ImageRef image) { checked_ = std::move(image); }
  int NumberOfRows(Platform::UI::TableView& table) override;
  Platform::UI::CellValue ObjectValue(Platform::UI::TableView& table, Platform::UI::TableColumn& column, int row) override;
  // What a column shows of a row, by the column's identifier.
  Platform::UI::CellValue Cell(const Downloader::ConnectionInfo& info, const std::string& identifier) const;

 private:
  const DisplayRecord* record_ = nullptr;
  Platform::UI::ImageRef checked_;
};

class ConnectionInfoWindow {
 public:
  ConnectionInfoWindow();
  ~ConnectionInfoWindow();
  ConnectionInfoWindow(const ConnectionInfoWindow&) = delete;
  ConnectionInfoWindow& operator=(const ConnectionInfoWindow&) = delete;

  Platform::UI::Window& GetWindow() { return *window_; }
  bool IsVisible() const { return window_->IsVisible(); }
  // Background and size from the skin; cascaded from the top-left point (10, 10).
  void LoadSkin();
  // The localized column titles and header colours.
  void Localize();

  // The figures of shown, each only when it differs from lastDrawn unless all is set.
  void DrawFields(const DisplayRecord& shown, const DisplayRecord& lastDrawn, bool all);
  // The table's rows are shown's.
  void ReloadTable(const DisplayRecord& shown);
  // The slot's piece map gets the record's pieces (made at the first record that knows their count).
  void DrawPieces(PieceMap& map, const DisplayRecord& shown);

  Platform::UI::TextField* downloaded = nullptr;
  Platform::UI::TextField* downloadPercent = nullptr;
  Platform::UI::TextField* downSpeed = nullptr;
  Platform::UI::TextField* received = nullptr;
  Platform::UI::TextField* uploaded = nullptr;
  Platform::UI::TextField* downloadRate = nullptr;
  Platform::UI::TextField* uploadRate = nullptr;
  Platform::UI::TextField* peerId = nullptr;
  Platform::UI::TextField* localAddress = nullptr;
  Platform::UI::TextField* publicAddress = nullptr;
  Platform::UI::TextField* downloadHash = nullptr;
  Platform::UI::TextField* absolutePath = nullptr;
  Platform::UI::ImageView* pieceView = nullptr;
  ColoredRowTableView* table = nullptr;
  ConnectionInfoDataSource source;

 private:
  std::unique_ptr<Platform::UI::Window> window_;
  Platform::UI::ImageView* background_ = nullptr;
};

class LogWindow {
 public:
  LogWindow();
  ~LogWindow();
  Platform::UI::Window& GetWindow() { return *window_; }
  void LoadSkin();
  // Sized to the skin's background again and brought to the front.
  void Show();
  // Lines in the order given, at the end; the view scrolls to them.
  void Append(const std::string& lines);
  Platform::UI::TextView* view = nullptr;

 private:
  std::unique_ptr<Platform::UI::Window> window_;
  Platform::UI::ImageView* background_ = nullptr;
  Platform::UI::ScrollView* scroll_ = nullptr;
};

// The save folder made absolute and plain, as the connection information shows it.
std::string AbsoluteFolderText(const Quorvane::STL::String& folder);

}  // namespace DownloaderInterface
