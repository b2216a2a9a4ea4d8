/*
 * Receives video frames on the streaming thread and paints them on the user interface thread.
 * Present stores an upright copy in m_frame under m_frameLock and queues a repaint; paintEvent
 * draws that copy under the same lock. m_disconnectedText doubles as the state: while it is not
 * empty, the last frame is drawn grey with the text over it.
 */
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
  // paintEvent covers the whole rectangle in every case, so Qt need not clear the background
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  setCursor(Qt::ArrowCursor);
  zel::media::RegisterVideoSurface(m_handle->Handle(), this);
}

// Runs before the members are destroyed, while m_handle can still name the surface.
CChildView::~CChildView() { zel::media::UnregisterVideoSurface(m_handle->Handle()); }

HWND CChildView::Handle() const { return m_handle->Handle(); }

QImage CChildView::LastFrame() const {
  std::lock_guard lock(m_frameLock);
  // A deep copy, so the caller's image shares no pixels with the frame that Present overwrites.
  return m_frame.copy();
}

void CChildView::Present(const BYTE* bgrBottomUp, int width, int height, int stride) {
  if (width <= 0 || height <= 0) return;
  {
    std::lock_guard lock(m_frameLock);
    if (m_frame.width() != width || m_frame.height() != height) m_frame = QImage(width, height, QImage::Format_BGR888);
    if (m_frame.isNull()) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Turns the picture over: with a height of 480, row 0 comes from source row 479. Only the
    // pixel bytes are copied, since the two sides may pad their rows differently.
    for (int y = 0; y < height; ++y)
      std::memcpy(m_frame.scanLine(y), bgrBottomUp + static_cast<std::ptrdiff_t>(height - 1 - y) * stride, rowBytes);
  }
  // Widgets may be updated only on their own thread, so the request is queued there.
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CChildView::ShowDisconnected(const QString& text) {
  // An empty text would mean a live camera, so a space stands in for it.
  m_disconnectedText = text.isEmpty() ? QStringLiteral(" ") : text;
  update();
}

void CChildView::ShowLive() {
  if (m_disconnectedText.isEmpty()) return;
  m_disconnectedText.clear();
  update();
}

void CChildView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  std::lock_guard lock(m_frameLock);
  if (m_frame.isNull()) {
    painter.fillRect(rect(), palette().window());
  } else if (m_disconnectedText.isEmpty()) {
    // The video window fills the view (it is kept at the view's size).
    painter.drawImage(rect(), m_frame);
  } else {
    // A picture that no longer moves must not pass for a live one.
    painter.drawImage(rect(), m_frame.convertToFormat(QImage::Format_Grayscale8));
  }
  if (m_disconnectedText.isEmpty()) return;
  painter.fillRect(rect(), QColor(0, 0, 0, 128));
  QFont font = painter.font();
  // A font sized in pixels has no positive point size and is doubled by its pixel size instead.
  if (font.pointSizeF() > 0)
    font.setPointSizeF(font.pointSizeF() * 2);
  else
    font.setPixelSize(font.pixelSize() * 2);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_disconnectedText);
}
