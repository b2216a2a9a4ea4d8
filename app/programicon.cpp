/*
 * Wraps the icon resource in an in-memory buffer and decodes its pictures one by one into a single
 * QIcon.
 */
#include "app/programicon.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "platform/base/resources.h"

QIcon LoadProgramIcon(int id) {
  const std::span<const std::byte> data = zel::FindResourceData(zel::MainProgramModule(), id, u"Icon");
  QIcon icon;
  if (data.empty()) return icon;
  // fromRawData copies nothing, so the resource bytes must stay in place until the reader is done.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                             static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  for (int i = 0; i < reader.imageCount(); ++i) {
    if (!reader.jumpToImage(i)) break;
    const QImage picture = reader.read();
    // An unreadable picture is skipped; the others still count.
    if (!picture.isNull()) icon.addPixmap(QPixmap::fromImage(picture));
  }
  return icon;
}
