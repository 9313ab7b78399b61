/*
 * Draws a still picture whose opacity, scale and offset all follow one presence value. Each setter
 * stores its input and schedules a repaint, and a new picture or motion also recomputes the
 * geometry from both. Painting reads only that stored state, so the setters may be called in any
 * order.
 */
#include "views/common/TransitionSnapshot.h"

#include <QEvent>
#include <QPainter>

TransitionSnapshot::TransitionSnapshot(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void TransitionSnapshot::setPicture(const QPixmap& picture, const QRect& rest) {
  m_picture = picture;
  m_rest = rest;
  place();
  update();
}

void TransitionSnapshot::setPresence(qreal presence) {
  presence = std::clamp(presence, 0.0, 1.0);
  if (presence == m_presence) return;
  m_presence = presence;
  update();
}

void TransitionSnapshot::setMotion(const Motion& motion) {
  m_motion = motion;
  place();
  update();
}

void TransitionSnapshot::place() {
  // A slide draws outside the widget's own place on the way in.
  const QRect way = m_rest.translated(m_motion.startOffset.toPoint());
  setGeometry(m_rest | way);
}

void TransitionSnapshot::paintEvent(QPaintEvent*) {
  if (m_picture.isNull() || m_presence <= 0) return;
  QPainter painter(this);
  painter.setOpacity(m_presence);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The geometry can begin left of or above the resting place, so the rest corner is converted to
  // the widget's own coordinates.
  const QPointF restAt = QPointF(m_rest.topLeft() - geometry().topLeft());
  // Linear in the presence: a startScale of 0.9 at presence 0.5 gives 0.95.
  const qreal scale = m_motion.startScale + (1.0 - m_motion.startScale) * m_presence;
  const QPointF anchor =
      restAt + QPointF(m_rest.width() * m_motion.anchor.x(), m_rest.height() * m_motion.anchor.y());
  painter.translate(m_motion.startOffset * (1.0 - m_presence));
  // Scaling between these two moves keeps the anchor point still.
  painter.translate(anchor);
  painter.scale(scale, scale);
  painter.translate(-anchor);
  painter.drawPixmap(restAt, m_picture);
}

void TransitionSnapshot::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
      m_onLookChange)
    m_onLookChange();
}
