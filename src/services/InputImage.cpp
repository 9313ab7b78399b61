#include "services/InputImage.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <cmath>

#include "platform/ImageFetcher.h"
#include "platform/ImageWork.h"

namespace decoder = platform::ImageDecoder;

namespace {

bool fits(QSize size, int side) { return qMax(size.width(), size.height()) <= side; }

QSize fitted(QSize size, int side) {
  return QSizeF(size).scaled(side, side, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
}

// What the header says of bytes that Qt reads and can decode at a reduced size (JPEG): the
// whole picture's size, turned as the file's orientation turns it; invalid for any other.
struct ScalableHeader {
  QSize stored;  // as the file stores it, as the decoder reports a refusal
  QSize whole;
  QImage::Format format = QImage::Format_Invalid;
};

ScalableHeader scalableHeader(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  ScalableHeader header;
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || !reader.supportsOption(QImageIOHandler::ScaledSize))
    return header;
  header.stored = size;
  header.whole =
      reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed() : size;
  header.format = reader.imageFormat();
  return header;
}

}  // namespace

InputImage::InputImage(const QImage& picture)
    : m_data(picture.isNull() ? nullptr
                              : std::make_shared<const Data>(Data{{}, picture, picture.size()})) {}

InputImage::Loaded InputImage::fromBytes(const QByteArray& bytes, int shownSide) {
  Loaded out;
  const ScalableHeader header = scalableHeader(bytes);
  if (header.whole.isValid() && !fits(header.whole, shownSide)) {
    // Refused as a whole decode would be: what is taken must be sendable.
    if (decoder::budgetBytes(header.stored, header.format) > decoder::byteBudget()) {
      out.result = decoder::Result{QImage(), decoder::Failure::tooLarge, header.stored};
      return out;
    }
    out.result = decoder::loadFitted(bytes, shownSide);
    if (!out.ok()) return out;
    out.result.size = header.whole;
    out.image.m_data = std::make_shared<const Data>(Data{bytes, out.result.image, header.whole});
    return out;
  }
  // Other formats decode whole (within the budget) once, and keep only what is shown.
  out.result = decoder::load(bytes);
  if (!out.ok()) return out;
  const QImage picture = out.result.image;
  if (fits(picture.size(), shownSide)) {
    out.image = InputImage(picture);
    return out;
  }
  // Scaled row by row on this thread: no 32-bit copy of the whole picture is made beside it, and
  // nothing of it spreads over Qt's pool.
  out.result.image = platform::ImageWork::scaled(picture, fitted(picture.size(), shownSide));
  out.image.m_data = std::make_shared<const Data>(Data{bytes, out.result.image, picture.size()});
  return out;
}

InputImage::Loaded InputImage::fromFile(const QString& path, int shownSide) {
  Loaded out;
  const QFileInfo info(path);
  QFile file(path);
  // Only regular files of a bounded size, as the decoder reads them: a pipe or a device would
  // block or never end.
  if (!info.isFile() || info.size() > ImageFetcher::kDefaultMaxBytes ||
      !file.open(QIODevice::ReadOnly))
    return out;
  return fromBytes(file.readAll(), shownSide);
}

int InputImage::shownSideForScreens() {
  qreal ratio = 1;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    for (const QScreen* screen : QGuiApplication::screens())
      ratio = qMax(ratio, screen->devicePixelRatio());
  return int(std::ceil(kShownSide * ratio));
}

QImage InputImage::wholePicture() const {
  if (!m_data) return {};
  if (m_data->bytes.isEmpty()) return m_data->shown;
  return decoder::decode(m_data->bytes);
}

bool InputImage::operator==(const InputImage& other) const {
  if (m_data == other.m_data) return true;
  if (!m_data || !other.m_data) return false;
  return m_data->size == other.m_data->size && m_data->bytes == other.m_data->bytes &&
         m_data->shown == other.m_data->shown;
}

QList<InputImage> InputImage::fromPictures(const QList<QImage>& pictures) {
  QList<InputImage> images;
  images.reserve(pictures.size());
  for (const QImage& picture : pictures) images.append(InputImage(picture));
  return images;
}

QList<QImage> InputImage::shownPictures(const QList<InputImage>& images) {
  QList<QImage> pictures;
  pictures.reserve(images.size());
  for (const InputImage& image : images) pictures.append(image.shown());
  return pictures;
}
