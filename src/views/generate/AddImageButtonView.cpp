/*
 * Paints a square tile that cross-fades between an "Add" and a "Drop" look, and passes clicks to a
 * callback. setIsDragging starts the fade, whose steps request repaints, and paintEvent reads the
 * current blend from it.
 */
#include "views/generate/AddImageButtonView.h"

#include <QPainter>

#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/InputImageStyle.h"

AddImageButtonView::AddImageButtonView(std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  setFixedSize(100, 100);
  setFocusPolicy(Qt::NoFocus);
  inputimagestyle::setUpFade(m_drag, this, [this] { update(); });
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void AddImageButtonView::setIsDragging(bool dragging) {
  // Repeated calls during one drag must not start the fade again.
  if (dragging == m_isDragging) return;
  m_isDragging = dragging;
  inputimagestyle::fadeTo(m_drag, dragging);
}

void AddImageButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal t = inputimagestyle::fadeValue(m_drag, m_isDragging);
  using namespace inputimagestyle;
  paintTile(painter, rect(), t, this);
  const QColor blue = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this);
  const QColor rest = viewstyle::withAlpha(viewstyle::secondaryText(this), 0.5);
  // The two labels get opposite weights: at t = 0.25 "Add" is drawn with 0.75 and "Drop" with
  // 0.25.
  paintTileLabel(painter, rect(), {QStringLiteral("plus"), 20, QStringLiteral("Add"), 10, 4, rest},
                 1 - t);
  paintTileLabel(painter, rect(),
                 {QStringLiteral("arrow.down.circle"), 24, QStringLiteral("Drop"), 10, 4, blue}, t);
}
