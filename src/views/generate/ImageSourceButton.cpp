/*
 * Sizes and paints a button whose symbol and title are centred as one block. sizeHint and
 * paintEvent measure that block from the same parts, symbol side, gap and text advance, so a
 * change to one has to be made in the other.
 */
#include "views/generate/ImageSourceButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/Symbols.h"
#include "services/CardStyle.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/InputImageStyle.h"

ImageSourceButton::ImageSourceButton(const QString& title, const QString& symbol, Tone tone,
                                     int padX, int padY, QWidget* parent)
    : ImageSourceButton(title, symbol, Look{}, padX, padY, parent) {
  // Assigned in the body because a delegating constructor can have no other initialisers. The
  // default Look has no content function, so contentColor falls back to this tone.
  m_tone = tone;
}

ImageSourceButton::ImageSourceButton(const QString& title, const QString& symbol, Look look,
                                     int padX, int padY, QWidget* parent)
    : QAbstractButton(parent),
      m_symbol(symbol),
      m_look(std::move(look)),
      m_padX(padX),
      m_padY(padY) {
  setText(title);
  // Read from m_look, because look has already been moved from.
  setFont(viewstyle::systemFont(m_look.points, m_look.weight));
}

QSize ImageSourceButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = metrics.horizontalAdvance(text());
  if (!m_symbol.isEmpty()) width += m_look.points + m_look.symbolGap;
  const qreal height = qMax(metrics.height(), m_look.points);
  // With the default Look, a symbol, a title 40.3 wide and padX 10, the width is 40.3 + 12 + 4 =
  // 56.3, rounded up to 57, plus 20, so 77.
  return QSize(qCeil(width) + 2 * m_padX, qCeil(height) + 2 * m_padY);
}

QColor ImageSourceButton::contentColor() const {
  QColor color = m_look.content ? m_look.content(*this)
                 : m_tone == Tone::blue
                     ? generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this)
                     : viewstyle::primaryText(this);
  // Applied after the colour is chosen, so a press dims the symbol and title alike, whichever
  // source the colour came from.
  if (isDown()) color = viewstyle::withAlpha(color, 0.6);
  return color;
}

void ImageSourceButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (m_look.fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.fill(*this));
    painter.drawRoundedRect(box, m_look.radius, m_look.radius);
  }
  const QColor color = contentColor();
  const QFontMetricsF metrics(font());
  const qreal points = m_look.points;
  const qreal textWidth = metrics.horizontalAdvance(text());
  const qreal contentWidth = textWidth + (m_symbol.isEmpty() ? 0 : points + m_look.symbolGap);
  qreal x = box.center().x() - contentWidth / 2;
  if (!m_symbol.isEmpty()) {
    const QPixmap pixmap =
        Symbols::pixmap(m_symbol, QSize(int(points), int(points)), color, devicePixelRatioF());
    painter.drawPixmap(QPointF(x, box.center().y() - points / 2), pixmap);
    x += points + m_look.symbolGap;
  }
  painter.setPen(color);
  // The spare unit of width keeps rounding from clipping the last glyph.
  painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  if (!m_look.fill) cardStyleBorder(painter, box, m_look.radius, this);
}
