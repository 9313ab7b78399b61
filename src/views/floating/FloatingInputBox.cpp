/*
 * Stacks a caption over a fixed-height image strip and paints a rounded fill from the parent, so
 * the fill lies under whatever the strip draws and leaves the caption bare.
 */
#include "views/floating/FloatingInputBox.h"

#include <QPainter>
#include <QVBoxLayout>

#include "services/SettingsManager.h"
#include "views/common/StyledLabel.h"
#include "views/floating/MultiImageInputView.h"

namespace {
constexpr qreal kRadius = 6;
}  // namespace

FloatingInputBox::FloatingInputBox(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent),
      m_caption(new StyledLabel(QStringLiteral("Input"), 10, QFont::DemiBold,
                                StyledLabel::Tone::secondary)),
      m_view(new MultiImageInputView(host)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // The layout reparents both widgets, created without a parent, to this one, which then owns
  // them.
  column->addWidget(m_caption, 0, Qt::AlignLeft);
  m_view->setFixedHeight(kBoxHeight);
  column->addWidget(m_view);
}

void FloatingInputBox::paintEvent(QPaintEvent*) {
  // The box behind the strip: a faint fill of the text colour, so it shows in light and dark.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(SettingsManager::subtleFill().resolved(this));
  // A child's geometry is already in its parent's coordinates, so it needs no mapping.
  painter.drawRoundedRect(QRectF(m_view->geometry()), kRadius, kRadius);
}
