/*
 * Steps an angle on a timer and repaints at each step; paintEvent passes that angle to the static
 * paintArc, which keeps no state, so other widgets can draw a frame from their own angle. The
 * timer runs only between show and hide, and the angle carries over.
 */
#include "views/common/BusyIndicator.h"

#include <QPainter>

#include "platform/PaintCache.h"

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_timer.setInterval(50);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees return to 0, so a turn takes about 0.6 s.
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void BusyIndicator::setColor(const QColor& color) {
  m_color = color;
  update();
}

void BusyIndicator::paintArc(QPainter& painter, const QRectF& box, const QColor& color, int angle) {
  // A dozen frames a turn, each an antialiased ring and arc: drawn once, then copied.
  paintcache::paint(painter, box, QStringLiteral("busyArc/%1/%2").arg(color.rgba()).arg(angle),
                    [color, angle](QPainter& p, const QRectF& r) {
                      p.save();
                      p.setRenderHint(QPainter::Antialiasing);
                      const qreal width = qMax<qreal>(1.5, r.width() / 8);
                      // The stroke straddles its path, so half the pen is taken off each side: a
                      // 16-unit box gets a 2-unit pen and a 14-unit ring.
                      const QRectF ring = r.adjusted(width / 2, width / 2, -width / 2, -width / 2);
                      QColor track = color;
                      track.setAlphaF(float(color.alphaF() * 0.2));
                      p.setPen(QPen(track, width));
                      p.drawEllipse(ring);
                      p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
                      // Qt counts sixteenths of a degree, counterclockwise when positive; the
                      // negated start makes a growing angle turn clockwise.
                      p.drawArc(ring, -angle * 16, 100 * 16);
                      p.restore();
                    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
  paintArc(painter, rect(), color, m_angle);
}

void BusyIndicator::showEvent(QShowEvent*) { m_timer.start(); }
void BusyIndicator::hideEvent(QHideEvent*) { m_timer.stop(); }
