/*
 * Plays an animation from a strip of frames in place of the rollover button's own pictures. play
 * starts a repeating timer whose ticks advance the frame and ask for a redraw; while m_play is set
 * DrawRect shows the current frame, otherwise the ordinary button. stop ends the timer and goes
 * back to frame 0.
 */
#include "Shared/Controls/RolloverImageButtonEx.h"

#include <algorithm>

using Platform::UI::Canvas;
using Platform::UI::ImageRef;
using Platform::UI::Point;
using Platform::UI::Rect;
using Platform::UI::Size;

RolloverImageButtonEx::RolloverImageButtonEx(const Rect& frame) : RolloverImageButton(frame) { reset(); }

RolloverImageButtonEx::~RolloverImageButtonEx() = default;

void RolloverImageButtonEx::awakeFromNib() {
  reset();
  RolloverImageButton::awakeFromNib();
}

void RolloverImageButtonEx::reset() {
  m_interval = 0.1;
  m_loop = false;
  m_forward = true;
  m_play = false;
  m_curFrame = 0;
  m_lastFrame = -1;
  m_nX = 0;
  m_nY = 0;
}

void RolloverImageButtonEx::setAniImagewithCnt(ImageRef strip, Size frameSize, int frameCount, int xcnt, int ycnt) {
  imgAni = std::move(strip);
  m_curFrame = 0;
  m_sizeFrame = frameSize;
  // Counts the whole frames along one side, with -1 for as many as fit. A strip 400 wide with
  // frames 64 wide holds 6; a given 4 lowers that, a given 9 does not raise it.
  const auto count = [](double whole, double part, int given) {
    const int fit = part > 0 ? static_cast<int>(whole / part) : 0;
    return given == -1 ? fit : std::min(fit, given);
  };
  const Size size = imgAni ? imgAni->GetSize() : Size();
  m_nX = count(size.width, frameSize.width, xcnt);
  m_nY = count(size.height, frameSize.height, ycnt);
  m_lastFrame = frameCount - 1;
}

void RolloverImageButtonEx::setAniImage(ImageRef strip, Size frameSize, int frameCount) {
  setAniImagewithCnt(std::move(strip), frameSize, frameCount, -1, -1);
}

void RolloverImageButtonEx::setOverImage(ImageRef image) { imgOver = std::move(image); }

void RolloverImageButtonEx::setCurFrame(int frame) {
  if (frame < 0 || frame > m_lastFrame) return;
  m_curFrame = frame;
  SetNeedsDisplay();
}

void RolloverImageButtonEx::play() {
  if (m_play) return;
  m_play = true;
  timer = Platform::UI::Timer::Schedule(m_interval, true, [this](Platform::UI::Timer&) { timerSelector(); });
}

void RolloverImageButtonEx::stop() {
  m_curFrame = 0;
  m_play = false;
  SetNeedsDisplay();
  killTimer();
}

void RolloverImageButtonEx::timerSelector() {
  if (!m_play) {
    stop();
    return;
  }
  nextFrame();
  SetNeedsDisplay();
}

void RolloverImageButtonEx::killTimer() { timer.reset(); }

void RolloverImageButtonEx::nextFrame() {
  if (m_forward) {
    if (++m_curFrame > m_lastFrame) {
      if (m_loop) {
        m_curFrame = 0;
      } else {
        stop();
      }
    }
  } else {
    // Without looping, backward play from frame 0 ends at its first tick, so choose a later frame
    // first.
    if (--m_curFrame < 0) {
      if (m_loop) {
        m_curFrame = m_lastFrame;
      } else {
        stop();
      }
    }
  }
}

void RolloverImageButtonEx::drawCurFrame(Canvas& canvas) {
  // A strip that holds no whole frame draws nothing.
  if (!imgAni || m_nX <= 0) return;
  const int row = m_curFrame / m_nX, column = m_curFrame % m_nX;
  const double w = m_sizeFrame.width, h = m_sizeFrame.height;
  // Row 0 is the top of the strip while y grows upward. With 4 columns, 3 rows and 64-point
  // frames, frame 5 is row 1, column 1, at x 64, y 192 - 128 = 64.
  const Rect source(column * w, m_nY * h - h * (row + 1), w, h);
  canvas.DrawImage(*imgAni, Bounds(), source, Platform::UI::CompositeOp::SourceOver, 1.0);
  if (imgOver) canvas.DrawImageAt(*imgOver, Point{0, 0});
}

void RolloverImageButtonEx::SetEnabled(bool enabled) {
  // Ends play first, or DrawRect would go on showing frames instead of the disabled picture.
  if (!enabled) stop();
  RolloverImageButton::SetEnabled(enabled);
}

void RolloverImageButtonEx::DrawRect(Canvas& canvas, const Rect& dirty) {
  if (m_play) {
    drawCurFrame(canvas);
  } else {
    RolloverImageButton::DrawRect(canvas, dirty);
  }
}
