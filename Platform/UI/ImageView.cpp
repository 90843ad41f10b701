/*
 * Draws an image inside its view's bounds, placed by the chosen scaling. The setters store a value
 * and ask for a redraw; ImageRect works out the place anew at each draw, so a change of bounds
 * needs no bookkeeping here.
 */
#include "Platform/UI/ImageView.h"

#include <algorithm>
#include <cmath>

namespace Platform::UI {

ImageView::ImageView(const Rect& frame, ImageRef image) : View(frame), image_(std::move(image)) {}

void ImageView::SetImage(ImageRef image) {
  image_ = std::move(image);
  SetNeedsDisplay();
}

void ImageView::SetScaling(ImageScaling scaling) {
  scaling_ = scaling;
  SetNeedsDisplay();
}

Rect ImageView::ImageRect() const {
  const Rect b = Bounds();
  if (!image_) return Rect();
  const Size size = image_->GetSize();
  double scale = 1;
  switch (scaling_) {
    case ImageScaling::AxesIndependently:
      return b;
    case ImageScaling::None:
      break;
    case ImageScaling::ProportionallyDown:
      // The 1.0 keeps a small image from growing. A 200 x 100 image in a 100 x 100 view gets
      // min(1, 0.5, 1) = 0.5 and is drawn 100 x 50, starting 25 up from the lower bound of y.
      scale = std::min({1.0, b.Width() / size.width, b.Height() / size.height});
      break;
    case ImageScaling::ProportionallyUpOrDown:
      scale = std::min(b.Width() / size.width, b.Height() / size.height);
      break;
  }
  const double w = size.width * scale, h = size.height * scale;
  return Rect(std::floor(b.MidX() - w / 2), std::floor(b.MidY() - h / 2), w, h);
}

void ImageView::DrawRect(Canvas& canvas, const Rect&) {
  if (!image_) return;
  canvas.DrawImage(*image_, ImageRect());
}

}  // namespace Platform::UI
