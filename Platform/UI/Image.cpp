/*
 * Keeps pictures in cairo image surfaces and converts them from encoded bytes or raw RGBA and back
 * to PNG or single colors. FromFile reads the bytes and leaves the rest to FromData, which checks
 * the size, decodes with gdk-pixbuf and copies the result through StoreRGBA into a surface of its
 * own. Refused or undecodable input gives a null image. Draw's context has its y axis pointing up,
 * while StoreRGBA and PixelAt count rows from the top.
 */
#include "Platform/UI/Image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <endian.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "DrawingLibrary.h"
#include "NativeAccess.h"

namespace Platform::UI {

// Owns one reference to the surface and takes over the one it is given, so whoever fills it must
// not release that reference again.
struct Image::Pixels {
  cairo_surface_t* surface;
  ~Pixels() { Drawing().cairo_surface_destroy(surface); }
};

namespace {

// The sides are checked before the product, which with 64-bit operands then cannot overflow.
bool SizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= Image::kMaxSide && height <= Image::kMaxSide &&
         width * height <= Image::kMaxPixels;
}

cairo_surface_t* NewSurface(int width, int height) {
  cairo_surface_t* surface = Drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // On failure cairo returns an error surface rather than null, so the status must be asked.
  if (Drawing().cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    Drawing().cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

// Unpremultiplied 8-bit channels into cairo's native-endian premultiplied words.
void StoreRGBA(cairo_surface_t* surface, const uint8_t* rgba, size_t stride, int channels, int width, int height) {
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or it
  // may use stale contents.
  Drawing().cairo_surface_flush(surface);
  uint8_t* out = Drawing().cairo_image_surface_get_data(surface);
  const int outStride = Drawing().cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rgba + static_cast<size_t>(y) * stride;
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * outStride);
    for (int x = 0; x < width; ++x, in += channels) {
      const uint32_t a = channels == 4 ? in[3] : 255;
      // Adding 127 rounds to the nearest value: channel 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. At alpha 255 the channel is unchanged.
      const uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[2] * a + 127) / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  Drawing().cairo_surface_mark_dirty(surface);
}

// The decoder says the size before it allocates: refuse absurd pictures there.
void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer tooLarge) {
  if (!SizeAllowed(width, height)) {
    *static_cast<bool*>(tooLarge) = true;
    // Scaling to 1 by 1 keeps the decoder's buffer tiny; the flag makes FromData drop the result.
    Drawing().gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

// The BMP decoder sizes its buffers from the header before it says the size: read the header's
// dimensions first. False only for a BMP whose header names a picture too large.
bool BmpHeaderAllowed(const uint8_t* bytes, size_t size) {
  // The farthest read below is the 32-bit height at offset 22, which ends at byte 26.
  if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M') return true;  // not a BMP, or cut short
  const auto le16 = [&](size_t at) { return static_cast<int64_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto le32 = [&](size_t at) {
    uint32_t value;
    // Copied because the offset need not be aligned for a 32-bit read; the cast to int32_t then
    // restores the sign.
    std::memcpy(&value, bytes + at, sizeof value);
    return static_cast<int64_t>(static_cast<int32_t>(le32toh(value)));
  };
  const int64_t headerSize = le32(14);
  // The old core header holds 16-bit sizes; every later one 32-bit, the height signed (top-down).
  const int64_t width = headerSize == 12 ? le16(18) : le32(18);
  const int64_t height = headerSize == 12 ? le16(20) : le32(22);
  // Negating in 64 bits is defined even for the lowest 32-bit height. A negative width is refused
  // by SizeAllowed.
  return SizeAllowed(width, height < 0 ? -height : height);
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Image::Image(std::unique_ptr<Pixels> pixels) : pixels_(std::move(pixels)) {}
Image::~Image() = default;

cairo_surface_t* ImageAccess::Surface(const Image& image) { return image.pixels_->surface; }

// Adds a reference for the image, so the caller still holds its own and must release it.
ImageRef ImageAccess::Wrap(cairo_surface_t* surface) {
  Drawing().cairo_surface_reference(surface);
  return ImageRef(new Image(std::unique_ptr<Image::Pixels>(new Image::Pixels{surface})));
}

// Turns the y axis upward: at height 100, y = 10 lands on 90 counted from the top. The caller
// destroys the context.
cairo_t* CreateUnflippedContext(cairo_surface_t* surface) {
  cairo_t* context = Drawing().cairo_create(surface);
  Drawing().cairo_translate(context, 0, Drawing().cairo_image_surface_get_height(surface));
  Drawing().cairo_scale(context, 1, -1);
  return context;
}

ImageRef Image::FromData(const void* data, size_t size) {
  if (data == nullptr || size == 0 || size > kMaxEncodedBytes) return nullptr;
  if (!BmpHeaderAllowed(static_cast<const uint8_t*>(data), size)) return nullptr;
  GdkPixbufLoader* loader = Drawing().gdk_pixbuf_loader_new();
  bool tooLarge = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &tooLarge);
  GError* error = nullptr;
  bool ok = Drawing().gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, &error);
  if (error != nullptr) {
    g_error_free(error);
    // GLib expects a null error on entry, and the close below uses the same variable.
    error = nullptr;
  }
  // Closing reports a picture cut short; it must be closed in any case.
  ok = Drawing().gdk_pixbuf_loader_close(loader, &error) && ok;
  if (error != nullptr) g_error_free(error);
  // The loader owns this pixbuf, so it is not released here and its pixels must be copied before
  // the loader is unreferenced.
  GdkPixbuf* pixbuf = ok && !tooLarge ? Drawing().gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  ImageRef image;
  if (pixbuf != nullptr && Drawing().gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      Drawing().gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const int width = Drawing().gdk_pixbuf_get_width(pixbuf), height = Drawing().gdk_pixbuf_get_height(pixbuf);
    const int channels = Drawing().gdk_pixbuf_get_n_channels(pixbuf);
    if (SizeAllowed(width, height) && (channels == 3 || channels == 4)) {
      if (cairo_surface_t* surface = NewSurface(width, height)) {
        StoreRGBA(surface, Drawing().gdk_pixbuf_read_pixels(pixbuf), Drawing().gdk_pixbuf_get_rowstride(pixbuf),
                  channels, width, height);
        image = ImageRef(new Image(std::unique_ptr<Pixels>(new Pixels{surface})));
      }
    }
  }
  g_object_unref(loader);
  return image;
}

ImageRef Image::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1, which is refused here together with empty files.
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxEncodedBytes) return nullptr;
  in.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return nullptr;
  return FromData(bytes.data(), bytes.size());
}

ImageRef Image::Blank(int width, int height) {
  // Cairo clears a new image surface, so the picture starts fully transparent.
  if (!SizeAllowed(width, height)) return nullptr;
  cairo_surface_t* surface = NewSurface(width, height);
  if (surface == nullptr) return nullptr;
  return ImageRef(new Image(std::unique_ptr<Pixels>(new Pixels{surface})));
}

ImageRef Image::FromRGBA(int width, int height, const uint8_t* rgba, size_t stride) {
  // Rows may be padded but not short: a width of 10 needs a stride of at least 40.
  if (rgba == nullptr || !SizeAllowed(width, height) || stride < static_cast<size_t>(width) * 4) return nullptr;
  ImageRef image = Blank(width, height);
  if (image) StoreRGBA(image->pixels_->surface, rgba, stride, 4, width, height);
  return image;
}

Size Image::GetSize() const { return Size{static_cast<double>(PixelWidth()), static_cast<double>(PixelHeight())}; }
int Image::PixelWidth() const { return Drawing().cairo_image_surface_get_width(pixels_->surface); }
int Image::PixelHeight() const { return Drawing().cairo_image_surface_get_height(pixels_->surface); }

Color Image::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= PixelWidth() || y >= PixelHeight()) return Color::Clear();
  Drawing().cairo_surface_flush(pixels_->surface);
  const uint8_t* data = Drawing().cairo_image_surface_get_data(pixels_->surface);
  uint32_t word;
  std::memcpy(&word, data + static_cast<size_t>(y) * Drawing().cairo_image_surface_get_stride(pixels_->surface) + x * 4,
              sizeof word);
  const double a = (word >> 24) / 255.0;
  if (a == 0) return Color::Clear();
  // Undoes the premultiplication: a stored 100 at alpha 128 gives about 0.78. The limit covers a
  // channel stored larger than its alpha.
  const auto channel = [&](int shift) { return std::min(1.0, ((word >> shift) & 0xFF) / 255.0 / a); };
  return Color{channel(16), channel(8), channel(0), a};
}

void Image::Draw(const std::function<void(Canvas&)>& painter) {
  cairo_t* context = CreateUnflippedContext(pixels_->surface);
  {
    // The inner block ends the canvas before its context is destroyed.
    Canvas canvas = CanvasAccess::Make(context, false);
    painter(canvas);
  }
  Drawing().cairo_destroy(context);
  Drawing().cairo_surface_flush(pixels_->surface);
}

ImageRef Image::Copy() const {
  ImageRef copy = Blank(PixelWidth(), PixelHeight());
  if (!copy) return nullptr;
  cairo_t* context = Drawing().cairo_create(copy->pixels_->surface);
  // Replaces color and alpha as they are instead of blending. Neither surface is flipped here, so
  // pixels map one to one.
  Drawing().cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  Drawing().cairo_set_source_surface(context, pixels_->surface, 0, 0);
  Drawing().cairo_paint(context);
  Drawing().cairo_destroy(context);
  return copy;
}

std::string Image::EncodePNG() const {
  std::string bytes;
  // Bytes gathered before a failure are dropped, so an empty string means failure, as WritePNG
  // expects.
  if (Drawing().cairo_surface_write_to_png_stream(pixels_->surface, AppendToString, &bytes) != CAIRO_STATUS_SUCCESS)
    return {};
  return bytes;
}

bool Image::WritePNG(const std::string& path) const {
  const std::string bytes = EncodePNG();
  if (bytes.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result also
  // counts, since buffered bytes may fail only then.
  return std::fclose(file) == 0 && written;
}

}  // namespace Platform::UI
