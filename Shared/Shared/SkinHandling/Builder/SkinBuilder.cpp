// Draws the sample skins and packs them into skin archives: "SkinUpdater.vkr" for the installer
// and "SkinDownloader.vkr" for the downloader. Every picture is drawn here (buttons in their four
// states, backgrounds, progress-bar pictures, icons); the English ones lie at the archive's root,
// the German ones of the pictures that carry words under "deDE/". The installer titles its
// buttons itself, so its button pictures carry no words. Beside the archives, "Installer/" gets
// the status icons of the installer's bundle ("Error.png", "Warning.png", "Message.png").
//
//   skin_builder <output folder>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Image.h"
#include "Quorvane/Vakra/ZFile.h"

using Platform::UI::AttributedString;
using Platform::UI::Canvas;
using Platform::UI::Color;
using Platform::UI::Font;
using Platform::UI::Image;
using Platform::UI::ImageRef;
using Platform::UI::Point;
using Platform::UI::Rect;
using Platform::UI::TextAttributes;

namespace {

// One file of an archive: its path inside it and its encoded content. Empty content means that
// drawing or encoding failed, and WriteArchive reports it.
struct Entry {
  std::string name;
  std::string bytes;
};

// Moves from a (t = 0) to b (t = 1), alpha included. Red at 0.72 mixed with white at 0.35 becomes
// 0.72 + 0.28 * 0.35 = 0.818.
Color Mix(const Color& a, const Color& b, double t) {
  return Color{a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
               a.alpha + (b.alpha - a.alpha) * t};
}

// Adds only the outline, for the caller to fill or clip. The quarter arcs run counter-clockwise
// from the bottom right corner, as y grows upward, and the straight sides are the joins between
// one arc's end and the next one's start. The radius must be no more than half the shorter side.
void RoundedRect(Canvas& canvas, const Rect& r, double radius) {
  const double x0 = r.MinX(), y0 = r.MinY(), x1 = r.MaxX(), y1 = r.MaxY();
  const double pi = std::numbers::pi;
  canvas.AddArc(Point{x1 - radius, y0 + radius}, radius, -pi / 2, 0);
  canvas.AddArc(Point{x1 - radius, y1 - radius}, radius, 0, pi / 2);
  canvas.AddArc(Point{x0 + radius, y1 - radius}, radius, pi / 2, pi);
  canvas.AddArc(Point{x0 + radius, y0 + radius}, radius, pi, 3 * pi / 2);
  canvas.ClosePath();
}

// Vertical bands from bottom to top, shading from one colour to the other.
void Gradient(Canvas& canvas, const Rect& r, const Color& bottom, const Color& top) {
  // About one band for each point of height, and at least one, so a flat rectangle still avoids
  // dividing by zero.
  const int bands = std::max(1, static_cast<int>(r.Height()));
  for (int i = 0; i < bands; ++i) {
    // Each band reaches half a point into the next, which is painted over it, so no gap shows
    // between them. The first band has the pure bottom colour and the last the pure top one; a
    // single band takes the bottom colour.
    canvas.FillRect(Rect(r.MinX(), r.MinY() + i * r.Height() / bands, r.Width(), r.Height() / bands + 0.5),
                    Mix(bottom, top, bands == 1 ? 0 : static_cast<double>(i) / (bands - 1)));
  }
}

void CentredLabel(Canvas& canvas, const Rect& r, const std::string& text, const Color& color, double size) {
  TextAttributes attributes;
  attributes.font = Font::BoldSystem(size);
  attributes.color = color;
  const AttributedString label(text, attributes);
  const Platform::UI::Size measured = label.Measure();
  // Rounded down to whole points: a 31-point label centred on 55 would start at 39.5 and starts at
  // 39.
  canvas.DrawText(label, Point{std::floor(r.MidX() - measured.width / 2), std::floor(r.MidY() - measured.height / 2)});
}

// A button picture: a filled rounded body in the state's colour with the label.
enum class State { Off, Over, Down, Disabled };

ImageRef ButtonPicture(int width, int height, const std::string& label, const Color& base, State state) {
  ImageRef image = Image::Blank(width, height);
  // Over moves the base colour 35 percent toward white and Down 45 percent toward black. Disabled
  // drops the base colour altogether, so disabled buttons look alike whatever their colour.
  Color body = base, text = Color::White();
  switch (state) {
    case State::Off:
      break;
    case State::Over:
      body = Mix(base, Color::White(), 0.35);
      break;
    case State::Down:
      body = Mix(base, Color::Black(), 0.45);
      break;
    case State::Disabled:
      body = Color::Gray(0.62);
      text = Color::Gray(0.85);
      break;
  }
  image->Draw([&](Canvas& canvas) {
    const Rect all(0, 0, width, height);
    // The whole shape is painted in a darker shade first; the body, inset by 1.5 points on each
    // side, leaves that much of it showing as a rim.
    canvas.SetColor(Mix(body, Color::Black(), 0.35));
    RoundedRect(canvas, all, 6);
    canvas.Fill();
    canvas.SetColor(body);
    RoundedRect(canvas, all.Inset(1.5, 1.5), 5);
    canvas.Fill();
    // A lighter top half reads as a raised button; pressed, the body is flat.
    if (state != State::Down) {
      // The highlight is a plain rectangle, so it is clipped to the body's rounded corners.
      // Restore drops the clip again before the label is drawn.
      canvas.Save();
      RoundedRect(canvas, all.Inset(1.5, 1.5), 5);
      canvas.Clip();
      canvas.FillRect(Rect(0, height / 2.0, width, height / 2.0), Color::Gray(1, 0.18));
      canvas.Restore();
    }
    CentredLabel(canvas, all.Offset(0, state == State::Down ? -1 : 0), label, text, 12);
  });
  return image;
}

ImageRef Background(int width, int height, const Color& bottom, const Color& top, const std::string& caption) {
  ImageRef image = Image::Blank(width, height);
  image->Draw([&](Canvas& canvas) {
    // The order matters, as each step paints over the one before: shading, border, then the
    // caption band, which stays 2 points clear of the edges. In a picture 300 high the band runs
    // from 270 to 298.
    Gradient(canvas, Rect(0, 0, width, height), bottom, top);
    canvas.StrokeRect(Rect(0, 0, width, height), Mix(bottom, Color::Black(), 0.4), 2);
    // A band along the top edge carries the caption.
    canvas.FillRect(Rect(2, height - 30, width - 4, 28), Color::Gray(0, 0.25));
    if (!caption.empty()) CentredLabel(canvas, Rect(0, height - 30, width, 28), caption, Color::Gray(0.95), 14);
  });
  return image;
}

// The progress bar: the full picture is a lit channel, the empty one a dark one; the scale
// leaves out 13 points at each end, where the rounded caps are.
ImageRef BarPicture(bool full) {
  // Both pictures must have the same size, because QVProgress cuts them at the same x and takes
  // its scale from the full one. With 13 points off each end, 274 of the 300 carry the range.
  constexpr int kWidth = 300, kHeight = 24;
  ImageRef image = Image::Blank(kWidth, kHeight);
  image->Draw([&](Canvas& canvas) {
    const Rect all(0, 0, kWidth, kHeight);
    canvas.SetColor(Color::RGB(0.18, 0.13, 0.08));
    RoundedRect(canvas, all, 11);
    canvas.Fill();
    // The shading is rectangular, so the clip gives the channel its rounded ends. The 3 points
    // left around it are the frame.
    canvas.Save();
    RoundedRect(canvas, all.Inset(3, 3), 8);
    canvas.Clip();
    if (full) {
      Gradient(canvas, all.Inset(3, 3), Color::RGB(0.15, 0.55, 0.12), Color::RGB(0.45, 0.85, 0.3));
    } else {
      Gradient(canvas, all.Inset(3, 3), Color::RGB(0.28, 0.24, 0.2), Color::RGB(0.38, 0.33, 0.28));
    }
    canvas.Restore();
  });
  return image;
}

ImageRef Icon(bool question) {
  constexpr int kSize = 48;
  ImageRef image = Image::Blank(kSize, kSize);
  image->Draw([&](Canvas& canvas) {
    canvas.SetColor(question ? Color::RGB(0.2, 0.45, 0.85) : Color::RGB(0.95, 0.7, 0.1));
    if (question) {
      canvas.AddArc(Point{kSize / 2.0, kSize / 2.0}, kSize / 2.0 - 2, 0, 2 * std::numbers::pi);
    } else {
      canvas.MoveTo(Point{kSize / 2.0, kSize - 3});
      canvas.LineTo(Point{kSize - 2, 4});
      canvas.LineTo(Point{2, 4});
      canvas.ClosePath();
    }
    canvas.Fill();
    // The mark sits 3 points lower in the triangle, which is wider toward its base.
    CentredLabel(canvas, Rect(0, question ? 0 : -3, kSize, kSize), question ? "?" : "!", Color::White(), 26);
  });
  return image;
}

// The downloader's status light, 16 points square: a disc of the colour with a lighter centre.
ImageRef Light(const Color& color) {
  constexpr int kSize = 16;
  ImageRef image = Image::Blank(kSize, kSize);
  image->Draw([&](Canvas& canvas) {
    canvas.SetColor(color);
    canvas.AddArc(Point{kSize / 2.0, kSize / 2.0}, kSize / 2.0 - 1, 0, 2 * std::numbers::pi);
    canvas.Fill();
  });
  return image;
}

// The downloader's application icon, 128 points square (grey: waiting for the game to quit), and
// the four-pointed star of its completion animation.
ImageRef AppIcon(bool grey) {
  constexpr int kSize = 128;
  ImageRef image = Image::Blank(kSize, kSize);
  image->Draw([&](Canvas& canvas) {
    canvas.SetColor(grey ? Color::Gray(0.55) : Color::RGB(0.2, 0.45, 0.85));
    canvas.AddArc(Point{kSize / 2.0, kSize / 2.0}, kSize / 2.0 - 4, 0, 2 * std::numbers::pi);
    canvas.Fill();
    canvas.SetColor(Color::White());
    // An arrow pointing down: the tip lies at y 24, the head widens to 64 points at y 64 and the
    // shaft, 20 points wide, rises to y 104.
    canvas.MoveTo(Point{64, 24});
    canvas.LineTo(Point{96, 64});
    canvas.LineTo(Point{74, 64});
    canvas.LineTo(Point{74, 104});
    canvas.LineTo(Point{54, 104});
    canvas.LineTo(Point{54, 64});
    canvas.LineTo(Point{32, 64});
    canvas.ClosePath();
    canvas.Fill();
  });
  return image;
}

ImageRef Star() {
  constexpr int kSize = 128;
  ImageRef image = Image::Blank(kSize, kSize);
  image->Draw([&](Canvas& canvas) {
    canvas.SetColor(Color::RGB(1.0, 0.95, 0.6, 0.9));
    // Tips in the middle of each side alternate with inner corners 10 points from the centre along
    // both axes, which makes the four arms narrow.
    canvas.MoveTo(Point{64, 0});
    canvas.LineTo(Point{74, 54});
    canvas.LineTo(Point{128, 64});
    canvas.LineTo(Point{74, 74});
    canvas.LineTo(Point{64, 128});
    canvas.LineTo(Point{54, 74});
    canvas.LineTo(Point{0, 64});
    canvas.LineTo(Point{54, 54});
    canvas.ClosePath();
    canvas.Fill();
  });
  return image;
}

// The installer's status icons, 16 points square: a red disc with a cross for an error, a yellow
// triangle with "!" for a warning, a blue disc with "i" for a message.
ImageRef StatusIcon(char kind) {
  constexpr int kSize = 16;
  ImageRef image = Image::Blank(kSize, kSize);
  image->Draw([&](Canvas& canvas) {
    const Point centre{kSize / 2.0, kSize / 2.0};
    if (kind == 'W') {
      canvas.SetColor(Color::RGB(0.95, 0.75, 0.1));
      canvas.MoveTo(Point{kSize / 2.0, kSize - 1.0});
      canvas.LineTo(Point{kSize - 0.5, 1});
      canvas.LineTo(Point{0.5, 1});
      canvas.ClosePath();
      canvas.Fill();
      canvas.FillRect(Rect(7, 6, 2, 6), Color::Black());
      canvas.FillRect(Rect(7, 2.5, 2, 2), Color::Black());
      return;
    }
    canvas.SetColor(kind == 'E' ? Color::RGB(0.85, 0.12, 0.1) : Color::RGB(0.15, 0.4, 0.85));
    canvas.AddArc(centre, kSize / 2.0 - 0.5, 0, 2 * std::numbers::pi);
    canvas.Fill();
    if (kind == 'E') {
      canvas.StrokeLine(Point{4.5, 4.5}, Point{11.5, 11.5}, Color::White(), 2.2);
      canvas.StrokeLine(Point{11.5, 4.5}, Point{4.5, 11.5}, Color::White(), 2.2);
    } else {
      canvas.FillRect(Rect(7, 3, 2, 7), Color::White());
      canvas.FillRect(Rect(7, 11, 2, 2), Color::White());
    }
  });
  return image;
}

// A missing picture becomes empty bytes, which both writers count as a failure.
std::string Png(const ImageRef& image) { return image ? image->EncodePNG() : std::string(); }

// Copies the picture pixel by pixel into a GdkPixbuf without alpha and lets gdk-pixbuf encode it.
// Transparency is dropped, so the picture should be opaque. The image must not be null, and a
// failed encoding returns empty bytes.
std::string Jpeg(const ImageRef& image) {
  const int width = image->PixelWidth(), height = image->PixelHeight();
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so each one starts a stride apart, not width * 3.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Color c = image->PixelAt(x, y);
      guchar* p = pixels + y * stride + x * 3;
      // Rounds to the nearest step: 0.35 * 255 = 89.25 becomes 89.
      p[0] = static_cast<guchar>(std::lround(c.red * 255));
      p[1] = static_cast<guchar>(std::lround(c.green * 255));
      p[2] = static_cast<guchar>(std::lround(c.blue * 255));
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::string bytes;
  // The options are name and value pairs ended by a null pointer. On success the buffer belongs to
  // this function and has to be freed with g_free.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "92", nullptr)) {
    bytes.assign(buffer, size);
    g_free(buffer);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(pixbuf);
  return bytes;
}

// Describes one button for AddButton. The width is a minimum, and the name is the stem that the
// suffixes for the four states are added to.
struct ButtonLook {
  const char* name;
  int width;
  const char* english;
  const char* german;  // null: the same word; with english null, neither (a picture without words)
  Color color;
  const char* normalSuffix = "_off";  // some sets name their idle picture "_normal"
};

void AddButton(std::vector<Entry>& entries, const ButtonLook& button) {
  const auto add = [&](const std::string& folder, const char* label) {
    // A label longer than the picture widens it.
    const AttributedString measured(label, TextAttributes{Font::BoldSystem(12), {}, {}, {}, ""});
    // The label is measured in the same 12-point bold font that ButtonPicture draws with, then
    // gets 10 points of room on each side. A label 71.3 wide needs 72 + 20 = 92 and so widens a
    // 90-point button to 92.
    const int width = std::max(button.width, static_cast<int>(std::ceil(measured.Measure().width)) + 20);
    const std::string base = folder + button.name;
    entries.push_back({base + button.normalSuffix + ".png", Png(ButtonPicture(width, 26, label, button.color, State::Off))});
    entries.push_back({base + "_over.png", Png(ButtonPicture(width, 26, label, button.color, State::Over))});
    entries.push_back({base + "_down.png", Png(ButtonPicture(width, 26, label, button.color, State::Down))});
    entries.push_back({base + "_disabled.png", Png(ButtonPicture(width, 26, label, button.color, State::Disabled))});
  };
  // A null word becomes an empty label, since a string cannot be built from a null pointer.
  add("", button.english != nullptr ? button.english : "");
  if (button.english != nullptr && button.german != nullptr) add("deDE/", button.german);
}

const Color kGreen = Color::RGB(0.16, 0.55, 0.2);
const Color kRed = Color::RGB(0.72, 0.16, 0.12);
const Color kBlue = Color::RGB(0.16, 0.36, 0.7);
const Color kBrown = Color::RGB(0.5, 0.36, 0.16);

// The pictures both skins share. Without words the two buttons are 110 wide, as there is no label
// to size them by, and no German set is added.
std::vector<Entry> Common(bool buttonWords) {
  std::vector<Entry> entries;
  if (buttonWords) {
    AddButton(entries, {"btn_ok", 80, "OK", nullptr, kGreen});
    AddButton(entries, {"btn_cancel", 90, "Cancel", "Abbrechen", kRed});
  } else {
    AddButton(entries, {"btn_ok", 110, nullptr, nullptr, kGreen});
    AddButton(entries, {"btn_cancel", 110, nullptr, nullptr, kRed});
  }
  entries.push_back({"progressbar.png", Png(BarPicture(true))});
  entries.push_back({"progressbar_empty.png", Png(BarPicture(false))});
  entries.push_back({"pref_backgnd.png", Png(Background(420, 300, Color::RGB(0.45, 0.36, 0.22), Color::RGB(0.75, 0.64, 0.42), ""))});
  return entries;
}

std::vector<Entry> Updater() {
  std::vector<Entry> entries = Common(false);
  AddButton(entries, {"btn_repair", 110, nullptr, nullptr, kBlue});
  entries.push_back({"main_backgnd.png", Png(Background(500, 180, Color::RGB(0.12, 0.16, 0.3), Color::RGB(0.3, 0.4, 0.6), "Installer"))});
  entries.push_back({"main_backgnd_patchnote.png",
                     Png(Background(600, 420, Color::RGB(0.12, 0.16, 0.3), Color::RGB(0.3, 0.4, 0.6), "Installer"))});
  return entries;
}

std::vector<Entry> Downloader() {
  std::vector<Entry> entries = Common(true);
  AddButton(entries, {"btn_yes", 80, "Yes", "Ja", kGreen});
  AddButton(entries, {"btn_no", 70, "No", "Nein", kRed});
  AddButton(entries, {"btn_finished", 90, "Done", "Fertig", kGreen});
  // The only set here under "_normal"; RolloverImageButton looks for that suffix when there is no
  // "_off" picture.
  AddButton(entries, {"btn_install", 90, "Play", "Spielen", kBlue, "_normal"});
  AddButton(entries, {"btn_defaults", 90, "Defaults", "Standard", kBrown});
  AddButton(entries, {"btn_agree", 90, "Agree", "Annehmen", kGreen});
  AddButton(entries, {"btn_disagree", 90, "Disagree", "Ablehnen", kRed});
  const Color low = Color::RGB(0.35, 0.22, 0.1), high = Color::RGB(0.7, 0.55, 0.3);
  entries.push_back({"main_backgnd.png", Png(Background(600, 420, low, high, "Downloader"))});
  entries.push_back({"conninfo_backgnd.png", Png(Background(640, 480, low, high, "Connections"))});
  entries.push_back({"log_backgnd.png", Png(Background(560, 400, low, high, "Log"))});
  entries.push_back({"webpane_quor.png", Png(Background(550, 300, Color::RGB(0.1, 0.1, 0.12), Color::RGB(0.3, 0.3, 0.36), ""))});
  entries.push_back({"messagebox_bg.jpg", Jpeg(Background(400, 170, low, high, ""))});
  entries.push_back({"icon_exclamation.png", Png(Icon(false))});
  entries.push_back({"icon_question.png", Png(Icon(true))});
  entries.push_back({"green.png", Png(Light(Color::RGB(0.15, 0.75, 0.2)))});
  entries.push_back({"yellow.png", Png(Light(Color::RGB(0.95, 0.8, 0.1)))});
  entries.push_back({"red.png", Png(Light(Color::RGB(0.9, 0.12, 0.1)))});
  entries.push_back({"downloader.png", Png(AppIcon(false))});
  entries.push_back({"downloader-grey.png", Png(AppIcon(true))});
  entries.push_back({"star4.png", Png(Star())});
  return entries;
}

// Written under a temporary name and moved into place, so a build never sees half an archive.
bool WriteArchive(const std::string& path, const std::vector<Entry>& entries) {
  const std::string temporary = path + ".part";
  std::remove(temporary.c_str());
  Quorvane::Vakra::Archive* archive = nullptr;
  if (!ZFileCreateArchive(temporary.c_str(), 0, 0, &archive, nullptr)) return false;
  bool ok = true;
  // A bad entry does not end the loop, so one run reports every entry that could not be drawn or
  // added.
  for (const Entry& entry : entries) {
    if (entry.bytes.empty()) {
      std::fprintf(stderr, "skin_builder: nothing drawn for %s\n", entry.name.c_str());
      ok = false;
      continue;
    }
    System_Vakra::FileHandle* file = nullptr;
    if (!ZFileCreateFile(archive, entry.name.c_str(), static_cast<uint32_t>(entry.bytes.size()), 0, &file)) {
      std::fprintf(stderr, "skin_builder: cannot add %s\n", entry.name.c_str());
      ok = false;
      continue;
    }
    // The call stands before && ok so that it runs even after an earlier failure; its size matches
    // the one given to ZFileCreateFile.
    ok = ZFileWriteFile(file, entry.bytes.data(), static_cast<uint32_t>(entry.bytes.size())) && ok;
    ZFileCloseFile(file);
  }
  // The archive is closed whatever happened, and only a successful close lets the file take its
  // final name.
  ok = ZFileCloseArchive(archive) && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// Also under a temporary name first.
bool WriteFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  // Empty content counts as a failure, so a picture that could not be drawn does not replace a
  // good file.
  bool ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose can report a write error that fwrite did not, because the data is buffered. It runs in
  // either case, so the file is closed before rename or remove.
  ok = std::fclose(file) == 0 && ok;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace

// Returns 0 when everything was written, 1 when something failed and 2 for a wrong call. One
// failure does not stop the later steps, because each call stands before && ok.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin_builder <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = WriteArchive(folder + "/SkinUpdater.vkr", Updater());
  ok = WriteArchive(folder + "/SkinDownloader.vkr", Downloader()) && ok;
  const std::string icons = folder + "/Installer";
  // A folder left by an earlier run is fine. mkdir makes a single level, so the output folder
  // itself must exist by now.
  ok = (mkdir(icons.c_str(), 0777) == 0 || errno == EEXIST) && ok;
  for (const auto& [name, kind] : {std::pair{"Error", 'E'}, std::pair{"Warning", 'W'}, std::pair{"Message", 'M'}}) {
    ok = WriteFile(icons + "/" + name + ".png", Png(StatusIcon(kind))) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "skin_builder: the skins could not be written to %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
