/*
 * Shows a frozen grab full screen and turns a mouse drag into a cropped image. The mouse handlers
 * move m_anchor and m_current, selection() derives the rectangle from them for both painting and
 * cropping, and finish() emits the outcome and closes the window. m_finished is shared by finish()
 * and closeEvent() so that a second signal cannot follow the first.
 */
#include "platform/ScreenCaptureSelector.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ScreenCaptureSelector::ScreenCaptureSelector(QImage frozen, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_frozen(std::move(frozen)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
}

QRect ScreenCaptureSelector::selection() const {
  // From corner to corner, whichever way the drag went: a drag of 100 points covers 100.
  const QPoint topLeft(qMin(m_anchor.x(), m_current.x()), qMin(m_anchor.y(), m_current.y()));
  // Built from a size because a QRect made from two corner points includes both: x from 10 to 110
  // would be 101 wide, not 100.
  return QRect(topLeft,
               QSize(qAbs(m_current.x() - m_anchor.x()), qAbs(m_current.y() - m_anchor.y())));
}

void ScreenCaptureSelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), m_frozen);
  QColor dim = palette().color(QPalette::Shadow);
  dim.setAlpha(110);
  const QRect chosen = selection();
  QPainterPath outside;
  outside.addRect(rect());
  // A drag with no width or no height has an empty rectangle, so the whole grab stays dimmed.
  if (m_dragging && !chosen.isEmpty()) {
    QPainterPath inside;
    inside.addRect(chosen);
    outside = outside.subtracted(inside);
  }
  painter.fillPath(outside, dim);
  if (m_dragging && !chosen.isEmpty()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so shrinking
    // it by one keeps the line inside the selection.
    painter.drawRect(chosen.adjusted(0, 0, -1, -1));
  }
}

void ScreenCaptureSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  m_anchor = m_current = event->position().toPoint();
  update();
}

void ScreenCaptureSelector::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  m_current = event->position().toPoint();
  update();
}

void ScreenCaptureSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_dragging || event->button() != Qt::LeftButton) return;
  m_current = event->position().toPoint();
  // Both sides must be at least 2, so a click or a one-pixel slip cancels.
  finish(selection().width() > 1 && selection().height() > 1);
}

void ScreenCaptureSelector::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

void ScreenCaptureSelector::closeEvent(QCloseEvent* event) {
  // Closed from outside (the window manager, the app quitting): nothing was chosen.
  if (!m_finished) {
    m_finished = true;
    Q_EMIT cancelled();
  }
  QWidget::closeEvent(event);
}

QImage ScreenCaptureSelector::crop(const QRect& area) const {
  if (width() <= 0 || height() <= 0) return {};
  const double sx = double(m_frozen.width()) / width();
  const double sy = double(m_frozen.height()) / height();
  // Scales widget coordinates to grab pixels: with a 3840x2160 grab in a 1920x1080 widget, 200x100
  // at (100, 50) becomes 400x200 at (200, 100). Rounding may overshoot the edge, hence the
  // intersection.
  const QRect source = QRect(qRound(area.x() * sx), qRound(area.y() * sy),
                             qRound(area.width() * sx), qRound(area.height() * sy))
                           .intersected(m_frozen.rect());
  if (source.isEmpty()) return {};
  QImage part = m_frozen.copy(source);
  part.setDevicePixelRatio(1.0);
  return part;
}

void ScreenCaptureSelector::finish(bool accepted) {
  if (m_finished) return;
  // Set before emitting and closing, since close() runs closeEvent(), which would otherwise emit
  // cancelled() as well.
  m_finished = true;
  // A drag can end outside the window, so it is clipped first; if nothing is left, the null image
  // counts as a cancel.
  const QImage image = accepted ? crop(selection().intersected(rect())) : QImage();
  if (image.isNull())
    Q_EMIT cancelled();
  else
    Q_EMIT selected(image);
  close();
}
