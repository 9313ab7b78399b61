#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

#include "views/common/HoverFade.h"

// A plain round icon button: a symbol centred in a square frame on a circle whose fill eases
// from its normal to its hovered colour (and the whole button to its hover scale) in 0.15 s,
// with an optional soft shadow under the circle. Colours are functions of the widget they are
// drawn in, resolved at every paint, so a theme switch shows at once. Takes no keyboard focus.
class CircleIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  using ColorFn = std::function<QColor(const QWidget*)>;

  CircleIconButton(const QString& symbol, int frame, qreal symbolPoints, QWidget* parent = nullptr);

  void setSymbolColor(ColorFn color);
  // A fill that returns an invalid or clear colour draws no circle.
  void setFill(ColorFn normal, ColorFn hovered);
  void setHoverScale(qreal scale);
  void setShadow(ColorFn color, qreal radius, const QPointF& offset);

  const QString& symbol() const { return m_symbol; }
  bool isHovered() const { return m_hover.isOn(); }
  // Room around the frame for the shadow and the hover scale, on every side.
  int margin() const;
  // The frame's place in the widget.
  QRect frameRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString m_symbol;
  int m_frame;
  qreal m_symbolPoints;
  ColorFn m_symbolColor;
  ColorFn m_fill;
  ColorFn m_hoverFill;
  qreal m_hoverScale = 1.0;
  ColorFn m_shadowColor;
  qreal m_shadowRadius = 0;
  QPointF m_shadowOffset;
  HoverFade m_hover;
};
