#include "views/generate/ImageSourceButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/Symbols.h"
#include "services/CardStyle.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/InputImageStyle.h"

namespace {
constexpr qreal kPoints = 12;
constexpr qreal kSymbolGap = 4;
constexpr qreal kRadius = 6;
}  // namespace

ImageSourceButton::ImageSourceButton(const QString& title, const QString& symbol, Tone tone,
                                     int padX, int padY, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_tone(tone), m_padX(padX), m_padY(padY) {
  setText(title);
  setFont(viewstyle::systemFont(kPoints, QFont::Medium));
}

QSize ImageSourceButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = metrics.horizontalAdvance(text());
  if (!m_symbol.isEmpty()) width += kPoints + kSymbolGap;
  const qreal height = qMax(metrics.height(), kPoints);
  return QSize(qCeil(width) + 2 * m_padX, qCeil(height) + 2 * m_padY);
}

QColor ImageSourceButton::contentColor() const {
  QColor color = m_tone == Tone::blue ? generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(this)
                                      : viewstyle::primaryText(this);
  if (isDown()) color = viewstyle::withAlpha(color, 0.6);
  return color;
}

void ImageSourceButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const QColor color = contentColor();
  const QFontMetricsF metrics(font());
  const qreal textWidth = metrics.horizontalAdvance(text());
  const qreal contentWidth = textWidth + (m_symbol.isEmpty() ? 0 : kPoints + kSymbolGap);
  qreal x = box.center().x() - contentWidth / 2;
  if (!m_symbol.isEmpty()) {
    const QPixmap pixmap = Symbols::pixmap(m_symbol, QSize(int(kPoints), int(kPoints)), color,
                                           devicePixelRatioF());
    painter.drawPixmap(QPointF(x, box.center().y() - kPoints / 2), pixmap);
    x += kPoints + kSymbolGap;
  }
  painter.setPen(color);
  painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  cardStyleBorder(painter, box, kRadius, this);
}
