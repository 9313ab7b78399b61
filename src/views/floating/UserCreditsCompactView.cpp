/*
 * Draws the credit balance as a small clickable pill and keeps it in step with the user service.
 * Two figures are held: m_credits is the true balance, which decides size, layout and accessible
 * name, while m_shown is what gets painted and may trail behind it during the count-up. A change
 * of balance enters through follow, which either starts the animation or sets the shown figure
 * directly. A click posts the request for the plans and raises the main window.
 */
#include "views/floating/UserCreditsCompactView.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <cmath>

#include "platform/NotificationCenter.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"
#include "views/common/WindowBridges.h"

namespace {

constexpr int kPadX = 6;
constexpr int kPadY = 3;
constexpr int kSpacing = 3;
constexpr qreal kRadius = 4;
constexpr int kCountMs = 300;

QFont numberFont() { return viewstyle::systemFont(10, QFont::DemiBold); }
QFont unitFont() { return viewstyle::systemFont(9); }
const QString kUnit = QStringLiteral("cr");

// The window type is compared whole under the mask: Qt::Tool shares bits with Qt::Window and
// Qt::Dialog, so a plain bit test would match ordinary windows too.
bool isPanel(const QWidget* window) {
  return (window->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
}

}  // namespace

void openSubscriptionInMainWindow(NotificationCenter& notifications) {
  // Posted before the search, so the request goes out even when no window matches.
  notifications.post(Notifications::openSubscriptionView);
  // The panels share the main window's title; only their window type sets them apart.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isWindow() || window->windowTitle() != QLatin1String("Pictavo") || isPanel(window))
      continue;
    bringWindowForward(window);
    return;
  }
}

UserCreditsCompactView::UserCreditsCompactView(UserService& userService,
                                               NotificationCenter& notifications, QWidget* parent)
    : QAbstractButton(parent), m_userService(userService), m_notifications(notifications) {
  setObjectName(QStringLiteral("userCreditsCompact"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_credits = m_shown = userService.userCredits();
  setAccessibleName(creditsText() + QStringLiteral(" credits"));
  m_count.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_count, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_shown = value.toLongLong();
    update();
  });
  connect(&userService, &UserService::userCreditsChanged, this, &UserCreditsCompactView::follow);
  connect(this, &QAbstractButton::clicked, this,
          [this] { openSubscriptionInMainWindow(m_notifications); });
}

QString UserCreditsCompactView::creditsText() const { return QString::number(m_credits); }

void UserCreditsCompactView::follow(qint64 credits) {
  if (credits == m_credits) return;
  // Starts from the figure on screen, not from the previous balance, so a change during a running
  // count does not jump back.
  const qint64 from = m_shown;
  m_credits = credits;
  setAccessibleName(creditsText() + QStringLiteral(" credits"));
  // The size hint is measured from m_credits, so the layout is told only after that has its new
  // value.
  updateGeometry();
  // A count still running would go on overwriting m_shown.
  m_count.stop();
  // Counts towards the new balance; a drop simply shows the new figure.
  if (isVisible() && credits > from) {
    m_count.setStartValue(from);
    m_count.setEndValue(credits);
    m_count.setDuration(kCountMs);
    m_count.start();
  } else {
    m_shown = credits;
  }
  update();
}

QSize UserCreditsCompactView::sizeHint() const {
  const QFontMetricsF number(numberFont());
  const QFontMetricsF unit(unitFont());
  // Each text is rounded up by itself: a number 24.4 wide and a unit 9.2 wide give 25 + 3 + 10,
  // and 50 with the padding.
  const qreal width = std::ceil(number.horizontalAdvance(creditsText())) + kSpacing +
                      std::ceil(unit.horizontalAdvance(kUnit));
  const qreal height = std::max(number.height(), unit.height());
  return QSize(int(width) + 2 * kPadX, int(std::ceil(height)) + 2 * kPadY);
}

void UserCreditsCompactView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = SettingsManager::subtleFill().resolved(this);
  // A pressed pill doubles the opacity of its tint, capped at 1: 0.1 becomes 0.2, 0.7 becomes 1.
  if (isDown()) fill = viewstyle::withAlpha(fill, std::min(1.0, double(fill.alphaF()) * 2));
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);

  // Laid out for the settled figure, so the count-up never moves "cr".
  const QFontMetricsF number(numberFont());
  const QFontMetricsF unit(unitFont());
  const qreal numberWidth = std::ceil(number.horizontalAdvance(creditsText()));
  const QRectF numberRect(kPadX, 0, numberWidth, height());
  painter.setFont(numberFont());
  painter.setPen(viewstyle::primaryText(this));
  painter.drawText(numberRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   QString::number(m_shown));
  painter.setFont(unitFont());
  painter.setPen(viewstyle::secondaryText(this));
  // Uses the same rounding as sizeHint: for a number 25 wide the unit starts at 6 + 25 + 3 = 34.
  // The rectangle may reach past the edge, since the text is aligned left.
  painter.drawText(QRectF(numberRect.right() + kSpacing, 0, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, kUnit);
}

void UserCreditsCompactView::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // Colours are looked up while painting, so a repaint is enough to follow a new palette.
  if (event->type() == QEvent::PaletteChange) update();
}
