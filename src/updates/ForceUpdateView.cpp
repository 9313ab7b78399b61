#include "updates/ForceUpdateView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "updates/UpdateButton.h"
#include "updates/UpdateProgressDisplay.h"
#include "updates/UpdateStateContent.h"
#include "updates/UpdateSurface.h"
#include "updates/UpdaterController.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

namespace {
const updatesurface::Look kLook{.radius = 16,
                                .shadowAlpha = 0.20,
                                .shadowRadius = 20,
                                .shadowOffsetY = 8,
                                .borderAlphaLight = 0.08,
                                .borderAlphaDark = 0.10,
                                .solidInLight = true};
constexpr int kCardWidth = 380;

// The app's icon at 32 × 32, clipped to corners of radius 8.
class AppIconView : public QWidget {
 public:
  explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    const QIcon icon(QStringLiteral(":/icons/pictavo.svg"));
    painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
  }
};

}  // namespace

class ForceUpdateView::Card : public QWidget {
 public:
  explicit Card(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("forceUpdateCard"));
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int m = updatesurface::shadowMargin(kLook);
    updatesurface::paint(painter, QRectF(rect()).adjusted(m, m, -m, -m), kLook, this);
  }
};

ForceUpdateView::ForceUpdateView(UpdaterController* updater, QWidget* parent)
    : QWidget(parent), m_updater(updater) {
  setObjectName(QStringLiteral("forceUpdateView"));
  setAttribute(Qt::WA_TranslucentBackground);
  // The scrim itself holds the focus, so keys never reach the content beneath.
  setFocusPolicy(Qt::StrongFocus);
  auto* center = new QVBoxLayout(this);
  center->setContentsMargins(0, 0, 0, 0);

  const int m = updatesurface::shadowMargin(kLook);
  m_card = new Card(this);
  m_card->setFixedWidth(kCardWidth + 2 * m);
  auto* column = new QVBoxLayout(m_card);
  column->setContentsMargins(m + 20, m + 14, m + 20, m + 14);
  center->addWidget(m_card, 0, Qt::AlignCenter);

  auto* idle = new QWidget;
  auto* row = new QHBoxLayout(idle);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new AppIconView(idle), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // The dark palette's primary label colour is white.
  auto* title = new StyledLabel(QStringLiteral("New version available"), 14, QFont::DemiBold,
                                StyledLabel::Tone::primary, idle);
  auto* subtitle = new StyledLabel(QStringLiteral("Please update to continue using Pictavo"), 12,
                                   QFont::Normal, StyledLabel::Tone::secondary, idle);
  for (StyledLabel* label : {title, subtitle}) label->setWordWrap(true);
  texts->addWidget(title);
  texts->addWidget(subtitle);
  row->addLayout(texts, 1);
  m_update = new UpdateButton(12, 16, 8, idle);
  row->addWidget(m_update, 0, Qt::AlignVCenter);
  m_content = new UpdateStateContent(updater, idle, 0, 6, true, m_card);
  column->addWidget(m_content);
  // Where the updater cannot install, the line below says why and what to do; an Update that
  // starts nothing would leave the window locked behind a busy card.
  m_update->setVisible(!m_updater || m_updater->canInstall());

  connect(m_update, &QAbstractButton::clicked, this, [this] {
    if (m_updater) m_updater->startUpdate();
  });
}

QWidget* ForceUpdateView::card() const { return m_card; }

bool ForceUpdateView::isBusy() const { return m_content->isBusy(); }

UpdateProgressDisplay* ForceUpdateView::progressDisplay() const {
  return m_content->progressDisplay();
}

StyledLabel* ForceUpdateView::errorLabel() const { return m_content->errorLabel(); }

bool ForceUpdateView::isHovered() const { return m_update->isHovered(); }

void ForceUpdateView::guardFocusOf(QWidget* covered) {
  m_covered = covered;
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now) keepFocusOut(now);
  });
  // While the view fades in it is still hidden behind its picture, so it cannot hold the focus
  // yet; the covered content loses it all the same.
  if (!m_updater) return;
  connect(m_updater, &UpdaterController::forceUpdateRequiredChanged, this, [this](bool required) {
    if (required)
      if (QWidget* focused = QApplication::focusWidget()) keepFocusOut(focused);
  });
  // Guarding from the moment an update is required: a view built for that change missed it.
  if (m_updater->forceUpdateRequired())
    if (QWidget* focused = QApplication::focusWidget()) keepFocusOut(focused);
}

void ForceUpdateView::keepFocusOut(QWidget* focused) {
  if (focused == this || isAncestorOf(focused)) return;
  if (!m_covered || !(focused == m_covered || m_covered->isAncestorOf(focused))) return;
  if (isVisible())
    setFocus(Qt::OtherFocusReason);
  else if (m_updater && m_updater->forceUpdateRequired())
    focused->clearFocus();
}

void ForceUpdateView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* focused = QApplication::focusWidget();
  if (!focused || !isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
}

void ForceUpdateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), viewstyle::withAlpha(palette().color(QPalette::Shadow), 0.15));
}

// The scrim has no action of its own; it only keeps clicks from what lies beneath.
void ForceUpdateView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ForceUpdateView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ForceUpdateView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ForceUpdateView::wheelEvent(QWheelEvent* event) { event->accept(); }
