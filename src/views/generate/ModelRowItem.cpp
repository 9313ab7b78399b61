/*
 * Lays out and paints one clickable row: the thumbnail on the left, the name above the provider
 * line on the right. The height follows the width because the name wraps; heightForWidth and
 * resizeEvent both go through textWidth, so the space asked for matches the space used. Pointer
 * enter and leave drive one animation, whose value paintEvent turns into the opacity of the fill.
 */
#include "views/generate/ModelRowItem.h"

#include <QPainter>

#include "views/common/StyledLabel.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"
#include "views/generate/ModelProviderLine.h"
#include "views/generate/ModelThumbnailView.h"

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kSpacing = 12;
constexpr int kTextSpacing = 3;
}  // namespace

ModelRowItem::ModelRowItem(const AIModel& model, QWidget* parent)
    : QAbstractButton(parent), m_model(model) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // A press leaves keyboard focus where it is; a search field that lost it could close the list
  // before the release completes the click.
  setFocusPolicy(Qt::NoFocus);
  m_thumbnail = new ModelThumbnailView(model, kThumbnailSize, 6.0, this);
  m_name = new StyledLabel(model.name, 14, QFont::DemiBold, StyledLabel::Tone::primary, this);
  m_name->setWordWrap(true);
  m_provider = new ModelProviderLine(model, 10, 5, this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  m_hoverAnimation.setDuration(100);
  m_hoverAnimation.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_hover = v.toReal();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT selected(m_model); });
}

int ModelRowItem::textWidth(int rowWidth) const {
  // A row 300 wide leaves 300 - 32 - 40 - 12 = 216 for the text; the floor of 1 keeps very narrow
  // rows from giving zero or a negative width.
  return qMax(1, rowWidth - 2 * kPadX - kThumbnailSize - kSpacing);
}

int ModelRowItem::heightForWidth(int width) const {
  const int text =
      m_name->heightForWidth(textWidth(width)) + kTextSpacing + m_provider->sizeHint().height();
  // With a name 18 high and a provider line of 14 the text needs 35, so the thumbnail's 40 wins
  // and the row is 60 high.
  return qMax(kThumbnailSize, text) + 2 * kPadY;
}

QSize ModelRowItem::sizeHint() const { return {300, heightForWidth(300)}; }

QSize ModelRowItem::minimumSizeHint() const { return {kThumbnailSize + 2 * kPadX, 60}; }

void ModelRowItem::resizeEvent(QResizeEvent*) {
  const int textW = textWidth(width());
  const int nameH = m_name->heightForWidth(textW);
  const int providerH = m_provider->sizeHint().height();
  const int textH = nameH + kTextSpacing + providerH;
  m_thumbnail->move(kPadX, (height() - kThumbnailSize) / 2);
  const int textLeft = kPadX + kThumbnailSize + kSpacing;
  const int textTop = (height() - textH) / 2;
  m_name->setGeometry(textLeft, textTop, textW, nameH);
  m_provider->setGeometry(textLeft, textTop + nameH + kTextSpacing, textW, providerH);
}

void ModelRowItem::animateHover(qreal target) {
  m_hoverAnimation.stop();
  // Starting from the current value, say 0.4 when the pointer leaves mid-fade, keeps the fill from
  // jumping.
  m_hoverAnimation.setStartValue(m_hover);
  m_hoverAnimation.setEndValue(target);
  m_hoverAnimation.start();
}

void ModelRowItem::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  m_hovered = true;
  animateHover(1.0);
}

void ModelRowItem::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  m_hovered = false;
  animateHover(0.0);
}

void ModelRowItem::paintEvent(QPaintEvent*) {
  if (m_hover <= 0) return;
  QPainter painter(this);
  QColor fill = generatecolors::systemColor(generatecolors::SystemColor::gray).resolved(this);
  fill.setAlphaF(float(0.08 * m_hover));
  if (m_fillShape) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(m_fillShape(this), fill);
  } else {
    painter.fillRect(rect(), fill);
  }
}
