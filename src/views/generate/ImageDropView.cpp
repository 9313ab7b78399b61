#include "views/generate/ImageDropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");
const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");
const QString kJpeg = QStringLiteral("image/jpeg");

bool isWebScheme(const QUrl& url) {
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QString formatList(const QStringList& formats) {
  QStringList quoted;
  for (const QString& f : formats) quoted << QLatin1Char('"') + f + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

const QStringList& ImageDropView::acceptedFormats() {
  static const QStringList formats{kUriList, kPlainText, kPng, kTiff, kJpeg};
  return formats;
}

ImageDropView::ImageDropView(QWidget* parent)
    : QWidget(parent), m_fetcher(new ImageFetcher(this)) {
  setAcceptDrops(true);
}

void ImageDropView::setDownloadTimeoutMs(int ms) { m_fetcher->setTimeoutMs(ms); }

void ImageDropView::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* mime = event->mimeData();
  bool usable = false;
  for (const QString& format : acceptedFormats()) usable = usable || mime->hasFormat(format);
  if (!usable) {
    event->ignore();
    return;
  }
  pictavo::logLine(QStringLiteral("🎯 AppKit drag entered"));
  reportDragging(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void ImageDropView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void ImageDropView::dragLeaveEvent(QDragLeaveEvent* event) {
  pictavo::logLine(QStringLiteral("👋 AppKit drag exited"));
  reportDragging(false);
  event->accept();
}

void ImageDropView::dropEvent(QDropEvent* event) {
  if (handleDrop(event->mimeData())) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

bool ImageDropView::handleDrop(const QMimeData* mime) {
  pictavo::logLine(QStringLiteral("📦 AppKit performDragOperation"));
  reportDragging(false);
  pictavo::logLine(QStringLiteral("📋 Pasteboard types: ") + formatList(mime->formats()));

  // A: the address list. Files are read here; the first web address wins over everything.
  if (mime->hasFormat(kUriList)) {
    const QList<QUrl> urls = mime->urls();
    pictavo::logLine(QStringLiteral("📁 Got %1 URL(s) from pasteboard").arg(urls.size()));
    QList<QImage> images;
    for (const QUrl& url : urls) {
      if (url.isLocalFile()) {
        const QImage image = platform::ImageDecoder::readFile(url.toLocalFile());
        if (image.isNull()) continue;
        images << image;
        pictavo::logLine(QStringLiteral("✅ Local image loaded: ") + url.fileName());
      } else if (isWebScheme(url)) {
        pictavo::logLine(QStringLiteral("🌐 Remote URL detected: ") +
                         platform::Browser::loggableAddress(url));
        downloadRemoteImage(url);
        return true;
      }
    }
    if (!images.isEmpty()) {
      pictavo::logLine(QStringLiteral("✅ Loaded %1 image(s) from file URLs").arg(images.size()));
      deliverLater(images);
      return true;
    }
  }

  // B: one address as text. Text can come from any web page, so a file address in it is never
  // read from disk: it goes to the downloader, which refuses it.
  // A file of the address list was read in A already.
  QString text;
  const bool fromList = mime->hasFormat(kUriList) && !mime->urls().isEmpty();
  if (fromList)
    text = mime->urls().first().toString();
  else if (mime->hasFormat(kPlainText))
    text = mime->text();
  const QUrl address(text, QUrl::StrictMode);
  if (!text.isEmpty() && address.isValid()) {
    pictavo::logLine(QStringLiteral("🔗 Got single URL: ") +
                     platform::Browser::loggableAddress(address));
    if (isWebScheme(address)) {
      pictavo::logLine(QStringLiteral("🌐 Remote URL, downloading..."));
      downloadRemoteImage(address);
      return true;
    }
    if (address.scheme() == QLatin1String("file") && !fromList) {
      downloadRemoteImage(address);
      return true;
    }
  }

  // C: image data; only the first format present is tried.
  for (const QString& format : {kPng, kTiff, kJpeg}) {
    if (!mime->hasFormat(format)) continue;
    const QImage image = ImageFetcher::decode(mime->data(format));
    if (image.isNull()) break;
    pictavo::logLine(QStringLiteral("✅ Image loaded from data!"));
    QMetaObject::invokeMethod(
        this, [this, image] { deliverImage(image); }, Qt::QueuedConnection);
    return true;
  }

  pictavo::logLine(QStringLiteral("❌ No compatible image found"));
  return false;
}

void ImageDropView::downloadRemoteImage(const QUrl& url) {
  // Queued like the answer, so the loading-on report always comes first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (m_onLoadingChanged) m_onLoadingChanged(true);
      },
      Qt::QueuedConnection);
  m_fetcher->fetch(url, this, [this](const ImageFetcher::Result& r) {
    handleRemoteImageData(!r.ok(), r.errorString, r.data);
  });
}

void ImageDropView::handleRemoteImageData(bool failed, const QString& error,
                                          const QByteArray& data) {
  if (m_onLoadingChanged) m_onLoadingChanged(false);
  if (failed) {
    pictavo::logLine(QStringLiteral("❌ Download error: ") + error);
    return;
  }
  const QImage image = ImageFetcher::decode(data);
  if (image.isNull()) {
    pictavo::logLine(QStringLiteral("❌ Invalid image data"));
    return;
  }
  pictavo::logLine(QStringLiteral("✅ Remote image downloaded!"));
  deliverImage(image);
}

void ImageDropView::deliverImage(const QImage& image) {
  if (m_onImagesDropped) m_onImagesDropped({image});
}

void ImageDropView::deliverLater(const QList<QImage>& images) {
  QMetaObject::invokeMethod(
      this,
      [this, images] {
        if (m_onImagesDropped) m_onImagesDropped(images);
      },
      Qt::QueuedConnection);
}

void ImageDropView::reportDragging(bool dragging) {
  QMetaObject::invokeMethod(
      this,
      [this, dragging] {
        if (m_onDraggingChanged) m_onDraggingChanged(dragging);
      },
      Qt::QueuedConnection);
}
