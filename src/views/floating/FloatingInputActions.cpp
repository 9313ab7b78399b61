#include "views/floating/FloatingInputActions.h"

#include <QFileInfo>
#include <QFuture>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/FileChooser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"

using pictavo::logLine;

const QString FloatingInputActions::kCaptureAlertTitle =
    QStringLiteral("Screen Recording Permission Required");

namespace {

struct ChosenFiles {
  QList<InputImage> images;
  QStringList unreadable;  // file names, in the order chosen
  QStringList tooLarge;    // why each image over the decoder's budget was refused
};

// Reads the chosen files in order until `wanted` images are in hand; the rest are never opened,
// so choosing a whole folder costs no more than the images that can be used.
ChosenFiles readChosenFiles(const QStringList& paths, qsizetype wanted, int side) {
  ChosenFiles files;
  for (const QString& path : paths) {
    if (files.images.size() >= wanted) break;
    const InputImage::Loaded result = InputImage::fromFile(path, side);
    if (result.tooLarge()) files.tooLarge << platform::ImageDecoder::tooLargeText(result.result);
    if (result.ok())
      files.images << result.image;
    else
      files.unreadable << QFileInfo(path).fileName();
  }
  return files;
}

}  // namespace

FloatingInputActions::Limits FloatingInputActions::limitsOf(const AIModel& model) {
  Limits limits;
  limits.multiple = model.parameters.supportsMultipleImages.value_or(false);
  limits.limit = qMax<qsizetype>(0, model.parameters.maxImages.value_or(1));
  return limits;
}

FloatingInputActions& FloatingInputActions::of(FloatingPanelHost& host) {
  ModelSession& session = host.session();
  if (auto* existing =
          session.findChild<FloatingInputActions*>(QString(), Qt::FindDirectChildrenOnly))
    return *existing;
  return *new FloatingInputActions(host, session);
}

FloatingInputActions::FloatingInputActions(FloatingPanelHost& host, ModelSession& session)
    : QObject(&session),
      m_host(host),
      m_hostObject(dynamic_cast<QObject*>(&host)),
      m_hostIsObject(m_hostObject != nullptr),
      m_session(session),
      m_fetcher(new ImageFetcher(this)) {}

FloatingInputActions::~FloatingInputActions() = default;

FloatingPanelHost* FloatingInputActions::host() const {
  if (m_hostIsObject && !m_hostObject) return nullptr;
  return &m_host;
}

void FloatingInputActions::setURLTimeoutMs(int ms) { m_fetcher->setTimeoutMs(ms); }
void FloatingInputActions::setURLDeadlineMs(int ms) { m_fetcher->setDeadlineMs(ms); }

bool FloatingInputActions::takesInputImages() const { return m_session.model().features.img2img; }

bool FloatingInputActions::addWithinLimit(const Limits& limits, const InputImage& image,
                                          const QString& what) {
  QList<InputImage> images = m_session.inputImages();
  if (!limits.multiple) {
    m_session.setInputImages({image});
    logLine(QStringLiteral("✅ %1 image replaced (single image model)").arg(what));
    return true;
  }
  if (images.size() >= limits.limit) {
    if (FloatingPanelHost* panel = host())
      panel->presentToast(
          QStringLiteral("Maximum %1 images allowed. Remove one first.").arg(limits.limit));
    logLine(QStringLiteral("⚠️ Max limit reached: %1").arg(limits.limit));
    return false;
  }
  images.append(image);
  m_session.setInputImages(images);
  logLine(QStringLiteral("✅ %1 image added. Total: %2/%3")
              .arg(what)
              .arg(images.size())
              .arg(limits.limit));
  return true;
}

// ---- File chooser

void FloatingInputActions::selectImage() {
  if (m_choosing) {
    if (m_chooser) {
      m_chooser->raise();
      m_chooser->activateWindow();
    }
    return;
  }
  const Limits limits = limitsOf(m_session.model());
  FloatingPanelHost* panel = host();
  platform::FileChooser::Request request;
  request.title = limits.multiple ? QStringLiteral("Select images (max %1)").arg(limits.limit)
                                  : QStringLiteral("Select an image");
  request.multiple = limits.multiple;
  request.nameFilter = platform::ImageDecoder::nameFilter();
  // Qt's dialog is a child of the panel window, so it stays above that always-on-top window and
  // goes with it.
  request.parent = panel ? panel->panelWindow() : nullptr;
  request.modality = Qt::NonModal;
  m_choosing = true;
  platform::FileChooser::open(
      request, this,
      [this, limits](std::optional<QStringList> paths) {
        m_choosing = false;
        if (paths) loadChosenFiles(*paths, limits);
      },
      [this](QFileDialog* dialog) { m_chooser = dialog; });
}

void FloatingInputActions::loadChosenFiles(const QStringList& paths, const Limits& limits) {
  if (paths.isEmpty()) return;
  const qsizetype wanted =
      limits.multiple ? qMax<qsizetype>(0, limits.limit - m_session.inputImages().size()) : 1;
  if (wanted == 0) return;
  // Decoded off the GUI thread; dropped when the panel has gone meanwhile.
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [paths, wanted, side = InputImage::shownSideForScreens()] {
        return readChosenFiles(paths, wanted, side);
      },
      [this, limits](const ChosenFiles& files) {
        for (const QString& why : files.tooLarge) logLine(QStringLiteral("❌ ") + why);
        for (const QString& name : files.unreadable)
          logLine(QStringLiteral("❌ Failed to load image from: ") + name);
        applyChosenImages(limits, files.images, int(files.unreadable.size()),
                          !files.tooLarge.isEmpty());
      });
}

void FloatingInputActions::applyChosenImages(const Limits& limits, const QList<InputImage>& images,
                                             int unreadable, bool tooLarge) {
  // Nothing readable: the inputs stay as they were, and the user learns why nothing came. An
  // image refused for its size is told even when others came: it would go missing unseen.
  if ((images.isEmpty() && unreadable > 0) || tooLarge)
    if (FloatingPanelHost* panel = host()) panel->presentToast(inputimagetext::kFileLoadFailed);
  if (images.isEmpty()) return;
  if (!takesInputImages()) return;
  if (!limits.multiple) {
    m_session.setInputImages({images.first()});
    return;
  }
  QList<InputImage> list = m_session.inputImages();
  const qsizetype room = qMax<qsizetype>(0, limits.limit - list.size());
  if (room == 0) return;
  list.append(images.mid(0, room));
  m_session.setInputImages(list);
}

// ---- Screen capture

void FloatingInputActions::captureScreen() {
  // The selector covers the screen and the portal's dialog is its own; a second start while
  // one runs would stack another.
  if (m_capturing) return;
  namespace permission = platform::ScreenCapturePermission;
  if (!permission::preflight()) {
    logLine(QStringLiteral("📸 Requesting screen recording permission..."));
    if (!permission::request()) {
      logLine(QStringLiteral("⚠️ Screen recording permission not granted - showing alert"));
      QTimer::singleShot(0, this, &FloatingInputActions::showScreenRecordingAlert);
      return;
    }
  }
  const Limits limits = limitsOf(m_session.model());
  m_capturing = true;
  namespace capture = platform::ScreenCapture;
  capture::capture(this, [this, limits](const capture::Result& result) {
    m_capturing = false;
    FloatingPanelHost* panel = host();
    if (result.tooLarge && panel) panel->presentToast(inputimagetext::kFileLoadFailed);
    if (const QString failed = capture::failureToast(result); !failed.isEmpty() && panel)
      panel->presentToast(failed, std::nullopt, true);
    if (capture::logOutcome(result)) addCapturedImage(limits, result.image);
  });
}

void FloatingInputActions::addCapturedImage(const Limits& limits, const QImage& image) {
  if (image.isNull() || !takesInputImages()) return;
  addWithinLimit(limits, image, QStringLiteral("Captured"));
}

void FloatingInputActions::showScreenRecordingAlert() {
  // No settings page can grant capture here: the alert says what this desktop offers, and OK
  // is the only answer.
  const QString text =
      platform::ScreenCapturePermission::note(platform::ScreenCapturePermission::Kind::unavailable);
  if (m_alert) {
    m_alert(kCaptureAlertTitle, text);
    return;
  }
  FloatingPanelHost* panel = host();
  auto* box = new QMessageBox(QMessageBox::Warning, kCaptureAlertTitle, kCaptureAlertTitle,
                              QMessageBox::Ok, panel ? panel->panelWindow() : nullptr);
  box->setInformativeText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  // Goes with the panel, like the chooser.
  connect(this, &QObject::destroyed, box, &QObject::deleteLater);
  box->show();
}

// ---- Typed URL

void FloatingInputActions::setURLLoads(int loads) {
  const bool was = isLoadingURLImage();
  m_urlLoads = qMax(0, loads);
  if (was == isLoadingURLImage()) return;
  if (FloatingPanelHost* panel = host()) panel->setLoadingURLImage(isLoadingURLImage());
  Q_EMIT loadingURLImageChanged(isLoadingURLImage());
}

void FloatingInputActions::loadImageFromURL() {
  using inputimagetext::URLFailure;
  const QString text = inputimagetext::trimmedURLText(m_session.imageURL());
  if (text.isEmpty()) return;
  const QUrl url = inputimagetext::typedAddress(text);
  if (!url.isValid()) {
    logLine(QStringLiteral("❌ Invalid URL: ") + m_session.imageURL());
    showURLFailure(URLFailure::invalidAddress);
    return;
  }
  const Limits limits = limitsOf(m_session.model());
  logLine(QStringLiteral("🌐 Loading image from URL: ") + platform::Browser::loggableAddress(url));
  setURLLoads(m_urlLoads + 1);
  // Only https, or http on loopback, is fetched; anything else (file: among them) is refused
  // without being read and ends as a failed download.
  m_fetcher->fetch(url, this, [this, url, limits, text](const ImageFetcher::Result& fetched) {
    if (!fetched.ok()) {
      logLine(QStringLiteral("❌ Download error: ") +
              platform::Browser::withLoggableAddress(fetched.errorString, url));
      applyURLImageData(limits, InputImage(), text, inputimagetext::downloadFailure(url, fetched));
      return;
    }
    pictavo::runInBackground(
        platform::ImageDecoder::workPool(), this,
        [data = fetched.data, side = InputImage::shownSideForScreens()] {
          return InputImage::fromBytes(data, side);
        },
        [this, limits, text](const InputImage::Loaded& decoded) {
          if (decoded.tooLarge())
            logLine(QStringLiteral("❌ ") + platform::ImageDecoder::tooLargeText(decoded.result));
          if (!decoded.ok()) logLine(QStringLiteral("❌ Invalid image data from URL"));
          applyURLImageData(limits, decoded.image, text,
                            inputimagetext::decodeFailure(decoded.result));
        });
  });
}

void FloatingInputActions::showURLFailure(inputimagetext::URLFailure failure) {
  // An error toast, as on the generate screen: a failure never shows the plain toast's check.
  if (FloatingPanelHost* panel = host())
    panel->presentToast(inputimagetext::urlLoadFailedText(failure), std::nullopt, true);
}

void FloatingInputActions::applyURLImageData(const Limits& limits, const InputImage& image,
                                             const QString& loadedText,
                                             inputimagetext::URLFailure failure) {
  setURLLoads(m_urlLoads - 1);
  if (image.isNull()) {
    showURLFailure(failure);
    return;
  }
  if (!takesInputImages()) return;
  if (!addWithinLimit(limits, image, QStringLiteral("URL"))) return;
  // Emptied only while it still holds what was loaded: a new address typed meanwhile stays.
  if (inputimagetext::trimmedURLText(m_session.imageURL()) == loadedText)
    m_session.setImageURL(QString());
}
