/*
 * Builds the scrolling result column (title, preview, generation time, action buttons) and keeps
 * it in step with one session at a time. The session's signals refresh the preview and the button
 * state, while the time label has a connection of its own because it changes far more often.
 * Clicks come back through the preview's and the buttons' callbacks, are checked against the
 * session's results, and go on to the owner's optional Actions, to the clipboard, to the share
 * menu or to the file layer. A session that is destroyed is replaced by none, which leaves the
 * column empty but usable.
 */
#include "views/generate/OutputPanelContent.h"

#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Log.h"
#include "platform/ShareMenu.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerationTimeLabel.h"
#include "views/generate/MetalButton.h"
#include "views/generate/ResultActionButtons.h"
#include "views/generate/ResultPreviewView.h"
#include "workspace/ModelSession.h"

namespace {
constexpr int kSideMargin = 28;
constexpr int kBottomMargin = 28;
constexpr int kSpacing = 18;
constexpr int kTimeSpacing = 14;
constexpr int kTitleTopSpace = 16;
constexpr int kMinimumBottomSpace = 20;
constexpr double kMaxPreviewSide = 500;
}  // namespace

// The width and the session are set last, since both reach into the preview, and the session also
// into the buttons and the time label, which have to exist by then.
OutputPanelContent::OutputPanelContent(ModelSession* session, Actions actions, QWidget* parent)
    : QScrollArea(parent), m_actions(std::move(actions)) {
  viewstyle::setUpScrollColumn(*this);

  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kSideMargin, 0, kSideMargin, kBottomMargin);
  layout->setSpacing(kSpacing);

  m_title = new StyledLabel(titleText, 16, QFont::Bold);
  m_title->setContentsMargins(0, kTitleTopSpace, 0, 0);
  layout->addWidget(m_title);

  m_preview =
      new ResultPreviewContainerView([this](int index) { tapImage(index); },
                                     [this](const QString& path) { downloadComplete(path); });
  layout->addWidget(m_preview, 0, Qt::AlignLeft);

  auto* details = new QVBoxLayout;
  details->setSpacing(kTimeSpacing);
  m_time = new GenerationTimeLabel;
  m_time->hide();
  details->addWidget(m_time, 0, Qt::AlignLeft);
  m_buttons = new ResultActionButtons([this] { copyImageURLs(); }, [this] { shareImages(); },
                                      [this] { downloadImages(); });
  details->addWidget(m_buttons);
  layout->addLayout(details);
  layout->addSpacerItem(
      new QSpacerItem(0, kMinimumBottomSpace, QSizePolicy::Minimum, QSizePolicy::Expanding));
  // From here the scroll area owns the column, and with it the widgets in its layout.
  setWidget(column);

  setPanelWidth(kDefaultPanelWidth);
  setSession(session);
}

// QObject would drop these connections only in its own destructor, after this class's members are
// gone. Dropping them first keeps a session's signal from reaching a half-destroyed column.
OutputPanelContent::~OutputPanelContent() {
  for (const auto& c : m_connections) disconnect(c);
}

MetalButton* OutputPanelContent::copyURLButton() const { return m_buttons->copyButton(); }
MetalButton* OutputPanelContent::shareButton() const { return m_buttons->shareButton(); }
MetalButton* OutputPanelContent::downloadButton() const { return m_buttons->downloadButton(); }

// The smallest of three limits, and never below zero. A panel 400 wide gives min(380, 500, 344) =
// 344, one 600 wide gives 500, and one 40 wide gives 0 because the margins alone take 56.
double OutputPanelContent::previewSide(double panelWidth) {
  return qMax(0.0, std::min({panelWidth * 0.95, kMaxPreviewSide, panelWidth - 2 * kSideMargin}));
}

// One decimal, and a point as the separator whatever the locale: 12.34 gives "12.3 sec".
QString OutputPanelContent::timeText(double seconds) {
  return QString::asprintf("%.1f sec", seconds);
}

void OutputPanelContent::setPanelWidth(double width) {
  m_panelWidth = width;
  // The cast drops the fraction, so the preview is never wider than the computed side.
  m_preview->setSide(int(previewSide(width)));
}

// Binding only listens for later changes, so the present state of the session is shown here by
// hand. Null is allowed: no results, a count of 0 and no time.
void OutputPanelContent::setSession(ModelSession* session) {
  bindSession(session);
  m_preview->refresh(session);
  m_buttons->setResultCount(session ? session->generatedImages().size() : 0);
  refreshTime();
}

void OutputPanelContent::bindSession(ModelSession* session) {
  // The old session's connections go first; otherwise its signals would keep refreshing a column
  // that now shows another tab.
  for (const auto& c : m_connections) disconnect(c);
  m_connections.clear();
  m_session = session;
  if (!session) return;
  // Reads m_session when it runs instead of capturing the pointer, so it shows whichever session
  // is bound at that moment.
  const auto results = [this] {
    m_preview->refresh(m_session);
    m_buttons->setResultCount(m_session ? m_session->generatedImages().size() : 0);
  };
  // The loop needs the signals to share one signature. A signal with other parameters has to be
  // connected on its own.
  for (auto signal :
       {&ModelSession::generatedImagesChanged, &ModelSession::isGeneratingChanged,
        &ModelSession::lastGenerationFailedChanged, &ModelSession::lastGenerationErrorChanged,
        &ModelSession::isLoadingExampleChanged, &ModelSession::modelChanged})
    m_connections << connect(session, signal, this, results);
  // The clock ticks ten times a second: only the time text follows it.
  m_connections << connect(session, &ModelSession::metadataChanged, this,
                           &OutputPanelContent::refreshTime);
  // QObject emits destroyed from its own destructor, when the ModelSession part is already gone.
  // Passing null refreshes the column without reading from that object.
  m_connections << connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); });
}

// A time of 0 hides the label and leaves its old text in place; the text is set before the label
// is shown again, so an outdated time does not appear.
void OutputPanelContent::refreshTime() {
  const double seconds = m_session ? m_session->generationTime() : 0;
  if (seconds > 0) m_time->setText(timeText(seconds));
  m_time->setVisible(seconds > 0);
}

// An onImageTap handler takes over completely: the index and loaded-image checks of
// openImageModal() are then skipped and fall to that handler.
void OutputPanelContent::tapImage(int index) {
  if (m_actions.onImageTap) {
    m_actions.onImageTap(index);
    return;
  }
  openImageModal(index);
}

void OutputPanelContent::downloadComplete(const QString& path) {
  if (m_actions.onDownloadComplete) m_actions.onDownloadComplete(path);
}

void OutputPanelContent::openImageModal(int index) {
  const QList<GeneratedImageItem> items =
      m_session ? m_session->generatedImages() : QList<GeneratedImageItem>{};
  // The index may be outdated, and a result can be listed before its picture is there. In either
  // case nothing opens and only a log line is written.
  if (index >= 0 && index < items.size() && items[index].image) {
    if (m_actions.openImageModal) m_actions.openImageModal(index);
    return;
  }
  pictavo::logLine(QStringLiteral("⚠️ Image not loaded yet at index %1").arg(index));
}

// Results without a URL are passed over, and the first URL found is the one copied. With results
// that have none, A and B, the clipboard gets A.
void OutputPanelContent::copyImageURLs() {
  QStringList urls;
  if (m_session)
    for (const GeneratedImageItem& item : m_session->generatedImages())
      if (item.url) urls << *item.url;
  if (urls.isEmpty()) {
    pictavo::logLine(QStringLiteral("❌ No URLs to copy"));
    return;
  }
  QGuiApplication::clipboard()->setText(urls.first());
  pictavo::logLine(QStringLiteral("✅ URL copied to clipboard"));
  if (m_actions.showToast) m_actions.showToast(QStringLiteral("Copied URL"), false);
}

// Takes the results whose picture is loaded and skips the rest. Missing bytes or a missing URL
// travel as empty values, and with nothing to share no menu opens.
void OutputPanelContent::shareImages() {
  pictavo::logLine(QStringLiteral("🔵 Share button clicked!"));
  QList<platform::ShareItem> items;
  if (m_session)
    for (const GeneratedImageItem& item : m_session->generatedImages())
      if (item.image)
        items << platform::ShareItem{.image = *item.image,
                                     .bytes = item.imageData.value_or(QByteArray()),
                                     .url = item.url.value_or(QString()),
                                     .fileName = {}};
  if (items.isEmpty()) {
    pictavo::logLine(QStringLiteral("❌ No images to share"));
    return;
  }
  platform::ShareMenu::popup(items, QCursor::pos(), this,
                             [this](const QString& message, bool isError) {
                               if (m_actions.showToast) m_actions.showToast(message, isError);
                             });
  pictavo::logLine(QStringLiteral("✅ Share picker shown with %1 image(s)").arg(items.size()));
}

void OutputPanelContent::downloadImages() {
  const QList<GeneratedImageItem> items =
      m_session ? m_session->generatedImages() : QList<GeneratedImageItem>{};
  ResultImageFiles::downloadAll(
      items, QDateTime::currentDateTime(), this,
      [this](const ResultImageFiles::DownloadResult& result) { downloaded(result); });
}

// The kind of path tells the cases apart: a folder means several files and a toast with their
// count, a file means a single picture. Each case prefers showFileToast, which also gets the path.
// Without it a folder falls back to the plain toast and a file to onDownloadComplete.
void OutputPanelContent::downloaded(const ResultImageFiles::DownloadResult& result) {
  // A Download that failed (logged by the file layer) raises no toast, also when it got
  // partway.
  if (!result.error.isEmpty() || result.count <= 0) return;
  if (QFileInfo(result.path).isDir()) {
    const QString message = QStringLiteral("%1 images downloaded").arg(result.count);
    if (m_actions.showFileToast)
      m_actions.showFileToast(message, result.path);
    else if (m_actions.showToast)
      m_actions.showToast(message, false);
    return;
  }
  if (m_actions.showFileToast)
    m_actions.showFileToast(QStringLiteral("Downloaded"), result.path);
  else
    downloadComplete(result.path);
}
