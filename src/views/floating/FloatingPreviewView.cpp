/*
 * Shows one fixed batch of results with its input pictures, prompt, model and cost, and lets the
 * user step through, share, download or open them in Quick Look. The current index belongs to the
 * owner and is reached through two callbacks; arrows and Quick Look both change it through step.
 * After a change refresh reads the index back and updates the header, the image area, the strip
 * and an index move in Quick Look. Keys are captured only between the show and hide events.
 */
#include "views/floating/FloatingPreviewView.h"

#include <QAbstractButton>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Log.h"
#include "platform/ShareMenu.h"
#include "views/common/CircleIconButton.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingDetailStyle.h"
#include "views/floating/FloatingImageArea.h"
#include "views/floating/FloatingKeyCapture.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/FloatingPreviewText.h"
#include "views/floating/FloatingScreenHeader.h"
#include "views/floating/FloatingScreenQuickLook.h"
#include "views/floating/FloatingThumbnailStrip.h"
#include "views/history/HairlineDivider.h"
#include "views/history/SelectablePromptText.h"

using pictavo::logLine;

FloatingPreviewView::FloatingPreviewView(AppContext&, Content content,
                                         std::function<int()> currentIndex,
                                         std::function<void(int)> setCurrentIndex,
                                         std::function<void()> onBack,
                                         std::function<void(const QString&)> onDownload,
                                         QWidget* parent)
    : QWidget(parent),
      m_content(std::move(content)),
      m_currentIndex(std::move(currentIndex)),
      m_setCurrentIndex(std::move(setCurrentIndex)),
      m_onBack(std::move(onBack)),
      m_onDownload(std::move(onDownload)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_keys(new FloatingKeyCapture(
          {Qt::Key_Space}, [this](int) { toggleQuickLook(); }, this)),
      m_quickLook(new FloatingScreenQuickLook(
          FloatingScreenQuickLook::LogStyle::preview, [this] { showPreviousImage(); },
          [this] { showNextImage(); }, this)) {
  setObjectName(QStringLiteral("floatingPreview"));
  const floatingdetail::Page built = floatingdetail::buildPage(this, 12);
  QWidget* page = built.content;
  QVBoxLayout* column = built.column;
  m_header = built.header;
  m_imageArea = built.imageArea;
  connect(m_header->backButton(), &QAbstractButton::clicked, this, [this] {
    if (m_onBack) m_onBack();
  });
  connect(m_header->addButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share"),
                              QStringLiteral("shareButton")),
          &QAbstractButton::clicked, this, &FloatingPreviewView::shareCurrentImage);
  connect(m_header->addButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Download"),
                              QStringLiteral("downloadButton")),
          &QAbstractButton::clicked, this, &FloatingPreviewView::downloadCurrentImage);
  connect(m_imageArea, &FloatingImageArea::backwardClicked, this,
          &FloatingPreviewView::showPreviousImage);
  connect(m_imageArea, &FloatingImageArea::forwardClicked, this,
          &FloatingPreviewView::showNextImage);
  connect(m_imageArea, &FloatingImageArea::imageClicked, this, &FloatingPreviewView::openQuickLook);

  m_inputs = new FloatingThumbnailStrip(FloatingThumbnailStrip::Mode::hover,
                                        QStringLiteral("Input Images"), page);
  m_inputs->setObjectName(QStringLiteral("inputsStrip"));
  m_inputs->setVisible(!m_content.inputImages.isEmpty());
  // The index -1 means that no thumbnail is marked, the same value refresh passes while nothing is
  // hovered.
  if (!m_content.inputImages.isEmpty()) m_inputs->setImages(m_content.inputImages, -1);
  connect(m_inputs, &FloatingThumbnailStrip::hovered, this, [this](int index) {
    // A negative index from the strip means no hover and becomes an empty optional, so the rest of
    // the class deals with real positions only.
    setHoveredInputImageIndex(index < 0 ? std::nullopt : std::optional<int>(index));
  });
  column->addWidget(m_inputs);

  auto* details = new QWidget(page);
  details->setObjectName(QStringLiteral("details"));
  auto* detailColumn = new QVBoxLayout(details);
  detailColumn->setContentsMargins(10, 0, 10, 16);
  detailColumn->setSpacing(8);
  auto* prompt = new SelectablePromptText(
      m_content.prompt.isEmpty() ? QStringLiteral("No prompt") : m_content.prompt, 11, details);
  prompt->setObjectName(QStringLiteral("promptText"));
  detailColumn->addWidget(
      floatingdetail::titledBlock(QStringLiteral("Prompt"), prompt, 4, details));
  detailColumn->addWidget(new HairlineDivider(details));
  auto* modelRow = new QHBoxLayout;
  modelRow->setSpacing(12);
  auto* model = floatingdetail::valueText(m_content.model.name, details);
  model->setObjectName(QStringLiteral("modelName"));
  // The stretch of 1 gives the spare width to the model name, while the cost, added with 0 and
  // without word wrap, keeps to its own width at the right.
  modelRow->addWidget(floatingdetail::titledBlock(QStringLiteral("Model"), model, 2, details), 1);
  auto* cost = floatingdetail::valueText(floatingpreview::costText(m_content.model), details);
  cost->setObjectName(QStringLiteral("costText"));
  cost->setWordWrap(false);
  cost->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  cost->setAlignment(Qt::AlignRight);
  QWidget* costBlock = floatingdetail::titledBlock(QStringLiteral("Cost"), cost, 2, details);
  // The helper returns just the container, so its labels are found by search; this aligns the
  // title along with the value.
  for (auto* label : costBlock->findChildren<QLabel*>()) label->setAlignment(Qt::AlignRight);
  modelRow->addWidget(costBlock, 0, Qt::AlignTop);
  detailColumn->addLayout(modelRow);
  column->addWidget(details);
  column->addStretch(1);

  // Comes last because refresh writes to the header, the image area and the strip, which must all
  // exist. No index has been shown yet, so this first call leaves Quick Look alone.
  refresh();
}

FloatingPreviewView::~FloatingPreviewView() = default;

int FloatingPreviewView::currentIndex() const { return m_currentIndex ? m_currentIndex() : 0; }

// The index comes from the owner and is not tied to the size of this batch, so code that indexes
// the images directly asks here first. With an empty batch, index 0 already fails.
bool FloatingPreviewView::hasCurrentImage() const {
  const int index = currentIndex();
  return index >= 0 && index < m_content.images.size();
}

QByteArray FloatingPreviewView::currentImageData() const {
  // QList::value gives empty bytes for an index out of range, so this can be called without
  // checking first.
  return m_content.imageData.value(currentIndex());
}

// The clock must be callable: unlike the owner's callbacks, it is called without a check. It also
// supplies the number in the names of shared and downloaded files.
void FloatingPreviewView::setClock(std::function<QDateTime()> clock) {
  m_clock = std::move(clock);
  refresh();
}

// The instant is the clock's now minus the generation time, so the text reflects how long the run
// took: 12.5 becomes 12,500 ms and reads "12 sec. ago". The clock is read once, so both ends use
// the same now.
QString FloatingPreviewView::relativeTimeText() const {
  const QDateTime now = m_clock();
  const qint64 tookMs = qint64(m_content.generationTime * 1000);
  return floatingpreview::relativeTimeText(now.addMSecs(-tookMs), now);
}

void FloatingPreviewView::refresh() {
  const int index = currentIndex();
  const bool hasImage = hasCurrentImage();
  m_header->setText(relativeTimeText());
  FloatingImageArea::Content area;
  // A hovered input picture takes precedence over the current result, and with neither the area
  // gets empty content. Only the upper bound needs a check, as negative indices never get stored.
  if (m_hoveredInput && *m_hoveredInput < m_content.inputImages.size()) {
    area.input = m_content.inputImages[*m_hoveredInput];
  } else if (hasImage) {
    area.image = m_content.images[index];
    area.imageData = currentImageData();
    // The arrows stop at the ends: with 3 images, index 0 allows forward only, index 1 both, and
    // index 2 backward only.
    area.canGoBackward = index > 0;
    area.canGoForward = index < m_content.images.size() - 1;
  }
  m_imageArea->setContent(area);
  m_inputs->setMarked(m_hoveredInput.value_or(-1));
  // Hovering and a new clock also lead here with the index unchanged; comparing with the last
  // shown one keeps them from disturbing Quick Look.
  const bool moved = m_shownIndex && *m_shownIndex != index;
  m_shownIndex = index;
  if (moved && hasImage) m_quickLook->refresh(index, m_content.images[index], currentImageData());
}

void FloatingPreviewView::setHoveredInputImageIndex(std::optional<int> index) {
  if (index == m_hoveredInput) return;
  m_hoveredInput = index;
  refresh();
}

// Steps do not wrap round: at index 2 of 3 images, a step of 1 gives target 3 and nothing happens.
// The new index goes to the owner first, because refresh reads it back from there.
void FloatingPreviewView::step(int by) {
  const int target = currentIndex() + by;
  if (target < 0 || target >= m_content.images.size()) return;
  if (m_setCurrentIndex) m_setCurrentIndex(target);
  refresh();
}

void FloatingPreviewView::showPreviousImage() { step(-1); }

void FloatingPreviewView::showNextImage() { step(1); }

void FloatingPreviewView::openQuickLook() {
  if (!hasCurrentImage()) return;
  const int index = currentIndex();
  m_quickLook->open(index, m_content.images[index], currentImageData());
}

void FloatingPreviewView::toggleQuickLook() {
  const int index = currentIndex();
  // There is no range check as in openQuickLook: value() turns a bad index into a null image, and
  // the number of images is passed along with it.
  m_quickLook->toggle(index, int(m_content.images.size()), m_content.images.value(index),
                      currentImageData());
}

void FloatingPreviewView::shareCurrentImage() {
  if (!hasCurrentImage()) return;
  const int index = currentIndex();
  platform::ShareItem item;
  item.image = m_content.images[index];
  item.bytes = currentImageData();
  item.url = m_content.imageUrls.value(index);
  // The name is made of the clock's seconds and an extension taken from the address, not from the
  // bytes.
  item.fileName = QStringLiteral("Pictavo_%1.%2")
                      .arg(m_clock().toSecsSinceEpoch())
                      .arg(ResultImageFiles::extensionForURL(item.url));
  // The panel's toast confirms a copy, as it does a download.
  platform::ShareMenu::popup({item}, QCursor::pos(), this,
                             [this](const QString& message, bool isError) {
                               // Climbs the parents to the nearest one that is also a panel host.
                               // The cast is dynamic because QWidget and the host interface are
                               // unrelated types; if no parent is a host, the message is dropped.
                               for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                                 if (auto* panel = dynamic_cast<FloatingPanelHost*>(w))
                                   return panel->presentToast(message, std::nullopt, isError);
                             });
}

void FloatingPreviewView::downloadCurrentImage() {
  if (!hasCurrentImage()) return;
  const int index = currentIndex();
  GeneratedImageItem item;
  item.image = m_content.images[index];
  const QString url = m_content.imageUrls.value(index);
  // Empty strings and empty bytes stand for "none" in the batch, so they are turned back into
  // unset optionals instead of being passed on as present but empty values.
  if (!url.isEmpty()) item.url = url;
  const QByteArray bytes = currentImageData();
  if (!bytes.isEmpty()) item.imageData = bytes;
  ResultImageFiles::saveToDownloadsNamed(
      item, QStringLiteral("Pictavo_%1").arg(m_clock().toSecsSinceEpoch()), this,
      [this](const platform::FileWriteResult& saved) {
        // Only a successful write reports its path to the owner; a failed one does not reach this
        // callback.
        if (saved.ok() && m_onDownload) m_onDownload(saved.path);
      });
}

void FloatingPreviewView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt can send further show events to a widget that is already showing. Installed keys mean the
  // work below is done; hideEvent removes them, so a later show installs them and prepares the
  // copies again.
  if (m_keys->isInstalled()) return;
  m_keys->install();
  // The preview's results stay what they were when it was made: one batch for its life.
  m_quickLook->precache(m_content.images, m_content.imageData);
}

void FloatingPreviewView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Releases the keys, so Space no longer toggles Quick Look from here while another screen is
  // showing.
  m_keys->remove();
}
