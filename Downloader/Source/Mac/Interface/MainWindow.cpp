/*
 * Lays out the downloader's main window and gives the rest of the program simple calls to update
 * it. The constructor creates the controls at fixed positions, and LoadSkin then fits the
 * background and splash area to the skin's picture and sets a neutral starting state. After that,
 * separate calls change the progress, status texts, alerts, status light, notes and session
 * navigation. The views own the controls, and the members are plain pointers to them, valid as
 * long as the window's views exist.
 */
#include "DownloaderInterface/MainWindow.h"

#include "Downloader/StatusTexts.h"
#include "Downloader/StringTable.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;
using UI::Color;
using UI::Rect;

namespace {

// Size used until LoadSkin finds a background picture and takes that picture's size.
constexpr double kWidth = 600, kHeight = 420;
const Color kTextColor = Color::Gray(0.9);

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// The parent takes ownership of the field; the returned pointer is for later updates only.
UI::TextField* Label(UI::View* parent, const Rect& frame, double size) {
  auto* field = parent->Add(std::make_unique<UI::TextField>(frame));
  field->SetEditable(false);
  field->SetSelectable(false);
  field->SetBezeled(false);
  field->SetBordered(false);
  field->SetDrawsBackground(false);
  field->SetTextColor(kTextColor);
  field->SetFont(UI::Font::System(size));
  return field;
}

}  // namespace

MainWindow::MainWindow() : window_(std::make_unique<UI::Window>(Rect(0, 0, kWidth, kHeight), UI::kWindowStandardStyle)) {
  UI::View* content = window_->ContentView();
  background = content->Add(std::make_unique<UI::ImageView>(Rect(0, 0, kWidth, kHeight)));
  background->SetScaling(UI::ImageScaling::None);
  // With a height of 420 the splash area starts at y 96. LoadSkin repeats this sum with the
  // picture's height, so both must change together.
  const Rect splash(22, kHeight - 24 - 300, 550, 300);
  splashImage = content->Add(std::make_unique<UI::ImageView>(splash));
  splashImage->SetScaling(UI::ImageScaling::None);
  // The web view sits in a box with the same frame as the splash picture, so showing notes means
  // hiding one and showing the other.
  splashBox = content->Add(std::make_unique<UI::View>(splash));
  splashWeb = splashBox->Add(std::make_unique<UI::WebView>(Rect(0, 0, splash.Width(), splash.Height())));
  splashWeb->SetDelegate(&notesDelegate);
  splashBox->SetHidden(true);
  activity = Label(content, Rect(22, 80, 420, 16), 12);
  progress = content->Add(std::make_unique<QVProgress>(Rect(22, 54, 300, 24)));
  statusLight = content->Add(std::make_unique<UI::ImageView>(Rect(330, 58, 16, 16)));
  detailedStatus = Label(content, Rect(22, 38, 420, 14), 10);
  // The three lines lie 12 apart, at y 25, 13 and 1, each with its link beside it. All stay hidden
  // until ShowAlerts fills them.
  for (int line = 0; line < 3; ++line) {
    alerts[line] = Label(content, Rect(22, 25 - 12.0 * line, 300, 12), 9);
    alerts[line]->SetHidden(true);
    moreInfo[line] = content->Add(std::make_unique<URLButton>(Rect(322, 25 - 12.0 * line, 60, 12)));
    moreInfo[line]->SetHidden(true);
  }
  exitButton = content->Add(std::make_unique<RolloverImageButton>(Rect(kWidth - 130, 40, 110, 26)));
  exitButton->awakeFromNib();
  exitButton->SetBordered(false);
  exitButton->SetIdentifier("exit");
  previousButton = content->Add(std::make_unique<UI::Button>(Rect(22, kHeight - 22, 22, 18)));
  previousButton->SetTitle("<");
  previousButton->SetIdentifier("previous");
  sessionText = Label(content, Rect(48, kHeight - 21, 60, 16), 11);
  nextButton = content->Add(std::make_unique<UI::Button>(Rect(110, kHeight - 22, 22, 18)));
  nextButton->SetTitle(">");
  nextButton->SetIdentifier("next");
  ShowSessionNavigation(false);
}

MainWindow::~MainWindow() = default;

void MainWindow::LoadSkin() {
  UI::ImageRef picture = VKRAdditions::imageNamed("main_backgnd.png");
  // Without a background picture the window keeps the size and layout from the constructor.
  if (picture) {
    const UI::Size size = picture->GetSize();
    background->SetImage(picture);
    window_->SetContentSize(size);
    background->SetFrame(Rect(0, 0, size.width, size.height));
    const Rect splash(22, size.height - 24 - 300, 550, 300);
    splashImage->SetFrame(splash);
    splashBox->SetFrame(splash);
  }
  if (UI::ImageRef pane = VKRAdditions::imageNamed("webpane_quor.png")) splashImage->SetImage(pane);
  progress->SetProgressImage(VKRAdditions::imageNamed("progressbar.png"), VKRAdditions::imageNamed("progressbar_empty.png"));
  progress->SetRange(0, kProgressRange);
  progress->SetSpace(13, 13);
  progress->SetSpacetop(3, 3);
  exitButton->setImageswithFilename("btn_cancel");
  window_->Center();
  SetProgress(0, 1000);
  ShowStatusLight(0);
}

// Scales to the bar's range: 250 of 1000 gives a quarter of kProgressRange. A total of zero gives
// an empty bar instead of a division by zero, and done is capped at total so the bar can't
// overrun.
void MainWindow::SetProgress(uint64_t done, uint64_t total) {
  const double value = total == 0 ? 0.0 : static_cast<double>(done > total ? total : done) * kProgressRange / static_cast<double>(total);
  progress->SetProgress(value);
}

void MainWindow::SetActivityText(const std::string& text) { activity->SetStringValue(text); }

void MainWindow::SetDetailedStatus(const std::string& text) { detailedStatus->SetStringValue(text); }

// An alert of zero or less, or one without text, clears the line. The text is emptied as well as
// hidden because ShowAlerts builds its result from the fields' contents.
void MainWindow::ShowAlertLine(int line, int32_t alert) {
  UI::TextField* field = alerts[line];
  URLButton* link = moreInfo[line];
  const std::string text = alert > 0 ? Std(Downloader::GetAlertText(static_cast<uint32_t>(alert))) : std::string();
  if (text.empty()) {
    field->SetStringValue("");
    field->SetHidden(true);
    link->SetHidden(true);
    return;
  }
  field->SetStringValue(text);
  // The field must shrink to its text before its frame is read below, since the link is placed at
  // its right edge.
  field->SizeToFit();
  field->SetHidden(false);
  const std::string url = Std(Downloader::GetAlertHelpUrl(static_cast<uint32_t>(alert)));
  if (url.empty()) {
    link->SetHidden(true);
    return;
  }
  link->setTitleAsURL(Std(Downloader::GetLocalizedString("MoreInfo")));
  link->setURL(url);
  const Rect frame = field->Frame();
  link->SetFrameOrigin(UI::Point{frame.MinX() + frame.Width(), frame.MinY()});
  link->SetHidden(false);
}

std::string MainWindow::ShowAlerts(int32_t alert1, int32_t alert2) {
  if (alert1 > 0 && alert2 > 0) {
    ShowAlertLine(0, alert1);
    ShowAlertLine(1, alert2);
    ShowAlertLine(2, 0);
  } else {
    ShowAlertLine(0, 0);
    ShowAlertLine(1, 0);
    ShowAlertLine(2, alert1 > 0 ? alert1 : alert2);
  }
  std::string joined;
  for (const UI::TextField* field : alerts) {
    if (field->StringValue().empty()) continue;
    if (!joined.empty()) joined += "\n";
    joined += field->StringValue();
  }
  return joined;
}

// Only 2 and 3 have their own colours; other values, including the 0 from LoadSkin, give green.
// The name is kept in statusLightName without the file extension.
void MainWindow::ShowStatusLight(int32_t severity) {
  statusLightName = severity == 2 ? "yellow" : severity == 3 ? "red" : "green";
  statusLight->SetImage(VKRAdditions::imageNamed(statusLightName + ".png"));
  window_->ContentView()->SetNeedsDisplay();
}

// An empty URL brings back the splash picture but leaves the web view's last page loaded.
void MainWindow::ShowNotes(const std::string& url) {
  if (url.empty()) {
    splashImage->SetHidden(false);
    splashBox->SetHidden(true);
    return;
  }
  splashImage->SetHidden(true);
  splashBox->SetHidden(false);
  splashWeb->LoadURL(url);
}

void MainWindow::ShowSessionNavigation(bool shown) {
  previousButton->SetHidden(!shown);
  nextButton->SetHidden(!shown);
  sessionText->SetHidden(!shown);
}

// The index counts from zero and is shown from one, so index 0 of 3 reads "1/3".
void MainWindow::SetSessionText(int index, int count) {
  sessionText->SetStringValue(std::to_string(index + 1) + "/" + std::to_string(count));
}

}  // namespace DownloaderInterface
