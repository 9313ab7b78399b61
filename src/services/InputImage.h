#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <memory>

#include "platform/ImageDecoder.h"

// An input image as a session holds it. One read from outside (a file, a drop, an address)
// keeps the bytes it came as and a picture at the size the screens show it: decoded whole, a
// camera photo takes hundreds of megabytes, so the whole picture is decoded again from the bytes
// only when a request is encoded, on a worker. One made in the app (a capture, an example, a
// history input) is held as the picture it is. Copies share everything; safe to pass between
// threads.
class InputImage {
 public:
  // The longest side, in logical pixels, at which any screen shows an input (the floating
  // panel's image area is the largest); times the screen's pixel ratio in device pixels.
  static constexpr int kShownSide = 1024;

  // Outside bytes read for a session: the outcome of the decoder (its picture is the shown one,
  // its size the whole picture's) and, when it succeeded, the input image.
  struct Loaded;

  InputImage() = default;
  // A picture made in the app, held as it is: a request sends exactly it.
  InputImage(const QImage& picture);  // NOLINT(google-explicit-constructor): reads as one

  // Image bytes of any format the decoder reads, shown at most `shownSide` device pixels on the
  // longer side. Refused as the decoder refuses the whole picture (unreadable, or over the
  // budget at its full size), so what is taken can always be sent. Any thread.
  static Loaded fromBytes(const QByteArray& bytes, int shownSide);
  // A file, as fromBytes; a file the decoder does not open (missing, irregular, too long) is
  // unreadable.
  static Loaded fromFile(const QString& path, int shownSide);
  // kShownSide at the highest pixel ratio of the screens. Main thread (it asks the screens).
  static int shownSideForScreens();

  bool isNull() const { return !m_data || m_data->shown.isNull(); }
  // What the screens paint.
  QImage shown() const { return m_data ? m_data->shown : QImage(); }
  // The whole picture's size.
  QSize size() const { return m_data ? m_data->size : QSize(); }
  // Whether the whole picture is in memory (made in the app, or small enough to be shown whole).
  bool holdsWholePicture() const { return m_data && m_data->bytes.isEmpty(); }
  // The bytes it came as; empty when the whole picture is held.
  QByteArray bytes() const { return m_data ? m_data->bytes : QByteArray(); }
  // The whole picture, decoded from the bytes when it is not held: as the decoder read it when
  // the image was added, so a request sends what it always sent. Slow for a large image and up
  // to the decoder's budget: workers only. Null when it cannot be read.
  QImage wholePicture() const;

  bool operator==(const InputImage& other) const;

  static QList<InputImage> fromPictures(const QList<QImage>& pictures);
  static QList<QImage> shownPictures(const QList<InputImage>& images);

 private:
  struct Data {
    QByteArray bytes;  // empty when `shown` is the whole picture
    QImage shown;
    QSize size;
  };
  std::shared_ptr<const Data> m_data;
};

struct InputImage::Loaded {
  platform::ImageDecoder::Result result;
  InputImage image;

  bool ok() const { return result.ok(); }
  bool tooLarge() const { return result.tooLarge(); }
};
