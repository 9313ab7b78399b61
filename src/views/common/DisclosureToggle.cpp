/*
 * Paints a chevron and a title, with the chevron's rotation kept in m_degrees. That value is
 * written by the running animation or directly by turn(), and each write schedules a repaint. A
 * click does not turn the chevron by itself: turn() has to be called with the new state.
 */
#include "views/common/DisclosureToggle.h"

#include <QPainter>

#include "platform/Symbols.h"
#include "views/common/ViewStyle.h"

DisclosureToggle::DisclosureToggle(const QString& title, const Metrics& metrics, QWidget* parent)
    : QAbstractButton(parent), m_metrics(metrics) {
  setText(title);
  setFont(viewstyle::systemFont(metrics.textPoints, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_turn.setDuration(metrics.animationMs);
  m_turn.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_degrees = v.toReal();
    update();
  });
}

void DisclosureToggle::turn(bool open, bool animated) {
  const qreal target = open ? 90.0 : 0.0;
  // Stopped first in both cases, since a run still going would overwrite an angle set at once.
  m_turn.stop();
  if (!animated) {
    m_degrees = target;
    update();
    return;
  }
  // Starting from the current angle lets a reversal midway, say at 40 degrees, go back without a
  // jump; it still takes the full duration.
  m_turn.setStartValue(m_degrees);
  m_turn.setEndValue(target);
  m_turn.start();
}

QSize DisclosureToggle::sizeHint() const {
  const QFontMetrics fm(font());
  // The extra unit leaves slack beyond the title's rounded advance.
  return {m_metrics.chevronSize + m_metrics.spacing + fm.horizontalAdvance(text()) + 1,
          qMax(fm.height(), m_metrics.chevronSize) + 2 * m_metrics.paddingV};
}

void DisclosureToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = viewstyle::secondaryText(this);
  const int size = m_metrics.chevronSize;
  const QRectF chevron(0, (height() - size) / 2.0, size, size);
  painter.save();
  painter.translate(chevron.center());
  // Positive angles turn clockwise on screen, so 90 points the right chevron down. The restore
  // below keeps the title unrotated.
  painter.rotate(m_degrees);
  painter.drawPixmap(QPointF(-size / 2.0, -size / 2.0),
                     Symbols::pixmap(QStringLiteral("chevron.right"), QSize(size, size), color,
                                     devicePixelRatioF()));
  painter.restore();
  painter.setPen(color);
  painter.setFont(font());
  painter.drawText(QRectF(size + m_metrics.spacing, 0, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}
