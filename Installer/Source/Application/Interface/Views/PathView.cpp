/*
 * Turns an install folder into a list of levels and draws them as indented rows. setPath climbs
 * from the deepest level, first through those that do not exist and then through existing ones up
 * to the volume's root, and fits the window to the number of rows. DrawRect reads the list
 * backwards. awakeFromNib has to run before setPath, because it records the height the rows are
 * added to and empties the list.
 */
#include "Views/PathView.h"

#include <sys/stat.h>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Window.h"
#include "Quorvane/Sys/File.h"

using Platform::UI::Color;
using Platform::UI::ImageRef;
using Platform::UI::Point;
using Platform::UI::Rect;

namespace {

constexpr size_t kMaxWorkPath = 1023;

bool Exists(const std::string& path) { return Quorvane::File::Exists(path.c_str()) != Quorvane::File::kKindMissing; }

// "/a/b" gives "/a" and "/a" gives "/". A path without a slash also gives "/", so repeated calls
// end at the root.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string DisplayName(const std::string& path) {
  if (path == "/") return "/";
  // Without a slash the search gives npos, and adding one wraps to 0, so the whole path is the
  // name.
  return path.substr(path.find_last_of('/') + 1);
}

// The root of a volume: its parent lies on another device, or it is "/".
bool IsVolumeRoot(const std::string& path) {
  if (path == "/") return true;
  struct stat self {}, parent {};
  // A level that cannot be examined counts as a root, which ends the climb in setPath.
  if (stat(path.c_str(), &self) != 0 || stat(ParentOf(path).c_str(), &parent) != 0) return true;
  return self.st_dev != parent.st_dev;
}

ImageRef MakeFolderIcon() {
  ImageRef icon = Platform::UI::Image::Blank(20, 20);
  icon->Draw([](Platform::UI::Canvas& canvas) {
    const Color edge = Color::RGB(0.22, 0.45, 0.72), body = Color::RGB(0.45, 0.7, 0.95);
    canvas.FillRect(Rect(2, 13, 7, 3), edge);  // the tab
    canvas.FillRect(Rect(1, 3, 18, 11), edge);
    canvas.FillRect(Rect(2, 4, 16, 9), body);
  });
  return icon;
}

ImageRef MakeVolumeIcon() {
  ImageRef icon = Platform::UI::Image::Blank(20, 20);
  icon->Draw([](Platform::UI::Canvas& canvas) {
    canvas.FillRect(Rect(1, 5, 18, 10), Color::Gray(0.35));
    canvas.FillRect(Rect(2, 6, 16, 8), Color::Gray(0.75));
    canvas.FillRect(Rect(14, 8, 2, 2), Color::RGB(0.2, 0.8, 0.3));  // the light
  });
  return icon;
}

}  // namespace

PathView::PathView(const Rect& frame) : View(frame) {}

ImageRef PathView::FolderIcon() {
  // Drawn at the first request and then shared by all views.
  static const ImageRef icon = MakeFolderIcon();
  return icon;
}

ImageRef PathView::VolumeIcon() {
  static const ImageRef icon = MakeVolumeIcon();
  return icon;
}

void PathView::awakeFromNib() {
  items_.clear();
  path_.clear();
  baseHeight_ = GetWindow() != nullptr ? GetWindow()->ContentSize().height : 0;
  visible_ = false;
}

void PathView::setPath(const std::string& folder, const std::string& newFolder) {
  path_ = folder;
  items_.clear();
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();  // "a/" and "Game" make "a/Game"
  std::string work = newFolder.empty() ? base : base + "/" + newFolder;
  // Only the working copy is cut; path_ keeps the folder as given.
  if (work.size() > kMaxWorkPath) work.resize(kMaxWorkPath);

  // Missing levels: shown as folders the install creates when it adds a folder, else left out.
  bool found = true;
  // With only "/Games" present, the folder "/Games/New" and the new folder "Quest" list "Quest"
  // and "New" as to be created, then "Games". Without a new folder, "New" is left out.
  while (!Exists(work)) {
    const size_t slash = work.find_last_of('/');
    if (slash == std::string::npos) {
      // A relative path of which no level exists has run out, so no existing levels are listed.
      found = false;
      break;
    }
    if (!newFolder.empty()) items_.push_back(PathItem{work.substr(slash + 1), FolderIcon(), true});
    // The root stays when its last level goes.
    work.resize(slash == 0 ? 1 : slash);
  }
  // Existing levels up to the root of their volume.
  while (found) {
    const bool root = IsVolumeRoot(work);
    items_.push_back(PathItem{DisplayName(work), root ? VolumeIcon() : FolderIcon(), false});
    if (root) break;
    work = ParentOf(work);
  }

  if (Platform::UI::Window* window = GetWindow()) {
    const double height = static_cast<double>(items_.size()) * kRowHeight + baseHeight_;
    if (visible_) {
      const Rect frame = window->Frame();
      // The y axis points up, so the origin is lowered by the new height to hold the top edge
      // still.
      window->SetFrame(Rect(frame.MinX(), frame.MaxY() - height, frame.Width(), height));
      window->ContentView()->SetNeedsDisplay();
    } else {
      // With a base height of 100 and 4 levels the height is 196: a showing sheet gets that as its
      // frame height, a hidden one gets 172 as its content height.
      window->SetContentSize(Platform::UI::Size{window->ContentSize().width, height - kRowHeight});
    }
  }
  SetNeedsDisplay();
}

void PathView::DrawRect(Platform::UI::Canvas& canvas, const Rect&) {
  const double h = Bounds().Height();
  Platform::UI::TextAttributes attributes;
  attributes.font = Platform::UI::Font::System(11);
  const size_t count = items_.size();
  for (size_t k = 0; k < count; ++k) {
    const PathItem& item = items_[count - 1 - k];  // the volume's root first
    const double step = static_cast<double>(k);
    if (item.icon) {
      const Platform::UI::Size size = item.icon->GetSize();
      // Fits the icon into a 20 by 20 square without distortion: a 40 by 20 picture is drawn 20 by
      // 10 and moved up by 5. The lower bound of 1 avoids a division by zero.
      const double scale = std::min(kIconSize / std::max(size.width, 1.0), kIconSize / std::max(size.height, 1.0));
      const double w = size.width * scale, ih = size.height * scale;
      canvas.DrawImage(*item.icon, Rect(12 + 20 * step + (kIconSize - w) / 2, h - 28 - 24 * step + (kIconSize - ih) / 2, w, ih));
    }
    // In a view 200 high, the root's name stands at (40, 174) and the next level's at (60, 150).
    canvas.DrawText(Platform::UI::AttributedString(item.name, attributes), Point{40 + 20 * step, h - 26 - 24 * step});
  }
}
