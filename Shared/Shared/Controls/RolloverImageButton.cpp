/*
 * A button that shows a different picture when idle, under the mouse, pressed and disabled. The
 * loaders build file names from a stem and hand the pictures to setNormalImage, which installs
 * them, fits the frame to the idle picture and sets up the tracking rectangle that brings
 * MouseEntered and MouseExited. That rectangle is renewed on frame and window changes, and a tag
 * of 0 means there is none.
 */
#include "Shared/Controls/RolloverImageButton.h"

#include "Shared/SkinHandling/VKRAdditions.h"

using Platform::UI::Event;
using Platform::UI::ImageRef;
using Platform::UI::Rect;
using Platform::UI::Size;

// During construction this reaches the version here, even in a derived button.
RolloverImageButton::RolloverImageButton(const Rect& frame) : Button(frame) { awakeFromNib(); }

RolloverImageButton::~RolloverImageButton() = default;

void RolloverImageButton::awakeFromNib() {
  m_trackingRectTag = 0;
  m_active = true;
  m_enabled = Control::IsEnabled();
}

void RolloverImageButton::setNormalImage(ImageRef normal, ImageRef rollover, ImageRef clicked, ImageRef disabled) {
  if (m_autoRelease) {
    m_normalImage.reset();
    m_rolloverImage.reset();
    m_clickedImage.reset();
    m_disabledImage.reset();
  }
  m_normalImage = std::move(normal);
  m_rolloverImage = std::move(rollover);
  m_clickedImage = std::move(clicked);
  m_disabledImage = std::move(disabled);
  SetButtonType(Platform::UI::ButtonType::MomentaryChange);
  SetBordered(false);
  setEnabledImage(m_enabled);
  fitToContent();
  resetTrackingInside(false);
}

void RolloverImageButton::setEnabledImage(bool enabled) {
  if (enabled) {
    SetImage(m_normalImage);
    SetAlternateImage(m_clickedImage);
  } else {
    SetImage(m_disabledImage);
    // The same picture for both, so a press on a disabled button changes nothing.
    SetAlternateImage(m_disabledImage);
  }
}

void RolloverImageButton::SetEnabled(bool enabled) {
  setEnabledImage(enabled);
  m_enabled = enabled;
  SetNeedsDisplay();
}

void RolloverImageButton::fitToContent() {
  SetFrameSize(m_normalImage ? m_normalImage->GetSize() : Size());
  resetTrackingInside(false);
}

void RolloverImageButton::resetTrackingInside(bool inside) {
  if (m_trackingRectTag != 0) RemoveTrackingRect(m_trackingRectTag);
  m_trackingRectTag = AddTrackingRect(Bounds(), inside);
}

void RolloverImageButton::FrameDidChange(const Rect& oldFrame) {
  Button::FrameDidChange(oldFrame);
  // Without a rectangle yet there is nothing to renew; setNormalImage or the move to a window
  // makes the first.
  if (m_trackingRectTag != 0) resetTrackingInside(false);
}

void RolloverImageButton::ViewDidMoveToWindow() {
  // The old window's rectangle went with it; a button with pictures tracks in its new window.
  m_trackingRectTag = 0;
  if (GetWindow() != nullptr && m_normalImage) resetTrackingInside(false);
}

void RolloverImageButton::MouseEntered(const Event&) {
  if (m_enabled && m_active) SetImage(m_rolloverImage);
}

void RolloverImageButton::MouseExited(const Event&) {
  resetTrackingInside(false);
  if (m_enabled && m_active) SetImage(m_normalImage);
}

void RolloverImageButton::MouseDown(const Event& event) {
  if (!m_enabled) return;
  Button::MouseDown(event);  // the standard tracking, which sends the action
  // The action has run by now and may have disabled the button, whose disabled picture must then
  // stay.
  if (m_enabled) SetImage(m_normalImage);
}

void RolloverImageButton::NameAfter(const std::string& name) {
  if (!Identifier().empty() && !namedAfterPictures_) return;  // a name given by the caller stays
  SetIdentifier(name);
  // Marks the name as derived, so loading another set later may replace it.
  namedAfterPictures_ = true;
}

void RolloverImageButton::setImageswithFilename(const std::string& name) {
  setImageswithFilenameAndExt(name, "png");
}

void RolloverImageButton::setImageswithFilenameAndExt(const std::string& name, const std::string& extension) {
  ImageRef normal = VKRAdditions::imageNamed(name + "_off." + extension, true);
  // The idle picture may go by either suffix: "_off" is tried first, then "_normal".
  if (!normal) normal = VKRAdditions::imageNamed(name + "_normal." + extension, true);
  setNormalImage(normal, VKRAdditions::imageNamed(name + "_over." + extension, true),
                 VKRAdditions::imageNamed(name + "_down." + extension, true),
                 VKRAdditions::imageNamed(name + "_disabled." + extension, true));
  // Set last, because setNormalImage reads the old value to decide about the previous pictures.
  m_autoRelease = true;
  NameAfter(name);
}

void RolloverImageButton::setImageswithBMPFilename(const std::string& name) {
  ImageRef normal = VKRAdditions::imageNamed(name + "_off.bmp", true);
  // These sets have no disabled picture of their own, so the idle one stands in.
  setNormalImage(normal, VKRAdditions::imageNamed(name + "_over.bmp", true),
                 VKRAdditions::imageNamed(name + "_down.bmp", true), VKRAdditions::imageNamed(name + "_off.bmp", true));
  m_autoRelease = true;
  NameAfter(name);
}

void RolloverImageButton::setImages(const ButtonImageGroup& group) {
  setNormalImage(group.normal, group.rollover, group.clicked, group.disabled);
  m_autoRelease = false;
}
