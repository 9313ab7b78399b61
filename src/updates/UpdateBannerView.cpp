#include "updates/UpdateBannerView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "updates/UpdateButton.h"
#include "updates/UpdateProgressDisplay.h"
#include "updates/UpdateStateContent.h"
#include "updates/UpdateSurface.h"
#include "updates/UpdaterController.h"
#include "views/common/OverlayTransition.h"
#include "views/common/PaintedButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"

namespace {
const updatesurface::Look kLook{.radius = 1000,
                                .shadowAlpha = 0.10,
                                .shadowRadius = 10,
                                .shadowOffsetY = 4,
                                .borderAlphaLight = 0.05,
                                .borderAlphaDark = 0.10};

// The close button: the "xmark" symbol in the secondary colour, no hover look.
class CloseButton : public QToolButton {
 public:
  explicit CloseButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("closeButton"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(16, 16);
    setToolTip(QStringLiteral("Close"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor color = viewstyle::secondaryText(this);
    const QPixmap mark =
        Symbols::pixmap(QStringLiteral("xmark"), QSize(10, 10), color, devicePixelRatioF());
    painter.drawPixmap(QRectF(3, 3, 10, 10), mark, mark.rect());
  }
};
}  // namespace

UpdateBannerView::UpdateBannerView(UpdaterController* updater, QWidget* parent)
    : QWidget(parent), m_updater(updater) {
  setObjectName(QStringLiteral("updateBannerView"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Hidden, it keeps its room in the slot, so the slot has the size to show it sliding in.
  QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setRetainSizeWhenHidden(true);
  setSizePolicy(policy);
  const int margin = updatesurface::shadowMargin(kLook);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(margin + 14, margin + 10, margin + 14, margin + 10);

  auto* idle = new QWidget;
  auto* row = new QHBoxLayout(idle);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new StyledLabel(QStringLiteral("🎉"), 14), 0, Qt::AlignVCenter);
  row->addWidget(new StyledLabel(QStringLiteral("New version available"), 12, QFont::Medium), 0,
                 Qt::AlignVCenter);
  m_update = new UpdateButton(11, 12, 5, idle);
  row->addWidget(m_update, 0, Qt::AlignVCenter);
  m_close = new CloseButton(idle);
  row->addWidget(m_close, 0, Qt::AlignVCenter);
  m_content = new UpdateStateContent(updater, idle, 200, 4, false, this);
  // A download that crawls can be stopped; the deadline ends it otherwise.
  auto* cancel = new PaintedButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setTitleFont(viewstyle::systemFont(11, QFont::Medium));
  cancel->setTextColor([](const QWidget* w) { return viewstyle::secondaryText(w); });
  cancel->setFill(QColor());
  cancel->setUnderlineOnHover(true);
  cancel->setPadding(4, 2);
  m_cancel = cancel;
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(10);
  body->addWidget(m_content, 0, Qt::AlignVCenter);
  body->addWidget(m_cancel, 0, Qt::AlignVCenter);
  column->addLayout(body);
  // Where the updater cannot install, the line below says why instead of an Update that would
  // start nothing.
  m_update->setVisible(!m_updater || m_updater->canInstall());

  connect(m_update, &QAbstractButton::clicked, this, [this] {
    if (m_updater) m_updater->startUpdate();
  });
  connect(m_close, &QAbstractButton::clicked, this, [this] {
    if (!m_updater) return;
    m_closing = true;
    m_updater->setUpdateAvailable(false);
    m_closing = false;
  });
  connect(m_cancel, &QAbstractButton::clicked, this, [this] {
    if (m_updater) m_updater->cancelUpdate();
  });
  connect(m_content, &UpdateStateContent::refreshed, this, &UpdateBannerView::refresh);
  m_transition = new OverlayTransition(this);
  connect(m_transition, &OverlayTransition::entered, this, &UpdateBannerView::fitSlotMask);
  connect(m_transition, &OverlayTransition::left, this, &UpdateBannerView::fitSlotMask);
  if (m_updater) {
    connect(m_updater, &UpdaterController::updateAvailableChanged, this,
            &UpdateBannerView::followAvailability);
    connect(m_updater, &UpdaterController::forceUpdateRequiredChanged, this,
            &UpdateBannerView::followForceChange);
    connect(m_updater, &UpdaterController::canCancelUpdateChanged, this,
            &UpdateBannerView::refresh);
  }
  setVisible(isShowing());
  refresh();
}

void UpdateBannerView::follow(int durationMs, const QEasingCurve& curve) {
  adjustSize();
  if (!isShowing()) {
    m_transition->leave(durationMs, curve);
    fitSlotMask();
    return;
  }
  // In from above the stack's top edge, wherever the slot puts the capsule.
  const int top = m_slot && m_slot->layout() ? m_slot->layout()->contentsMargins().top() : y();
  m_transition->setMotion({1.0, {0.5, 0.0}, QPointF(0, -(top + sizeHint().height()))});
  m_transition->enter(durationMs, curve);
  fitSlotMask();
}

void UpdateBannerView::followAvailability() {
  // The close button's own ease-out, else the window's spring.
  if (m_closing)
    follow(kCloseMs, QEasingCurve::OutQuad);
  else
    follow(kSpringMs, QEasingCurve::OutCubic);
}

void UpdateBannerView::followForceChange() { follow(kForceChangeMs, QEasingCurve::InOutQuad); }

void UpdateBannerView::placeWhenShowing(UpdaterController* updater, QWidget* slot) {
  if (showsFor(updater)) {
    (new UpdateBannerView(updater, slot))->placeInSlot(slot);
    return;
  }
  // Almost no start has an update to offer: the banner (its emoji pulls a font in) is built when
  // the launch check finds one, not before the window first shows.
  slot->setMask(QRegion(0, 0, 1, 1));
  if (!updater) return;
  auto* watcher = new QObject(slot);
  // The change that calls for the banner reaches only the connections made before it, so the
  // new banner is brought in here, as its own connection would have.
  const auto arrive = [updater, slot, watcher](void (UpdateBannerView::*pace)()) {
    if (!showsFor(updater)) return;
    delete watcher;
    auto* banner = new UpdateBannerView(updater, slot);
    banner->hide();
    banner->placeInSlot(slot);
    (banner->*pace)();
  };
  connect(updater, &UpdaterController::updateAvailableChanged, watcher,
          [arrive] { arrive(&UpdateBannerView::followAvailability); });
  connect(updater, &UpdaterController::forceUpdateRequiredChanged, watcher,
          [arrive] { arrive(&UpdateBannerView::followForceChange); });
}

void UpdateBannerView::placeInSlot(QWidget* slot) {
  m_slot = slot;
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, 50 - updatesurface::shadowMargin(kLook), 0, 0);
  layout->setSpacing(0);
  layout->addWidget(this, 0, Qt::AlignHCenter | Qt::AlignTop);
  installEventFilter(this);
  fitSlotMask();
}

bool UpdateBannerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                          event->type() == QEvent::Show || event->type() == QEvent::Hide))
    fitSlotMask();
  return QWidget::eventFilter(watched, event);
}

// The slot reaches above the banner by its top margin; there it must not take the content's
// clicks.
void UpdateBannerView::fitSlotMask() {
  if (!m_slot) return;
  if (m_transition && m_transition->isRunning()) {
    // The capsule slides through the band above its place: the mask must not clip it there.
    const QRect at = geometry();
    m_slot->setMask(QRegion(at.left(), 0, at.width(), at.bottom() + 1));
  } else if (!isVisibleTo(m_slot)) {
    m_slot->setMask(QRegion(0, 0, 1, 1));
  } else {
    m_slot->setMask(QRegion(geometry()));
  }
}

bool UpdateBannerView::showsFor(const UpdaterController* updater) {
  return updater && updater->updateAvailable() && !updater->forceUpdateRequired();
}

bool UpdateBannerView::isShowing() const { return showsFor(m_updater); }

bool UpdateBannerView::isBusy() const { return m_content->isBusy(); }

UpdateProgressDisplay* UpdateBannerView::progressDisplay() const {
  return m_content->progressDisplay();
}

StyledLabel* UpdateBannerView::errorLabel() const { return m_content->errorLabel(); }

bool UpdateBannerView::isHovered() const { return m_update->isHovered(); }

void UpdateBannerView::refresh() {
  m_cancel->setVisible(isBusy() && m_updater && m_updater->canCancelUpdate());
  adjustSize();
  update();
}

void UpdateBannerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int margin = updatesurface::shadowMargin(kLook);
  updatesurface::paint(painter, QRectF(rect()).adjusted(margin, margin, -margin, -margin), kLook,
                       this);
}
