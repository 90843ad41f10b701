// Points, sizes and rectangles of the interface layer, in points (one point is one pixel).
// Coordinates grow rightwards and upwards: a rectangle's origin is its lower-left corner, unless
// the view it belongs to is flipped (then its upper-left corner, y growing downwards).
#pragma once

#include <algorithm>
#include <cmath>

namespace Platform::UI {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(Point o, Size s) : origin(o), size(s) {}
  constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  double MinX() const { return origin.x; }
  double MinY() const { return origin.y; }
  double MaxX() const { return origin.x + size.width; }
  double MaxY() const { return origin.y + size.height; }
  double MidX() const { return origin.x + size.width / 2; }
  double MidY() const { return origin.y + size.height / 2; }
  double Width() const { return size.width; }
  double Height() const { return size.height; }
  bool IsEmpty() const { return !(size.width > 0 && size.height > 0); }

  // Half-open on the far edges: a point on MaxX or MaxY lies outside.
  bool Contains(Point p) const { return p.x >= MinX() && p.x < MaxX() && p.y >= MinY() && p.y < MaxY(); }
  bool Intersects(const Rect& other) const { return !Intersection(other).IsEmpty(); }
  // Empty (all zero) when the two do not overlap.
  Rect Intersection(const Rect& other) const {
    const double x0 = std::max(MinX(), other.MinX()), y0 = std::max(MinY(), other.MinY());
    const double x1 = std::min(MaxX(), other.MaxX()), y1 = std::min(MaxY(), other.MaxY());
    if (x1 <= x0 || y1 <= y0) return Rect();
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  // An empty rectangle adds nothing.
  Rect Union(const Rect& other) const {
    if (IsEmpty()) return other;
    if (other.IsEmpty()) return *this;
    const double x0 = std::min(MinX(), other.MinX()), y0 = std::min(MinY(), other.MinY());
    const double x1 = std::max(MaxX(), other.MaxX()), y1 = std::max(MaxY(), other.MaxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  Rect Offset(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }
  Rect Inset(double dx, double dy) const {
    return Rect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
  }
  // The smallest rectangle of whole points that holds this one.
  Rect Integral() const {
    if (IsEmpty()) return Rect();
    const double x0 = std::floor(MinX()), y0 = std::floor(MinY());
    return Rect(x0, y0, std::ceil(MaxX()) - x0, std::ceil(MaxY()) - y0);
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace Platform::UI
