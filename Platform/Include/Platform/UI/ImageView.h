// A view that shows a picture, centred, scaled as its scaling says.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"

namespace Platform::UI {

enum class ImageScaling : unsigned char {
  None,                    // at its own size
  ProportionallyDown,      // shrunk to fit, keeping its proportions; never enlarged (the default)
  ProportionallyUpOrDown,  // as large as fits, keeping its proportions
  AxesIndependently,       // stretched to the bounds
};

class ImageView : public View {
 public:
  explicit ImageView(const Rect& frame = Rect(), ImageRef image = nullptr);

  const ImageRef& GetImage() const { return image_; }
  void SetImage(ImageRef image);
  ImageScaling Scaling() const { return scaling_; }
  void SetScaling(ImageScaling scaling);
  // Where the picture lands in the bounds.
  Rect ImageRect() const;

  void DrawRect(Canvas& canvas, const Rect& dirty) override;

 private:
  ImageRef image_;
  ImageScaling scaling_ = ImageScaling::ProportionallyDown;
};

}  // namespace Platform::UI
