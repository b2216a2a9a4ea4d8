// The child view: fills the main window above the status bar and shows the
// video renderer's frames, which reach it as the surface registered for its
// window handle.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>

#include "platform/media/videosurface.h"
#include "platform/ui/window.h"

class CChildView final : public QWidget, public zel::media::VideoSurface {
 public:
  explicit CChildView(QWidget* parent);
  ~CChildView() override;

  // The handle the video renderer's window is owned by.
  HWND Handle() const;
  // The last frame shown, upright (for tests and screenshots).
  QImage LastFrame() const;

  // On the graph's streaming thread: copies the frame upright and asks for a
  // repaint without waiting.
  void Present(const BYTE* bgrBottomUp, int width, int height, int stride) override;

  // The camera left: the last frame stays, greyed and dimmed, with `text`
  // centred on it, until ShowLive.
  void ShowDisconnected(const QString& text);
  void ShowLive();
  bool Disconnected() const { return !m_disconnectedText.isEmpty(); }
  QString DisconnectedText() const { return m_disconnectedText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<zel::MessageTarget> m_handle;
  mutable std::mutex m_frameLock;
  QImage m_frame;
  QString m_disconnectedText;  // empty while the camera is there
};
