/*
 * Paints one model as a card for an item view: thumbnail, name, type badges, provider line and
 * border, from top to bottom. The view calls paint, which asks the state source for the index's
 * current state, places the card inside its cell and passes both to paintCard. The geometry lives
 * in small functions that use the same constants as the painting, so sizes and drawing agree
 * without a layout object. No card state is stored in the delegate; hover, selection and thumbnail
 * arrive with each paint.
 */
#include "views/generate/GlassmorphicModelCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "services/SettingsManager.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/ModelPickerRules.h"
#include "views/generate/ModelProviderLine.h"
#include "views/generate/ModelThumbnailView.h"

namespace {

constexpr qreal kNameBoxHeight = 36;
constexpr qreal kColumnSpacing = 8;
constexpr qreal kTextSpacing = 5;
constexpr qreal kBadgeSpacing = 4;
constexpr qreal kBadgePadX = 7;
constexpr qreal kBadgePadY = 3;
constexpr qreal kProviderIcon = 12;
constexpr qreal kRadius = 10;

QFont nameFont() { return viewstyle::systemFont(14, QFont::Bold); }
QFont badgeFont() { return viewstyle::systemFont(9, QFont::DemiBold); }

// Used by cardHeight, layoutBadges and paintCard alike, so a change of badge font or padding moves
// all three together.
qreal badgeHeight() { return QFontMetricsF(badgeFont()).height() + 2 * kBadgePadY; }

// The name in at most two lines, the second elided when more would follow.
void drawName(QPainter& painter, const QRectF& box, const QString& name, const QColor& color) {
  const QFont font = nameFont();
  const QFontMetricsF metrics(font);
  const QStringList lines = viewstyle::linesWithin(name, font, box.width(), 2);
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  qreal y = box.top();
  for (const QString& text : lines) {
    painter.drawText(QRectF(box.left(), y, box.width(), metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, text.trimmed());
    y += metrics.height();
  }
  painter.restore();
}

}  // namespace

GlassmorphicModelCard::GlassmorphicModelCard(StateSource source, QObject* parent)
    : QStyledItemDelegate(parent), m_source(std::move(source)) {}

QString GlassmorphicModelCard::badgeTitle(const QString& typeEntry) {
  return ModelPickerRules::badgeTitle(typeEntry);
}

AdaptiveColor GlassmorphicModelCard::badgeColor(const QString& typeEntry) {
  return generatecolors::systemColor(ModelPickerRules::badgeColor(typeEntry));
}

int GlassmorphicModelCard::cardHeight() {
  // The terms follow the vertical steps in paintCard in the same order; a row added or resized
  // there must be matched here, or the content will miss the bottom padding.
  const qreal height = kPadding + kThumbnailSize + kColumnSpacing + kNameBoxHeight + kTextSpacing +
                       badgeHeight() + kTextSpacing + ModelProviderLine::lineHeight(kProviderIcon) +
                       kPadding;
  return qCeil(height);
}

QSize GlassmorphicModelCard::cellSize() {
  // The gap between cards is part of the cell, so the view needs no spacing of its own; cardRect
  // takes the card back out of the cell.
  return {kWidth + ModelPickerRules::cardSpacing, cardHeight() + ModelPickerRules::cardSpacing};
}

QRectF GlassmorphicModelCard::cardRect(const QRectF& cell) {
  return QRectF(cell.left() + kInset, cell.top() + kInset, kWidth, cardHeight());
}

QRectF GlassmorphicModelCard::thumbnailRect(const QRectF& card) {
  return QRectF(card.left() + (card.width() - kThumbnailSize) / 2, card.top() + kPadding,
                kThumbnailSize, kThumbnailSize);
}

// Places badges left to right on a single row and stops at the first one that has to be shortened.
// With a width of 100, a title 40 wide makes a badge of 54 and moves x to 58; the next title then
// has 100 - 58 - 14 = 28 left and is elided if wider.
QList<GlassmorphicModelCard::PlacedBadge> GlassmorphicModelCard::layoutBadges(
    const QStringList& types, const QPointF& origin, qreal width) {
  QList<PlacedBadge> placed;
  const QFontMetricsF metrics(badgeFont());
  const qreal height = badgeHeight();
  const qreal right = origin.x() + width;
  qreal x = origin.x();
  for (const QString& entry : types) {
    const qreal room = right - x - 2 * kBadgePadX;
    QString text = badgeTitle(entry);
    if (metrics.horizontalAdvance(text) > room) {
      text = metrics.elidedText(text, Qt::ElideRight, room);
      // With no room left for text the badge is dropped altogether, rather than drawn as an empty
      // pill.
      if (room <= 0 || text.isEmpty()) break;
    }
    const qreal badgeWidth = metrics.horizontalAdvance(text) + 2 * kBadgePadX;
    placed.append({text, QRectF(x, origin.y(), badgeWidth, height), badgeColor(entry)});
    x += badgeWidth + kBadgeSpacing;
    // A text that differs from its title was elided, which means the row is full.
    if (text != badgeTitle(entry)) break;
  }
  return placed;
}

void GlassmorphicModelCard::paintCard(QPainter& painter, const QRectF& card, const State& state,
                                      const QWidget* drawnIn) {
  // Returning before save keeps the painter's save and restore calls paired.
  if (!state.model) return;
  const AIModel& model = *state.model;
  painter.save();
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
  // Moving the origin to the card's centre makes the card grow evenly: at full hover a card 200
  // wide gains 2 on each side, at half hover 1. Everything drawn below is scaled with it, text and
  // border included.
  const qreal scale = 1.0 + 0.02 * state.hover;
  painter.translate(card.center());
  painter.scale(scale, scale);
  painter.translate(-card.center());

  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  painter.fillPath(shape, SettingsManager::controlBackground().resolved(drawnIn));

  const QRectF thumb = thumbnailRect(card);
  if (state.thumbnail.isNull())
    ModelThumbnailView::paintFallback(painter, thumb, model, kThumbnailRadius, drawnIn);
  else
    painter.drawPixmap(thumb, state.thumbnail, QRectF(state.thumbnail.rect()));

  const qreal left = card.left() + kPadding;
  const qreal innerWidth = card.width() - 2 * kPadding;
  qreal y = thumb.bottom() + kColumnSpacing;
  drawName(painter, QRectF(left, y, innerWidth, kNameBoxHeight), model.name,
           viewstyle::primaryText(drawnIn));
  // Moves on by the full name box even for a one-line name, so badges start at the same height on
  // every card.
  y += kNameBoxHeight + kTextSpacing;

  painter.setFont(badgeFont());
  for (const PlacedBadge& badge : layoutBadges(model.type, QPointF(left, y), innerWidth)) {
    QColor color = badge.color.resolved(drawnIn);
    // The pill is the text colour at 12 %, so one badge colour serves both.
    QColor fill = color;
    fill.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(badge.rect, badge.rect.height() / 2, badge.rect.height() / 2);
    painter.setPen(color);
    painter.drawText(badge.rect, Qt::AlignCenter, badge.text);
  }
  // The badge row keeps its height when a model has no badges, which holds the provider line in
  // place.
  y += badgeHeight() + kTextSpacing;

  ModelProviderLine::paint(
      painter, QRectF(left, y, innerWidth, ModelProviderLine::lineHeight(kProviderIcon)),
      model.provider, kProviderIcon, 4, drawnIn);

  QColor border;
  qreal lineWidth = 1;
  // Selection takes precedence over hover: the selected border ignores the hover value, while an
  // unselected one blends from hairline to highlight as hover rises.
  if (state.isSelected) {
    border = generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(drawnIn);
    border.setAlphaF(0.6f);
    lineWidth = 2;
  } else {
    border = generatecolors::blend(SettingsManager::hairlineBorder().resolved(drawnIn),
                                   SettingsManager::highlightFill().resolved(drawnIn), state.hover);
  }
  // A stroke is centred on its path, so the path moves in by half the line width to keep the
  // border within the card. For the selected width of 2 the inset is 1 and the radius 9, which
  // keeps the outer edge on the filled shape's curve.
  const qreal inset = lineWidth / 2;
  painter.setPen(QPen(border, lineWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kRadius - inset,
                          kRadius - inset);
  painter.restore();
}

void GlassmorphicModelCard::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // The option's widget is passed on so that adaptive colours resolve for the view being painted.
  paintCard(*painter, cardRect(QRectF(option.rect)), m_source(index), option.widget);
}

QSize GlassmorphicModelCard::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // The same size for every index, because the card reserves fixed room for each row whatever the
  // model contains.
  return cellSize();
}
