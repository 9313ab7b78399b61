/*
 * Turns a drop into input images. handleDrop reads the drag's data while it exists and picks one
 * route: a web download, local files or image bytes. Files and bytes are decoded in the background
 * and come back to a second lambda, which logs the outcome and hands the images to
 * m_onImagesDropped. A download first passes through handleRemoteImageData and is then decoded in
 * the same way; the loading flag goes on when it starts and off when it fails or its decode ends.
 * Each callback is tested before it is called, so it may be left unset.
 */
#include "views/generate/ImageDropView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "views/generate/InputImageText.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");
const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");
const QString kJpeg = QStringLiteral("image/jpeg");

// QUrl lower-cases the scheme when it parses an address, so these plain comparisons also match one
// written in capitals.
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
void ImageDropView::setDownloadDeadlineMs(int ms) { m_fetcher->setDeadlineMs(ms); }

void ImageDropView::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* mime = event->mimeData();
  bool usable = false;
  for (const QString& format : acceptedFormats()) usable = usable || mime->hasFormat(format);
  // Qt sends move and drop events only to a widget that accepted the enter event, so dragMoveEvent
  // does not test the formats again.
  if (!usable) {
    event->ignore();
    return;
  }
  pictavo::logLine(QStringLiteral("🎯 AppKit drag entered"));
  reportDragging(true);
  // Set to copy whatever the source proposes, so that a source offering a move does not remove its
  // original. accept() keeps this action, where acceptProposedAction() would put the source's own
  // back.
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
  // A drop is not followed by a leave event, so the hover report has to be ended here.
  reportDragging(false);
  pictavo::logLine(QStringLiteral("📋 Pasteboard types: ") + formatList(mime->formats()));

  // C's data, taken now: the drag's data is gone once the drop has been handled. Only the
  // first format present is tried.
  QByteArray data;
  for (const QString& format : {kPng, kTiff, kJpeg}) {
    if (!mime->hasFormat(format)) continue;
    data = mime->data(format);
    break;
  }

  // A: the address list. The first web address wins over everything; files are read only
  // when there is none.
  QStringList files;
  if (mime->hasFormat(kUriList)) {
    const QList<QUrl> urls = mime->urls();
    pictavo::logLine(QStringLiteral("📁 Got %1 URL(s) from pasteboard").arg(urls.size()));
    // Files are only collected here, and a web address returns at once: a list of file, web
    // address, file downloads the address and opens neither file. Addresses of other schemes are
    // passed over.
    for (const QUrl& url : urls) {
      if (url.isLocalFile()) {
        files << url.toLocalFile();
      } else if (isWebScheme(url)) {
        pictavo::logLine(QStringLiteral("🌐 Remote URL detected: ") +
                         platform::Browser::loggableAddress(url));
        downloadRemoteImage(url);
        return true;
      }
    }
    // Files that give no image fall through to the data (C), on the pool as well.
    if (!files.isEmpty()) {
      decodeDropped(files, data);
      return true;
    }
  }

  // B: one address as text. Text can come from any web page, so a file address in it is never
  // read from disk: it goes to the downloader, which refuses it.
  QString text;
  // Addresses can remain in the list at this point only if none was a file or a web address. The
  // first then has some other scheme, matches neither branch below and leaves the drop to the
  // image data; the plain text is not looked at in that case.
  const bool fromList = mime->hasFormat(kUriList) && !mime->urls().isEmpty();
  if (fromList)
    text = mime->urls().first().toString();
  else if (mime->hasFormat(kPlainText))
    text = mime->text();
  // Strict parsing rejects text with characters an address may not hold, such as spaces, instead
  // of repairing it. A single word still parses as a valid relative address, but it has no scheme
  // and so also falls through to the image data.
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

  // C: image data.
  if (!data.isEmpty()) {
    decodeDropped({}, data);
    return true;
  }
  pictavo::logLine(QStringLiteral("❌ No compatible image found"));
  return false;
}

namespace {

struct DroppedImages {
  QList<InputImage> images;
  QStringList loadedNames;  // the files that gave an image, in order
  QStringList tooLarge;     // why each image over the budget was refused
  bool fromData = false;    // the images came from the drag's data
};

// Runs on the pool and works only on its arguments, never on the widget. A file over the budget
// leaves its reason in tooLarge, while one that is merely unreadable is skipped without a trace;
// neither stops the files after it.
DroppedImages decodeOffMainThread(const QStringList& files, const QByteArray& data, int side) {
  namespace decoder = platform::ImageDecoder;
  DroppedImages dropped;
  for (const QString& path : files) {
    const InputImage::Loaded loaded = InputImage::fromFile(path, side);
    if (loaded.tooLarge()) dropped.tooLarge << decoder::tooLargeText(loaded.result);
    if (!loaded.ok()) continue;
    dropped.images << loaded.image;
    dropped.loadedNames << QFileInfo(path).fileName();
  }
  // One decoded file is enough to leave the data unread, so a drag that carries both a file and
  // its picture does not bring the image twice.
  if (!dropped.images.isEmpty() || data.isEmpty()) return dropped;
  const InputImage::Loaded loaded = InputImage::fromBytes(data, side);
  if (loaded.tooLarge()) dropped.tooLarge << decoder::tooLargeText(loaded.result);
  if (loaded.ok()) dropped.images << loaded.image;
  // Set even when the bytes gave no image; decodeDropped reads it only after it has found images
  // to deliver.
  dropped.fromData = true;
  return dropped;
}

}  // namespace

void ImageDropView::decodeDropped(const QStringList& files, const QByteArray& data) {
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [files, data, side = InputImage::shownSideForScreens()] {
        return decodeOffMainThread(files, data, side);
      },
      [this](const DroppedImages& dropped) {
        for (const QString& name : dropped.loadedNames)
          pictavo::logLine(QStringLiteral("✅ Local image loaded: ") + name);
        for (const QString& why : dropped.tooLarge) pictavo::logLine(QStringLiteral("❌ ") + why);
        // One report for the whole drop, however many images were too large. Those that did load
        // are still delivered below, so a drop of three files with one over the budget can give
        // both a toast and two images.
        if (!dropped.tooLarge.isEmpty()) reportFailure(inputimagetext::kFileLoadFailed);
        // Returning here means that the images callback is not called with an empty list.
        if (dropped.images.isEmpty()) {
          pictavo::logLine(QStringLiteral("❌ No compatible image found"));
          return;
        }
        if (dropped.fromData)
          pictavo::logLine(QStringLiteral("✅ Image loaded from data!"));
        else
          pictavo::logLine(
              QStringLiteral("✅ Loaded %1 image(s) from file URLs").arg(dropped.images.size()));
        if (m_onImagesDropped) m_onImagesDropped(dropped.images);
      },
      // A photo's decode may take seconds in one call: it holds no turn of the processors.
      platform::WorkPools::Load::lengthy);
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
    handleRemoteImageData(!r.ok(), r.errorString, r.data, r.timedOut);
  });
}

void ImageDropView::handleRemoteImageData(bool failed, const QString& error, const QByteArray& data,
                                          bool timedOut) {
  // Loading is switched off on both paths: at once for a failed download, and otherwise when the
  // decode's result arrives.
  if (failed) {
    if (m_onLoadingChanged) m_onLoadingChanged(false);
    pictavo::logLine(QStringLiteral("❌ Download error: ") + error);
    // Only a timeout reaches the user as a toast; other download errors are just logged.
    if (timedOut) reportFailure(inputimagetext::kURLLoadFailed);
    return;
  }
  // The spinner stays until the image is decoded, off the main thread.
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [data, side = InputImage::shownSideForScreens()] {
        return InputImage::fromBytes(data, side);
      },
      [this](const InputImage::Loaded& result) {
        if (m_onLoadingChanged) m_onLoadingChanged(false);
        if (result.tooLarge()) {
          pictavo::logLine(QStringLiteral("❌ ") +
                           platform::ImageDecoder::tooLargeText(result.result));
          reportFailure(inputimagetext::kURLLoadFailed);
        }
        // Bytes that are no image end here with a log line alone. The toast above is kept for
        // images over the budget.
        if (!result.ok()) {
          pictavo::logLine(QStringLiteral("❌ Invalid image data"));
          return;
        }
        pictavo::logLine(QStringLiteral("✅ Remote image downloaded!"));
        deliverImage(result.image);
      },
      platform::WorkPools::Load::lengthy);
}

void ImageDropView::deliverImage(const InputImage& image) {
  if (m_onImagesDropped) m_onImagesDropped({image});
}

void ImageDropView::reportFailure(const QString& message) {
  if (m_onLoadFailed) m_onLoadFailed(message);
}

// Queued calls to one object run in the order they were posted, so the callback sees the same
// sequence of true and false as the drag events. With this as the context, Qt drops a pending call
// if the widget is destroyed first.
void ImageDropView::reportDragging(bool dragging) {
  QMetaObject::invokeMethod(
      this,
      [this, dragging] {
        if (m_onDraggingChanged) m_onDraggingChanged(dragging);
      },
      Qt::QueuedConnection);
}
