// A picture button that can also play a frame animation from one strip picture (frames in rows
// and columns, row 0 at the top), with an optional picture drawn over every frame. Disabling it
// stops the animation.
#pragma once

#include <memory>

#include "Platform/UI/Timer.h"
#include "Shared/Controls/RolloverImageButton.h"

class RolloverImageButtonEx : public RolloverImageButton {
 public:
  explicit RolloverImageButtonEx(const Platform::UI::Rect& frame = Platform::UI::Rect());
  ~RolloverImageButtonEx() override;

  // Waking from the interface file: reset, then the base class's wake-up.
  void awakeFromNib();
  void reset();
  void setAniImagewithCnt(Platform::UI::ImageRef strip, Platform::UI::Size frameSize, int frameCount, int xcnt, int ycnt);
  void setAniImage(Platform::UI::ImageRef strip, Platform::UI::Size frameSize, int frameCount);
  void setOverImage(Platform::UI::ImageRef image);
  void setInterval(double seconds) { m_interval = seconds; }
  void setLoop(bool loop) { m_loop = loop; }
  void setForward(bool forward) { m_forward = forward; }
  // Only 0 to the last frame is taken.
  void setCurFrame(int frame);
  void play();
  void stop();
  bool isPlaying() const { return m_play; }
  void timerSelector();
  void killTimer();
  void nextFrame();
  void drawCurFrame(Platform::UI::Canvas& canvas);

  int curFrame() const { return m_curFrame; }
  int lastFrame() const { return m_lastFrame; }
  int columns() const { return m_nX; }
  int rows() const { return m_nY; }
  double interval() const { return m_interval; }

  void SetEnabled(bool enabled) override;
  bool IsFlipped() const override { return false; }
  void DrawRect(Platform::UI::Canvas& canvas, const Platform::UI::Rect& dirty) override;

 private:
  double m_interval = 0.1;
  bool m_loop = false;
  bool m_forward = true;
  bool m_play = false;
  int m_curFrame = 0;
  int m_lastFrame = -1;
  int m_nX = 0;
  int m_nY = 0;
  Platform::UI::Size m_sizeFrame;
  Platform::UI::ImageRef imgAni;
  Platform::UI::ImageRef imgOver;
  std::unique_ptr<Platform::UI::Timer> timer;
};
