/*
 * Brings images from chosen files, a screen capture or a typed address into a ModelSession. Each
 * action takes the active session when it starts and holds it in a QPointer, because the answer
 * comes back later through a callback. Files and downloaded bytes are decoded on the decoder's
 * pool, and the results return to this object's thread. Before adding anything, the callbacks ask
 * isOpen whether the session is still in the workspace. Failures the user should see leave through
 * reportLoadFailure, the rest through the log.
 */
#include "views/generate/InputImageActions.h"

#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "platform/BackgroundWork.h"
#include "platform/Browser.h"
#include "platform/FileChooser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/ScreenCapture.h"
#include "platform/ScreenCapturePermission.h"
#include "services/InputImage.h"
#include "views/generate/InputImageText.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

using pictavo::logLine;

const QString InputImageActions::kCaptureAlertTitle =
    QStringLiteral("Screen Recording Permission Required");

namespace {

// Passes on the title and the name filter but not request.room, so the dialog is not told the
// limit as a number; loadSelectedFiles cuts the answer down to it.
void showFileDialog(const InputImageActions::ChooserRequest& request, QObject* context,
                    InputImageActions::ChooserAnswer answer) {
  platform::FileChooser::Request chooser;
  chooser.title = request.message;
  chooser.nameFilter = request.nameFilter;
  platform::FileChooser::open(chooser, context, std::move(answer));
}

void showAlert(const QString& title, const QString& text) {
  // show returns at once, so the box lives on the heap and deletes itself when closed. It has no
  // parent, hence the application-wide modality.
  auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok);
  box->setInformativeText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

}  // namespace

void InputImageActions::decodeFiles(const QStringList& paths, QObject* context,
                                    std::function<void(QList<DecodedFile>)> done) {
  // The paths are copied and the side is worked out here, on the calling thread, before the job
  // starts; the worker uses just these captured values.
  std::function<QList<DecodedFile>()> decode = [paths, side = InputImage::shownSideForScreens()] {
    QList<DecodedFile> files;
    // A file that cannot be decoded still gets an entry, so the results match the paths one for
    // one and in order, and the caller can name the file that failed.
    for (const QString& path : paths)
      files.append(DecodedFile{QFileInfo(path).fileName(), InputImage::fromFile(path, side)});
    return files;
  };
  // A photo's decode may take seconds in one call: it holds no turn of the processors.
  pictavo::runInBackground(platform::ImageDecoder::workPool(), context, std::move(decode),
                           std::move(done), platform::WorkPools::Load::lengthy);
}

// The workspace is held by reference and has to outlive this object. The fetcher is a child and is
// deleted with it.
InputImageActions::InputImageActions(WorkspaceStore& workspace, QObject* parent)
    : QObject(parent), m_workspace(workspace), m_fetcher(new ImageFetcher(this)) {}

InputImageActions::~InputImageActions() = default;

void InputImageActions::setURLTimeoutMs(int ms) { m_fetcher->setTimeoutMs(ms); }
void InputImageActions::setURLDeadlineMs(int ms) { m_fetcher->setDeadlineMs(ms); }

bool InputImageActions::isOpen(const QPointer<ModelSession>& session) const {
  // The pointer turns null when the session is deleted; the search covers one that still exists
  // but is no longer among the workspace's sessions.
  return session && m_workspace.sessions().contains(session.data());
}

void InputImageActions::setIsLoadingURLImage(bool loading) {
  // A repeated value emits nothing, so listeners hear of real changes alone.
  if (m_isLoadingURLImage == loading) return;
  m_isLoadingURLImage = loading;
  Q_EMIT isLoadingURLImageChanged();
}

// ---- File chooser

void InputImageActions::selectImages() {
  ModelSession* session = m_workspace.activeSession();
  if (!session) return;
  const qsizetype maximum = session->inputCapacity();
  // Example inputs make way for the user's files, as they do for a drop, so they leave the
  // room as it is; a list over the capacity leaves none.
  const qsizetype own = session->hasExampleInputs() ? 0 : session->inputImages().size();
  // With a capacity of 4, three images of the user's own leave 1, and example images leave 4. Five
  // images would give -1, which mid in loadSelectedFiles would take as "all the rest"; qMax makes
  // it 0.
  const qsizetype room = qMax<qsizetype>(0, maximum - own);
  ChooserRequest request;
  request.message = QStringLiteral("Select up to %1 image(s)").arg(room);
  request.room = room;
  request.nameFilter = platform::ImageDecoder::nameFilter();

  // A chooser set through setFileChooser gets no context object, so the answer has to find out for
  // itself whether this object still exists.
  QPointer<InputImageActions> self(this);
  QPointer<ModelSession> target(session);
  auto answer = [self, target, room, maximum](std::optional<QStringList> paths) {
    if (!self) return;
    // No value means the user cancelled. An empty list is an answer and ends quietly in
    // loadSelectedFiles.
    if (!paths) {
      logLine(QStringLiteral("❌ No images selected"));
      return;
    }
    self->loadSelectedFiles(target, *paths, room, maximum);
  };
  if (m_chooser)
    m_chooser(request, std::move(answer));
  else
    showFileDialog(request, this, std::move(answer));
}

void InputImageActions::loadSelectedFiles(QPointer<ModelSession> session, const QStringList& paths,
                                          qsizetype room, qsizetype maximum) {
  // Keeps the first files in the order chosen: five paths with room for 2 give the first two, and
  // with room 0 none, so no decoding starts.
  const QStringList kept = paths.mid(0, room);
  if (kept.isEmpty()) return;
  // Capturing this is enough here: decodeFiles gets it as the context and drops the call once it
  // is gone.
  std::function<void(QList<DecodedFile>)> add = [this, session, maximum](QList<DecodedFile> files) {
    QList<InputImage> images;
    bool tooLarge = false;
    for (const DecodedFile& file : files) {
      if (!file.decoded.ok()) {
        if (file.decoded.tooLarge())
          logLine(QStringLiteral("❌ ") + platform::ImageDecoder::tooLargeText(file.decoded.result));
        // Collected over the loop, so several oversized files give one message. Files that fail
        // for another reason are just logged, and the readable ones are still added.
        tooLarge = tooLarge || file.decoded.tooLarge();
        logLine(QStringLiteral("❌ Failed to load image from: ") + file.name);
        continue;
      }
      images.append(file.decoded.image);
      logLine(QStringLiteral("✅ Image loaded: ") + file.name);
    }
    // Reported before the session is checked: the user hears of an oversized file even if the tab
    // has been closed meanwhile.
    if (tooLarge) reportLoadFailure(inputimagetext::kFileLoadFailed);
    if (images.isEmpty() || !isOpen(session)) return;
    session->addInputImages(images);
    // The count is read back after the addition. The maximum is the capacity from when the chooser
    // was opened and serves this log line alone.
    logLine(QStringLiteral("✅ Total input images: %1/%2")
                .arg(session->inputImages().size())
                .arg(maximum));
  };
  decodeFiles(kept, this, std::move(add));
}

// ---- Screen capture

void InputImageActions::captureScreen() {
  ModelSession* session = m_workspace.activeSession();
  if (!session) return;
  namespace permission = platform::ScreenCapturePermission;
  // Asks for permission just when the first check says it is missing; a granted request goes
  // straight on to the capture.
  if (!permission::preflight()) {
    logLine(QStringLiteral("📸 Requesting screen recording permission..."));
    if (!permission::request()) {
      logLine(QStringLiteral("⚠️ Screen recording permission not granted - showing alert"));
      // Put off until control is back in the event loop, so the alert does not open inside the
      // action that led here. With this as context it is dropped if the object goes first.
      QTimer::singleShot(0, this, &InputImageActions::showScreenRecordingAlert);
      return;
    }
  }
  logLine(QStringLiteral("📸 Starting screen capture..."));
  // Held from before the capture, so the picture goes to this session even if another is active by
  // the time the user has finished.
  QPointer<ModelSession> target(session);
  namespace capture = platform::ScreenCapture;
  capture::capture(this, [this, target](const capture::Result& result) {
    if (result.tooLarge) reportLoadFailure(inputimagetext::kFileLoadFailed);
    if (const QString failed = capture::failureToast(result); !failed.isEmpty())
      reportLoadFailure(failed);
    // The failure messages come first because this return ends every outcome that logOutcome turns
    // down, before the image is used.
    if (!capture::logOutcome(result)) return;
    logLine(QStringLiteral("📸 Screen capture completed"));
    logLine(QStringLiteral("✅ Captured image loaded!"));
    if (!isOpen(target)) return;
    target->addInputImage(result.image);
    logLine(QStringLiteral("✅ Screen capture added. Total: %1").arg(target->inputImages().size()));
  });
}

void InputImageActions::showScreenRecordingAlert() {
  // There is no privacy settings page to send the user to: the note says what the desktop
  // lacks, and "OK" is the only answer.
  const QString text =
      platform::ScreenCapturePermission::note(platform::ScreenCapturePermission::Kind::unavailable);
  if (m_alert)
    m_alert(kCaptureAlertTitle, text);
  else
    showAlert(kCaptureAlertTitle, text);
}

// ---- Typed URL

void InputImageActions::loadImageFromURL() {
  ModelSession* session = m_workspace.activeSession();
  if (!session) return;
  const QString typed = session->imageURL();
  // The trimmed text is what gets parsed; the typed text is kept for the log.
  const QString text = inputimagetext::trimmedURLText(typed);
  const QUrl url = inputimagetext::typedAddress(text);
  if (text.isEmpty() || !url.isValid()) {
    logLine(QStringLiteral("❌ Invalid URL: ") + typed);
    // Blank space is no address at all; anything else is one the user can correct.
    if (!text.isEmpty())
      reportLoadFailure(
          inputimagetext::urlLoadFailedText(inputimagetext::URLFailure::invalidAddress));
    return;
  }
  logLine(QStringLiteral("🌐 Loading image from URL: ") + platform::Browser::loggableAddress(url));
  // Stays set through download and decoding. It is cleared in one of two places: on a failed
  // fetch, or first thing in the add callback, before that can return.
  setIsLoadingURLImage(true);
  QPointer<ModelSession> target(session);
  // Only https, or http on loopback, is fetched; anything else (file: among them) fails here
  // as a download error without being read.
  m_fetcher->fetch(url, this, [this, target, url](const ImageFetcher::Result& fetched) {
    if (!fetched.ok()) {
      setIsLoadingURLImage(false);
      logLine(QStringLiteral("❌ Download error: ") +
              platform::Browser::withLoggableAddress(fetched.errorString, url));
      reportLoadFailure(
          inputimagetext::urlLoadFailedText(inputimagetext::downloadFailure(url, fetched)));
      return;
    }
    // The fetched result is passed by reference, so the bytes are captured by value to last until
    // the worker has decoded them.
    std::function<InputImage::Loaded()> decode = [data = fetched.data,
                                                  side = InputImage::shownSideForScreens()] {
      return InputImage::fromBytes(data, side);
    };
    std::function<void(InputImage::Loaded)> add = [this, target](InputImage::Loaded decoded) {
      setIsLoadingURLImage(false);
      // Adds the size details to the log and carries on: the check below still reports the
      // failure. Unlike chosen files, a download that cannot be decoded gives a message whatever
      // the reason.
      if (decoded.tooLarge())
        logLine(QStringLiteral("❌ ") + platform::ImageDecoder::tooLargeText(decoded.result));
      if (!decoded.ok()) {
        logLine(QStringLiteral("❌ Invalid image data from URL"));
        reportLoadFailure(
            inputimagetext::urlLoadFailedText(inputimagetext::decodeFailure(decoded.result)));
        return;
      }
      const InputImage image = decoded.image;
      logLine(QStringLiteral("✅ Image loaded from URL!"));
      if (!isOpen(target)) return;
      target->addInputImage(image);
      logLine(QStringLiteral("✅ URL image added. Total: %1").arg(target->inputImages().size()));
      // Cleared just after the image was added. A failed address returns earlier and stays in the
      // field, where the user can correct it.
      target->setImageURL(QString());
    };
    pictavo::runInBackground(platform::ImageDecoder::workPool(), this, std::move(decode),
                             std::move(add), platform::WorkPools::Load::lengthy);
  });
}
