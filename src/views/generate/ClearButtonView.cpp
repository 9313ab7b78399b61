#include "views/generate/ClearButtonView.h"

#include <QFontMetricsF>
#include <QPainter>

#include "views/common/ViewStyle.h"
#include "workspace/ModelSession.h"

namespace {
constexpr qreal kPadX = 20;
// As tall as the Generate button's padded label when it stands alone.
constexpr qreal kPadY = 12;
}  // namespace

ClearButtonView::ClearButtonView(ModelSession* session, QWidget* parent)
    : HoverButton(parent), m_session(session) {
  setText(QStringLiteral("Clear"));
  setFont(viewstyle::systemFont(14, QFont::Medium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_session) m_session->clearSession();
  });
}

QSize ClearButtonView::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSizeF(fm.horizontalAdvance(text()) + 2 * kPadX + 1, fm.height() + 2 * kPadY + shadowBand)
      .toSize();
}

void ClearButtonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = viewstyle::primaryText(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(viewstyle::withAlpha(primary, isHovered() ? 0.1 : 0.06));
  // The same band as the Generate button's body beside it, whose shadow fills the rest.
  const QRectF body = bodyRect();
  painter.drawRoundedRect(body, 6, 6);
  painter.setFont(font());
  painter.setPen(primary);
  painter.drawText(body, Qt::AlignCenter, text());
}
