#pragma once

#include <QImage>
#include <QList>
#include <QWidget>
#include <functional>

class ImageFetcher;
class QMimeData;
class QUrl;

// The drop target for input images: a container that draws nothing and accepts drags carrying
// file or web addresses, text, or PNG, TIFF or JPEG data. The embedding view places its content
// inside it, so every drag over that content reaches it. A drop is read in a fixed order of
// attempts (addresses, then an address as text, then image data); a web address is downloaded
// through ImageFetcher. Reports through three callbacks, each on the main thread: the images of
// one drop, whether a drag hovers, whether a download runs.
class ImageDropView : public QWidget {
  Q_OBJECT
 public:
  using ImagesCallback = std::function<void(const QList<QImage>&)>;
  using FlagCallback = std::function<void(bool)>;

  // The clipboard formats a drag must carry one of to be taken.
  static const QStringList& acceptedFormats();

  explicit ImageDropView(QWidget* parent = nullptr);

  void setOnImagesDropped(ImagesCallback callback) { m_onImagesDropped = std::move(callback); }
  void setOnLoadingChanged(FlagCallback callback) { m_onLoadingChanged = std::move(callback); }
  // Reported after the drag event has been handled, from the event loop.
  void setOnDraggingChanged(FlagCallback callback) { m_onDraggingChanged = std::move(callback); }

  // How long a download of a dropped address may wait for the server.
  void setDownloadTimeoutMs(int ms);

  // A file dropped from a file manager: a regular file within the download size cap that

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // True when images were found (handed over from the event loop) or a download started.
  bool handleDrop(const QMimeData* mime);
  void downloadRemoteImage(const QUrl& url);
  void handleRemoteImageData(bool failed, const QString& error, const QByteArray& data);
  void deliverImage(const QImage& image);
  void deliverLater(const QList<QImage>& images);
  void reportDragging(bool dragging);

  ImagesCallback m_onImagesDropped;
  FlagCallback m_onLoadingChanged;
  FlagCallback m_onDraggingChanged;
  ImageFetcher* m_fetcher;
};
