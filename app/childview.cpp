#include "app/childview.h"

#include <QPainter>

#include <cstring>

namespace {

// The renderer knows the view only by its handle; nothing is posted to it.
class ViewHandle final : public zel::MessageTarget {
 public:
  ~ViewHandle() override { Unregister(); }
  void Enqueue(const zel::WindowMessage&) override {}
};

}  // namespace

CChildView::CChildView(QWidget* parent) : QWidget(parent), m_handle(std::make_unique<ViewHandle>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  setCursor(Qt::ArrowCursor);
  zel::media::RegisterVideoSurface(m_handle->Handle(), this);
}

CChildView::~CChildView() { zel::media::UnregisterVideoSurface(m_handle->Handle()); }

HWND CChildView::Handle() const { return m_handle->Handle(); }

QImage CChildView::LastFrame() const {
  std::lock_guard lock(m_frameLock);
  return m_frame.copy();
}

void CChildView::Present(const BYTE* bgrBottomUp, int width, int height, int stride) {
  if (width <= 0 || height <= 0) return;
  {
    std::lock_guard lock(m_frameLock);
    if (m_frame.width() != width || m_frame.height() != height) m_frame = QImage(width, height, QImage::Format_BGR888);
    if (m_frame.isNull()) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
      std::memcpy(m_frame.scanLine(y), bgrBottomUp + static_cast<std::ptrdiff_t>(height - 1 - y) * stride, rowBytes);
  }
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CChildView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  std::lock_guard lock(m_frameLock);
  if (m_frame.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  // The video window fills the view (it is kept at the view's size).
  painter.drawImage(rect(), m_frame);
}
