// The chosen install folder drawn as a staircase inside the install-path sheet: one row per folder
// level, from the root of the folder's volume down to the deepest level, each with its icon and
// name, indented one step further than the level above. Levels the install will create are drawn
// with the plain folder icon. The sheet grows and shrinks by one row per level.
#pragma once

#include <string>
#include <vector>

#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"

class PathView : public Platform::UI::View {
 public:
  static constexpr double kRowHeight = 24;
  static constexpr double kIconSize = 20;

  struct PathItem {
    std::string name;
    Platform::UI::ImageRef icon;
    bool willBeCreated = false;  // drawn with the plain folder icon
  };

  explicit PathView(const Platform::UI::Rect& frame = Platform::UI::Rect());

  // Takes the height of the window's content view as the height without rows; the view must be
  // in its window.
  void awakeFromNib();
  // Whether the sheet shows: a showing sheet keeps its top edge as it grows.
  void setVisible(bool visible) { visible_ = visible; }
  bool IsVisible() const { return visible_; }
  // The folder in "/" form and the name of the folder the install adds below it (empty: none).
  // Rebuilds the levels and resizes the window.
  void setPath(const std::string& folder, const std::string& newFolder);

  // Deepest first.
  const std::vector<PathItem>& Items() const { return items_; }
  const std::string& Path() const { return path_; }
  double BaseHeight() const { return baseHeight_; }

  void DrawRect(Platform::UI::Canvas& canvas, const Platform::UI::Rect& dirty) override;

  // The icons: a folder, and the disk a volume's root stands for.
  static Platform::UI::ImageRef FolderIcon();
  static Platform::UI::ImageRef VolumeIcon();

 private:
  std::vector<PathItem> items_;
  std::string path_;
  double baseHeight_ = 0;
  bool visible_ = false;
};
