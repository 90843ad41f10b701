/*
 * Turns an RTF licence into plain text and shows it in a window built in code, with two buttons
 * that report the user's choice. Loading checks the file, converts it in a single pass and hands
 * the result to the text view. The skin and the localized texts are applied by separate calls, and
 * the choice reaches the caller through two stored handlers. The window owns the views; the
 * members are plain pointers into it, valid as long as it lives.
 */
#include "DownloaderInterface/LicenseWindow.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Downloader/StringTable.h"
#include "Platform/UI/TextEncoding.h"
#include "Platform/UI/Workspace.h"
#include "Shared/SkinHandling/VKRAdditions.h"

namespace DownloaderInterface {

namespace UI = Platform::UI;
using UI::Color;
using UI::AppendUtf8;
using UI::Rect;

namespace {

std::string Std(const Quorvane::STL::String& text) { return std::string(text.data(), text.size()); }

// Windows-1252 above 0x7F: the printable ones of 0x80-0x9F map apart; the rest are Latin-1.
uint32_t FromCp1252(uint32_t byte) {
  static const uint16_t kHigh[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                     0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                     0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  // A zero in the table marks a byte without a character and comes out as '?'. For example 0x80
  // reads entry 0 and gives 0x20AC, while 0xE9 lies outside the range and is returned unchanged.
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80] != 0 ? kHigh[byte - 0x80] : '?';
  return byte;
}

}  // namespace

std::string RtfToText(const std::string& rtf) {
  if (rtf.rfind("{\\rtf", 0) != 0) return std::string();
  std::string out;
  // For each open group: whether its text is skipped (a destination such as the font table).
  std::vector<bool> skip{false};
  size_t i = 0;
  int skipAfterUnicode = 0;
  while (i < rtf.size()) {
    const char c = rtf[i];
    if (c == '{') {
      // A group inherits the state of the one around it, so groups nested in a font table stay
      // hidden too.
      skip.push_back(skip.back());
      ++i;
    } else if (c == '}') {
      // The bottom entry stands for the text outside all groups and is never removed; a surplus
      // "}" would otherwise leave back() without an element.
      if (skip.size() > 1) skip.pop_back();
      ++i;
    } else if (c == '\\') {
      ++i;
      if (i >= rtf.size()) break;
      const char next = rtf[i];
      if (next == '\\' || next == '{' || next == '}') {
        if (!skip.back()) out += next;
        ++i;
      } else if (next == '\'') {
        unsigned value = 0;
        // Both digits must be there before they are read. If not, only the quote is passed over,
        // value stays 0 and nothing is written.
        if (i + 2 < rtf.size() && std::isxdigit(static_cast<unsigned char>(rtf[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rtf[i + 2]))) {
          value = static_cast<unsigned>(std::strtoul(rtf.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 3;
        } else {
          ++i;
        }
        if (skipAfterUnicode > 0) {
          --skipAfterUnicode;
        } else if (!skip.back() && value != 0) {
          AppendUtf8(out, FromCp1252(value));
        }
      } else if (next == '*') {
        // Marks a destination that readers may ignore. The flag holds until the group's closing
        // brace pops it.
        skip.back() = true;
        ++i;
      } else if (std::isalpha(static_cast<unsigned char>(next))) {
        size_t end = i;
        while (end < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[end]))) ++end;
        // The whole run of letters is taken before comparing, so "\pard" is not mistaken for
        // "\par" and adds no line end.
        const std::string word = rtf.substr(i, end - i);
        size_t numberEnd = end;
        if (numberEnd < rtf.size() && (rtf[numberEnd] == '-' || std::isdigit(static_cast<unsigned char>(rtf[numberEnd])))) ++numberEnd;
        while (numberEnd < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[numberEnd]))) ++numberEnd;
        const long number = numberEnd > end ? std::strtol(rtf.substr(end, numberEnd - end).c_str(), nullptr, 10) : 0;
        i = numberEnd;
        // Just one space is swallowed; a second one is text.
        if (i < rtf.size() && rtf[i] == ' ') ++i;  // the delimiter belongs to the word
        if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" || word == "pict" ||
            word == "header" || word == "footer") {
          // Hides the rest of the current group only, since the flag sits on the group's own
          // entry. This test comes before the one for hidden text.
          skip.back() = true;
        } else if (skip.back()) {
          // nothing
        } else if (word == "par" || word == "line") {
          out += '\n';
        } else if (word == "tab") {
          out += '\t';
        } else if (word == "u") {
          // RTF writes the number as a signed 16-bit value, so characters above 32767 arrive
          // negative: -3913 becomes 61623.
          AppendUtf8(out, static_cast<uint32_t>(number < 0 ? number + 65536 : number));
          skipAfterUnicode = 1;
        }
      } else {
        ++i;  // a control symbol we do not show
      }
    } else {
      // Raw line breaks in an RTF file only wrap its source; the line ends of the text come from
      // "\par" and "\line".
      if (c != '\r' && c != '\n' && !skip.back()) {
        if (skipAfterUnicode > 0) {
          --skipAfterUnicode;
        } else {
          out += c;
        }
      }
      ++i;
    }
  }
  return out;
}

namespace {

// The "more information" line: a click on it opens the legal questions page in the browser.
class MoreInfoField : public UI::TextField {
 public:
  using UI::TextField::TextField;
  // The address is looked up at the click, so it follows the string table in force then.
  void MouseDown(const UI::Event&) override { UI::Workspace::OpenURL(Std(Downloader::GetLocalizedString("LegalFAQURL"))); }
};

}  // namespace

LicenseWindow::LicenseWindow() : window_(std::make_unique<UI::Window>(Rect(0, 0, 560, 400), UI::kWindowTitled)) {
  UI::View* content = window_->ContentView();
  background_ = content->Add(std::make_unique<UI::ImageView>(Rect(0, 0, 560, 400)));
  background_->SetScaling(UI::ImageScaling::None);
  auto* scroll = content->Add(std::make_unique<UI::ScrollView>(Rect(20, 70, 520, 300)));
  scroll->SetHasVerticalScroller(true);
  scroll->SetDrawsBackground(false);
  text = scroll->SetDocument(std::make_unique<UI::TextView>(Rect(0, 0, 520, 300)));
  text->SetEditable(false);
  text->SetDrawsBackground(false);
  text->SetTextColor(Color::Gray(0.8));
  moreInfo = content->Add(std::make_unique<MoreInfoField>(Rect(20, 50, 300, 14)));
  moreInfo->SetEditable(false);
  moreInfo->SetBezeled(false);
  moreInfo->SetDrawsBackground(false);
  moreInfo->SetTextColor(Color::Gray(0.8));
  decline = content->Add(std::make_unique<RolloverImageButton>(Rect(560 - 210, 16, 90, 26)));
  accept = content->Add(std::make_unique<RolloverImageButton>(Rect(560 - 110, 16, 90, 26)));
  for (RolloverImageButton* button : {accept, decline}) {
    // No nib file is loaded here, so the set-up call that loading one would make is made by hand.
    button->awakeFromNib();
    button->SetBordered(false);
    // The skin's agree and disagree pictures carry their words.
    button->SetImageOnly(true);
  }
  accept->SetIdentifier("agree");
  decline->SetIdentifier("disagree");
  // The Return key agrees.
  accept->SetKeyEquivalent("\r");
  // The window is put away before the handler runs, and a handler that was not set is skipped. The
  // action captures this, which is why the window object must stay where it is and cannot be
  // copied.
  accept->SetAction([this](UI::Control*) {
    window_->OrderOut();
    if (accepted_) accepted_();
  });
  decline->SetAction([this](UI::Control*) {
    window_->OrderOut();
    if (declined_) declined_();
  });
}

LicenseWindow::~LicenseWindow() = default;

void LicenseWindow::LoadSkin() {
  // Without the picture the window keeps its built-in size of 560 by 400. With it, window and
  // background take the picture's size, while the text and buttons keep the frames given in the
  // constructor.
  if (UI::ImageRef picture = VKRAdditions::imageNamed("log_backgnd.png")) {
    background_->SetImage(picture);
    window_->SetContentSize(picture->GetSize());
    background_->SetFrame(Rect(0, 0, picture->GetSize().width, picture->GetSize().height));
  }
  accept->setImageswithFilename("btn_agree");
  decline->setImageswithFilename("btn_disagree");
}

void LicenseWindow::Localize() {
  window_->SetTitle(Std(Downloader::GetMenuText("LicenseWindowTitle")));
  accept->SetTitle(Std(Downloader::GetMenuText("LicenseAccept")));
  decline->SetTitle(Std(Downloader::GetMenuText("LicenseDecline")));
  moreInfo->SetStringValue(Std(Downloader::GetLocalizedString("ClickHereMoreInfo")));
}

bool LicenseWindow::LoadText(const std::string& path) {
  struct stat info {};
  // Checked before opening, so a folder or an oversized file is never read into memory. A file of
  // exactly kMaxFileSize bytes still passes.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string plain = RtfToText(rtf);
  // Catches text that is not RTF, which converts to nothing, as well as a document of blanks and
  // line ends. The view is untouched up to here, so a failed load keeps the text shown before.
  if (plain.find_first_not_of(" \t\n") == std::string::npos) return false;
  text->SetString(plain);
  text->SetTextColor(Color::Gray(0.8));
  return true;
}

// Replaces both handlers at once; an empty function means that the button only closes the window.
void LicenseWindow::SetHandlers(std::function<void()> accepted, std::function<void()> declined) {
  accepted_ = std::move(accepted);
  declined_ = std::move(declined);
}

}  // namespace DownloaderInterface
