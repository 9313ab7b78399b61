/*
 * Draws a provider's icon with its key beside it, either as a widget or straight into another
 * painter. The static paint does all the drawing, and paintEvent only hands it the stored values.
 * The size hints use the same font and line height as paint, so a widget given its hinted size
 * shows the whole key.
 */
#include "views/generate/ModelProviderLine.h"

#include <QFontMetricsF>
#include <QPainter>

#include "views/common/ProviderIconView.h"
#include "views/common/ViewStyle.h"

ModelProviderLine::ModelProviderLine(const AIModel& model, qreal iconSize, qreal spacing,
                                     QWidget* parent)
    : QWidget(parent), m_iconSize(iconSize), m_spacing(spacing) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setModel(model);
}

// The raw name is kept beside the key because paint takes the name and derives the key itself. The
// layout is told as well, since the hinted width depends on the key.
void ModelProviderLine::setModel(const AIModel& model) {
  m_provider = model.provider;
  m_key = ProviderIconView::providerKey(model.provider);
  updateGeometry();
  update();
}

QFont ModelProviderLine::textFont() { return viewstyle::systemFont(10, QFont::Medium); }

qreal ModelProviderLine::lineHeight(qreal iconSize) {
  return qMax(iconSize, QFontMetricsF(textFont()).height());
}

void ModelProviderLine::paint(QPainter& painter, const QRectF& rect, const QString& provider,
                              qreal iconSize, qreal spacing, const QWidget* drawnIn) {
  const QColor color = viewstyle::secondaryText(drawnIn);
  // Asks for the icon at the target's pixel ratio so it stays sharp on dense screens.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap icon = ProviderIconView::iconPixmap(provider, iconSize, color, dpr);
  const qreal iconTop = rect.top() + (rect.height() - iconSize) / 2;
  // The source is the pixmap's full rectangle, so it fills iconSize whatever its pixel count.
  painter.drawPixmap(QRectF(rect.left(), iconTop, iconSize, iconSize), icon, QRectF(icon.rect()));
  const QFont font = textFont();
  const QFontMetricsF metrics(font);
  // In a rect 100 wide with icon 12 and spacing 4, the text starts at 16 and has 84; a narrower
  // rect never yields a negative width.
  const QRectF textRect(rect.left() + iconSize + spacing, rect.top(),
                        qMax<qreal>(0, rect.width() - iconSize - spacing), rect.height());
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(ProviderIconView::providerKey(provider), Qt::ElideRight,
                                      textRect.width()));
  painter.restore();
}

QSize ModelProviderLine::sizeHint() const {
  const QFontMetricsF metrics(textFont());
  // The extra 1 is slack against rounding, which could otherwise elide a key that just fits.
  return {qCeil(m_iconSize + m_spacing + metrics.horizontalAdvance(m_key)) + 1,
          qCeil(lineHeight(m_iconSize))};
}

QSize ModelProviderLine::minimumSizeHint() const {
  return {qCeil(m_iconSize + m_spacing +
                QFontMetricsF(textFont()).horizontalAdvance(QStringLiteral("…"))),
          qCeil(lineHeight(m_iconSize))};
}

void ModelProviderLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(rect()), m_provider, m_iconSize, m_spacing, this);
}
