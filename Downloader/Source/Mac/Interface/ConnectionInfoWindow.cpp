/*
 * Lays out the connection-information window and the log window and fills them from display
 * records. The connection window creates its text fields, piece strip and peer table once, in its
 * constructor; DrawFields then compares the record to show with the one drawn last, rewrites the
 * texts that differ and hands the record on to ReloadTable. The table pulls its cells from
 * ConnectionInfoDataSource, which keeps a bare pointer to that record, so the record must stay
 * alive and in place for as long as the table may ask for rows. The view tree owns the widgets;
 * the pointers kept to them are for access.
 */
#include "DownloaderInterface/ConnectionInfoWindow.h"

#include <cmath>
#include <cstdio>

#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"
#include "Downloader/TextUtil.h"
#include "Quorvane/Sys/File.h"
#include "Shared/Controls/QVTextFieldCell.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;
namespace STL = Quorvane::STL;
using UI::Color;
using UI::Rect;

namespace {

constexpr double kWidth = 640, kHeight = 480;
constexpr double kCaptionBand = 30;  // the skin's band along the top edge
const Color kClosedRow = Color::RGB(0.3765, 0.3765, 0.3765);
const Color kLocalRow = Color::RGB(1.0, 0.8941, 0.0);
const Color kOtherRow = Color::RGB(0.298, 0.1843, 0.0824);

// Copies by size rather than up to the first zero byte, so the text keeps its full length.
std::string Std(const STL::String& text) { return std::string(text.data(), text.size()); }

// The parent takes ownership of the field; the returned pointer is valid as long as the parent
// keeps it.
UI::TextField* Figure(UI::View* parent, const Rect& frame) {
  auto* field = parent->Add(std::make_unique<UI::TextField>(frame));
  field->SetEditable(false);
  field->SetBezeled(false);
  field->SetBordered(false);
  field->SetDrawsBackground(false);
  field->SetTextColor(Color::Gray(0.9));
  field->SetFont(UI::Font::System(10));
  // One line each: a long figure is cut at its box, never folded over the line below.
  field->SetWraps(false);
  return field;
}

}  // namespace

std::string FormatBytesCell(uint32_t count, bool dashesForZero) { return Std(Downloader::FormatByteCount(count, dashesForZero)); }

std::string FormatRateCell(uint32_t bytesPerSecond, bool dashesForZero) {
  if (dashesForZero && bytesPerSecond == 0) return "--";
  const STL::String bytes = Downloader::FormatByteCount(bytesPerSecond, false);
  return Std(Downloader::FormatLocalizedInto(32, "UnitsPerSecond", bytes.c_str()));
}

// The test is written as a negation so that NaN, which fails every comparison, also ends as 0. The
// upper limit is tested before the cast because converting a double outside the range of uint32_t
// is undefined. 1536.9 becomes 1536.
uint32_t ClampRate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(rate);
}

// Both buffers hold 1024 bytes, so a longer folder is cut to 1023 before it is resolved. An empty
// folder, or one that GetAbsolutePath can't resolve, comes back as it was given.
std::string AbsoluteFolderText(const STL::String& folder) {
  char path[1024] = {};
  std::snprintf(path, sizeof path, "%s", folder.c_str());
  char absolute[1024] = {};
  if (path[0] == '\0' || !Quorvane::File::GetAbsolutePath(path, absolute, sizeof absolute)) return path;
  return absolute;
}

int ConnectionInfoDataSource::NumberOfRows(UI::TableView&) {
  return record_ == nullptr ? 0 : static_cast<int>(record_->connections.size());
}

// The row is checked against the record again, so a row number from before the list shrank gives
// an empty cell instead of a read past the end. Cell picks the value; only texts are then given a
// colour, while images and empty values pass through as they are.
UI::CellValue ConnectionInfoDataSource::ObjectValue(UI::TableView&, UI::TableColumn& column, int row) {
  if (record_ == nullptr || row < 0 || static_cast<size_t>(row) >= record_->connections.size()) return {};
  const Downloader::ConnectionInfo& info = record_->connections[static_cast<size_t>(row)];
  UI::CellValue value = Cell(info, column.Identifier());
  const std::string* text = std::get_if<std::string>(&value);
  if (text == nullptr) return value;
  UI::TextAttributes attributes;
  // A closed connection is grey even when the peer is local: the closed test comes first.
  attributes.color = info.closed ? kClosedRow : info.localPeer ? kLocalRow : kOtherRow;
  UI::AttributedString styled(*text, attributes);
  if (column.Identifier() == "done") styled.SetAlignment(UI::TextAlignment::Right);
  return styled;
}

// Picks the value by comparing identifiers as text, so the names here must match those in kColumns
// letter for letter. An identifier that matches none gives an empty cell, not an error.
UI::CellValue ConnectionInfoDataSource::Cell(const Downloader::ConnectionInfo& info, const std::string& id) const {
  // A set flag shows the checked image, and stays blank as long as SetCheckedImage has not
  // supplied one.
  const auto flag = [this](uint8_t on) -> UI::CellValue {
    if (on && checked_) return checked_;
    return {};
  };
  const auto number = [](int64_t n) -> UI::CellValue {
    if (n == 0) return {};
    return std::to_string(n);
  };
  if (id == "connection") return Std(info.address);
  // The id goes in with its length, so a zero byte inside it does not end it early.
  if (id == "peerid") return Std(Downloader::MakePrintable(std::string_view(info.peerId.data(), info.peerId.size()), false));
  if (id == "local") return flag(info.outgoing);
  if (id == "downchoke") return flag(info.downloadChoked);
  if (id == "upchoke") return flag(info.uploadChoked);
  if (id == "downint") return flag(info.downloadInterested);
  if (id == "upint") return flag(info.uploadInterested);
  if (id == "uptotal") return FormatBytesCell(static_cast<uint32_t>(info.uploaded), true);
  if (id == "uprate") return FormatRateCell(ClampRate(info.uploadRate), true);
  if (id == "downtotal") return FormatBytesCell(static_cast<uint32_t>(info.downloaded), true);
  if (id == "downrate") return FormatRateCell(ClampRate(info.downloadRate), true);
  // Truncated, not rounded: a completion of 0.999 reads 99%, so a nearly complete peer is not
  // shown as 100%.
  if (id == "done") return std::to_string(static_cast<int>(info.peerCompletion * 100.0)) + "%";
  // A negative time is raised to 0 first, since -1 cast to unsigned would read as 4,294,967,295
  // seconds.
  if (id == "time") return Std(Downloader::FormatDuration(static_cast<uint32_t>(info.connectedSeconds < 0 ? 0 : info.connectedSeconds)));
  if (id == "queueddata") return info.sendQueue == 0 ? UI::CellValue{} : UI::CellValue{std::to_string(static_cast<int32_t>(static_cast<uint32_t>(info.sendQueue)))};
  if (id == "activeuploadrequests") return number(info.uploadRequests);
  if (id == "activedownloadrequests") return number(info.downloadRequests);
  if (id == "badpieces") return number(info.badPieces);
  return {};
}

// Positions count upwards from the bottom edge. The first line sits at 480 - 30 - 20 = 430 and
// each following one 16 lower, so the sixth is at 350. The piece strip is at 430 - 96 - 6 = 328,
// and the table runs from 20 up to 318, which leaves a gap of 10 below the strip.
ConnectionInfoWindow::ConnectionInfoWindow()
    : window_(std::make_unique<UI::Window>(Rect(0, 0, kWidth, kHeight), UI::kWindowStandardStyle)) {
  UI::View* content = window_->ContentView();
  background_ = content->Add(std::make_unique<UI::ImageView>(Rect(0, 0, kWidth, kHeight)));
  background_->SetScaling(UI::ImageScaling::None);
  // Two columns of figures below the skin's caption band, the piece map under them, the peers
  // below; the right column is wide enough for the info hash.
  const double top = kHeight - kCaptionBand - 20;
  // These arrays hold the addresses of the member pointers, and the loops store each new field
  // through them. The order in an array is the order of the lines from the top, so moving an entry
  // moves its line.
  UI::TextField** left[] = {&downloaded, &received, &uploaded, &downloadRate, &uploadRate, &downSpeed};
  UI::TextField** right[] = {&peerId, &localAddress, &publicAddress, &downloadHash, &absolutePath};
  for (size_t i = 0; i < std::size(left); ++i) *left[i] = Figure(content, Rect(20, top - 16.0 * i, 250, 14));
  // The completed line already carries the percentage.
  downloadPercent = Figure(content, Rect(250, top, 40, 14));
  downloadPercent->SetHidden(true);
  for (size_t i = 0; i < std::size(right); ++i) *right[i] = Figure(content, Rect(280, top - 16.0 * i, 345, 14));
  pieceView = content->Add(std::make_unique<UI::ImageView>(Rect(20, top - 16 * 6 - 6, 600, 12)));
  // The map's picture is stretched to fill the strip in both directions, whatever its own height
  // is.
  pieceView->SetScaling(UI::ImageScaling::AxesIndependently);
  auto* scroll = content->Add(std::make_unique<UI::ScrollView>(Rect(20, 20, 600, top - 16 * 6 - 36)));
  scroll->SetHasVerticalScroller(true);
  // The columns are wider than the pane once their headers are localized.
  scroll->SetHasHorizontalScroller(true);
  table = scroll->SetDocument(std::make_unique<ColoredRowTableView>(Rect(0, 0, 600, 100)));
  // Matched by index with kColumns: 45 is for "done", 60 for "time", 40 for "local". A column
  // added to one list must be added to the other, and to the keys in Localize.
  const double widths[9] = {110, 110, 45, 60, 40, 60, 60, 60, 55};
  for (int i = 0; i < 9; ++i) table->AddTableColumn(std::make_unique<UI::TableColumn>(ConnectionInfoDataSource::kColumns[i], widths[i]));
  table->SetDataSource(&source);
}

// Detaches the table while both it and the source still exist: the body of a destructor runs
// before the members are destroyed, so the table is not left with a pointer to a source that has
// gone.
ConnectionInfoWindow::~ConnectionInfoWindow() { table->SetDataSource(nullptr); }

// Without the picture the window keeps the size from its constructor, and it is still moved to its
// place. The background's frame follows the picture because its scaling is off.
void ConnectionInfoWindow::LoadSkin() {
  if (UI::ImageRef picture = VKRAdditions::imageNamed("conninfo_backgnd.png")) {
    background_->SetImage(picture);
    window_->SetContentSize(picture->GetSize());
    background_->SetFrame(Rect(0, 0, picture->GetSize().width, picture->GetSize().height));
  }
  window_->SetFrameTopLeftPoint(UI::Point{10, 10});
}

void ConnectionInfoWindow::Localize() {
  window_->SetTitle(Std(Downloader::GetMenuText("ConnectionInfoTitle")));
  // In the order of kColumns, since the loop pairs titles and columns by index.
  const char* keys[9] = {"ColumnConnection", "ColumnPeerID", "ColumnDone", "ColumnTime", "ColumnLocal",
                         "ColumnUpRate", "ColumnUpTotal", "ColumnDownRate", "ColumnDownTotal"};
  const auto& columns = table->TableColumns();
  for (size_t i = 0; i < columns.size() && i < 9; ++i) {
    UI::TableColumn& column = *columns[i];
    // The width so far is a lower limit: a short title does not narrow the column below the room
    // its cells were given, and a long one widens it. Repeated calls can therefore widen a column
    // but not narrow it.
    const double before = column.Width();
    auto header = std::make_unique<QVTextFieldCell>(Std(Downloader::GetLocalizedString(keys[i])));
    header->setBorderColor(Color::RGB(0.6, 0.4941, 0.2784));
    header->SetBordered(false);
    header->SetBackgroundColor(Color::RGB(0.8118, 0.7137, 0.4863));
    header->SetDrawsBackground(true);
    header->SetTextColor(Color::RGB(0.1451, 0.0667, 0.0588));
    column.SetHeaderCell(std::move(header));
    // Comes after SetHeaderCell, so that the new title is in place when the column is fitted.
    column.SizeToFit();
    if (column.Width() < before) column.SetWidth(before);
  }
}

// Each text is tested against the record fields it is built from. A field that gains another input
// needs that input in its condition too, or it will keep showing an old value.
void ConnectionInfoWindow::DrawFields(const DisplayRecord& shown, const DisplayRecord& last, bool all) {
  // Capping the bytes left at the total keeps the unsigned subtraction from wrapping: with a total
  // of 1000 and 1200 left, done is 0.
  const uint64_t done = shown.totalSize - std::min(shown.bytesLeft, shown.totalSize);
  if (all || shown.totalSize != last.totalSize || shown.bytesLeft != last.bytesLeft || shown.percentDone != last.percentDone) {
    downloaded->SetStringValue(Std(Downloader::FormatCompletedInfo(done, shown.totalSize, static_cast<int32_t>(shown.percentDone))));
    // Worked out from the bytes, not from percentDone: 750 of 1000 bytes give 75. A total of 0
    // gives 0 and avoids the division.
    const int percent = shown.totalSize == 0 ? 0 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(shown.totalSize));
    downloadPercent->SetStringValue(std::to_string(percent) + "%");
  }
  if (all || shown.speedMode != last.speedMode) downSpeed->SetStringValue(Std(Downloader::FormatDownloadSpeedInfo(shown.speedMode)));
  if (all || shown.downloaded != last.downloaded) received->SetStringValue(Std(Downloader::FormatDownloadedInfo(shown.downloaded)));
  if (all || shown.uploaded != last.uploaded) uploaded->SetStringValue(Std(Downloader::FormatUploadedInfo(shown.uploaded)));
  if (all || shown.downloadRate != last.downloadRate) downloadRate->SetStringValue(Std(Downloader::FormatDownloadRateInfo(shown.downloadRate)));
  if (all || shown.uploadRate != last.uploadRate) uploadRate->SetStringValue(Std(Downloader::FormatUploadRateInfo(shown.uploadRate)));
  if (all || shown.peerIdText != last.peerIdText) peerId->SetStringValue(Std(Downloader::FormatPeerIdInfo(shown.peerIdText)));
  // Address and port share one line, so a change of either rewrites it.
  if (all || shown.localAddress != last.localAddress || shown.listenPort != last.listenPort) {
    localAddress->SetStringValue(Std(Downloader::FormatLocalAddressInfo(shown.localAddress.c_str(), static_cast<int32_t>(shown.listenPort), false)));
  }
  if (all || shown.publicAddress != last.publicAddress || shown.portMapped != last.portMapped ||
      shown.mappingFriendlyName != last.mappingFriendlyName || shown.mappingModelName != last.mappingModelName) {
    publicAddress->SetStringValue(Std(Downloader::FormatPublicAddressInfo(shown.publicAddress.c_str(), shown.portMapped != 0,
                                                                          shown.mappingFriendlyName.c_str(),
                                                                          shown.mappingModelName.c_str(), false)));
  }
  if (all || shown.infoHashText != last.infoHashText) downloadHash->SetStringValue(Std(Downloader::FormatDownloadHashInfo(shown.infoHashText.c_str())));
  if (all || shown.folderText != last.folderText) absolutePath->SetStringValue(AbsoluteFolderText(shown.folderText));
  // The peer rows are not compared, so they are handed on at every call, even when no figure has
  // changed.
  ReloadTable(shown);
}

// The source gets the new record even while the window is hidden, so it does not hold on to one
// from an earlier call. Only the reload is left out then.
void ConnectionInfoWindow::ReloadTable(const DisplayRecord& shown) {
  source.SetRecord(&shown);
  if (IsVisible()) table->ReloadData();
}

// The map gathers pieces over many calls, because a record lists just those new since the last
// hand-over. Its width and piece count are fixed when it is created, and until that succeeds the
// view keeps its present picture.
void ConnectionInfoWindow::DrawPieces(PieceMap& map, const DisplayRecord& shown) {
  if (!map.IsCreated()) {
    if (shown.pieceCount <= 0) return;
    if (!map.Create(static_cast<int>(pieceView->Bounds().Width()), shown.pieceCount)) return;
  }
  map.Apply(shown.newPieces);
  pieceView->SetImage(map.Picture());
}

// Scroll view and text view both draw no background, so the skin's picture shows through behind
// the log.
LogWindow::LogWindow() : window_(std::make_unique<UI::Window>(Rect(0, 0, 560, 400), UI::kWindowStandardStyle)) {
  UI::View* content = window_->ContentView();
  background_ = content->Add(std::make_unique<UI::ImageView>(Rect(0, 0, 560, 400)));
  background_->SetScaling(UI::ImageScaling::None);
  scroll_ = content->Add(std::make_unique<UI::ScrollView>(Rect(20, 20, 520, 350)));
  scroll_->SetHasVerticalScroller(true);
  scroll_->SetDrawsBackground(false);
  view = scroll_->SetDocument(std::make_unique<UI::TextView>(Rect(0, 0, 520, 350)));
  view->SetEditable(false);
  view->SetDrawsBackground(false);
  view->SetTextColor(Color::Gray(0.8));
  view->SetFont(UI::Font::UserFixedPitch(0));
}

LogWindow::~LogWindow() = default;

void LogWindow::LoadSkin() {
  if (UI::ImageRef picture = VKRAdditions::imageNamed("log_backgnd.png")) {
    background_->SetImage(picture);
    window_->SetContentSize(picture->GetSize());
    background_->SetFrame(Rect(0, 0, picture->GetSize().width, picture->GetSize().height));
  }
}

// The title is looked up at each call instead of in the constructor, so it follows the string
// table as it is at that moment. Without a skin picture the window keeps its current size.
void LogWindow::Show() {
  window_->SetTitle(Std(Downloader::GetMenuText("Log")));
  if (UI::ImageRef picture = background_->GetImage()) {
    window_->SetContentSize(picture->GetSize());
    background_->SetFrame(Rect(0, 0, picture->GetSize().width, picture->GetSize().height));
  }
  window_->MakeKeyAndOrderFront();
}

// Empty input returns before the scroll, so a call with nothing new does not pull the reader away
// from older lines.
void LogWindow::Append(const std::string& lines) {
  if (lines.empty()) return;
  view->SetTextColor(Color::Gray(0.8));
  view->Append(lines);
  view->ScrollToEndOfDocument();
}

}  // namespace DownloaderInterface
