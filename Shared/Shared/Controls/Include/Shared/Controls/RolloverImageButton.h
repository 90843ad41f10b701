// A borderless picture button with four pictures from the skin: normal, rollover (while the mouse
// is over it), clicked (while pressed) and disabled. Its own enabled flag decides whether it
// reacts; the control stays enabled for the layer, so a disabled button keeps its disabled
// picture and sends nothing. The hover is followed with one tracking rectangle over the bounds,
// rebuilt when the frame changes and when the mouse leaves.
#pragma once

#include <string>

#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Shared/Controls/ButtonImageGroup.h"

class RolloverImageButton : public Platform::UI::Button {
 public:
  explicit RolloverImageButton(const Platform::UI::Rect& frame = Platform::UI::Rect());
  ~RolloverImageButton() override;

  // What waking from the interface file does: no tracking rectangle, rollover allowed, the
  // button's own enabled flag from the control's.
  void awakeFromNib();

  void setNormalImage(Platform::UI::ImageRef normal, Platform::UI::ImageRef rollover, Platform::UI::ImageRef clicked,
                      Platform::UI::ImageRef disabled);
  void setEnabledImage(bool enabled);
  void SetEnabled(bool enabled) override;
  bool IsEnabled() const override { return m_enabled; }
  void setActive(bool active) { m_active = active; }
  void setAutoRelease(bool autoRelease) { m_autoRelease = autoRelease; }
  void fitToContent();
  void resetTrackingInside(bool inside);
  void setActionAndTarget() {}
  void dummy() {}

  // The pictures by name from the skin archive (VKRAdditions::imageNamed).
  // "<name>_off.png" (or "<name>_normal.png"), "_over.png", "_down.png", "_disabled.png".
  void setImageswithFilename(const std::string& name);
  void setImageswithFilenameAndExt(const std::string& name, const std::string& extension);
  // "<name>_off.bmp", "_over.bmp", "_down.bmp", and the off picture again when disabled.
  void setImageswithBMPFilename(const std::string& name);
  // The caller keeps the pictures.
  void setImages(const ButtonImageGroup& group);

  const Platform::UI::ImageRef& normalImage() const { return m_normalImage; }
  const Platform::UI::ImageRef& clickedImage() const { return m_clickedImage; }
  const Platform::UI::ImageRef& rolloverImage() const { return m_rolloverImage; }
  const Platform::UI::ImageRef& disabledImage() const { return m_disabledImage; }
  bool isActive() const { return m_active; }
  bool autoRelease() const { return m_autoRelease; }
  int trackingRectTag() const { return m_trackingRectTag; }

  void MouseEntered(const Platform::UI::Event& event) override;
  void MouseExited(const Platform::UI::Event& event) override;
  void MouseDown(const Platform::UI::Event& event) override;

 protected:
  void FrameDidChange(const Platform::UI::Rect& oldFrame) override;
  void ViewDidMoveToWindow() override;

 private:
  // Names the button after its picture set when it has no name of its own (for the responder).
  void NameAfter(const std::string& name);

  Platform::UI::ImageRef m_normalImage;
  Platform::UI::ImageRef m_clickedImage;
  Platform::UI::ImageRef m_rolloverImage;
  Platform::UI::ImageRef m_disabledImage;
  bool m_enabled = true;
  bool m_active = false;
  bool m_autoRelease = false;
  int m_trackingRectTag = 0;
  bool namedAfterPictures_ = false;
};
