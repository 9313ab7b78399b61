#pragma once

#include <QImage>
#include <QList>
#include <QWidget>
#include <functional>

#include "services/InputImage.h"

class ImageFetcher;
class QMimeData;
class QUrl;

// The drop target for input images: a container that draws nothing and accepts drags carrying
// file or web addresses, text, or PNG, TIFF or JPEG data. The embedding view places its content
// inside it, so every drag over that content reaches it. A drop is read in a fixed order of
// attempts (addresses, then an address as text, then image data); a web address is downloaded
// through ImageFetcher. Files and data are decoded on the thread pool, never in the drop's own
// handling, so a drop is taken whenever it carries something to try. Reports through four
// callbacks, each on the main thread: the images of one drop, whether a drag hovers, whether a
// download runs, and the toast text of a failure the user has to learn of (an image over the
// decoder's budget, a download past its deadline).
class ImageDropView : public QWidget {
  Q_OBJECT
 public:
  using ImagesCallback = std::function<void(const QList<InputImage>&)>;
  using FlagCallback = std::function<void(bool)>;
  using FailureCallback = std::function<void(const QString& message)>;

  // The clipboard formats a drag must carry one of to be taken.
  static const QStringList& acceptedFormats();

  explicit ImageDropView(QWidget* parent = nullptr);

  void setOnImagesDropped(ImagesCallback callback) { m_onImagesDropped = std::move(callback); }
  void setOnLoadingChanged(FlagCallback callback) { m_onLoadingChanged = std::move(callback); }
  // Reported after the drag event has been handled, from the event loop.
  void setOnDraggingChanged(FlagCallback callback) { m_onDraggingChanged = std::move(callback); }
  void setOnLoadFailed(FailureCallback callback) { m_onLoadFailed = std::move(callback); }

  // How long a download of a dropped address may wait for the server, and may take at most.
  void setDownloadTimeoutMs(int ms);
  void setDownloadDeadlineMs(int ms);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // True when there is something to decode or download; what it brings arrives later.
  bool handleDrop(const QMimeData* mime);
  // Decodes the files, and the image data when no file gives an image, on the thread pool.
  void decodeDropped(const QStringList& files, const QByteArray& data);
  void downloadRemoteImage(const QUrl& url);
  void handleRemoteImageData(bool failed, const QString& error, const QByteArray& data,
                             bool timedOut);
  void deliverImage(const InputImage& image);
  void reportDragging(bool dragging);
  void reportFailure(const QString& message);

  ImagesCallback m_onImagesDropped;
  FlagCallback m_onLoadingChanged;
  FlagCallback m_onDraggingChanged;
  FailureCallback m_onLoadFailed;
  ImageFetcher* m_fetcher;
};
