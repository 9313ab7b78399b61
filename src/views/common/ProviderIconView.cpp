/*
 * Turns a provider's name into a small square picture. The name is normalised to a key and looked
 * up in two fixed tables: a hit in the first gives a drawn monogram, otherwise the second gives a
 * symbol or its default. iconPixmap makes that choice, and paintEvent calls it afresh at each
 * paint, so the current palette colour and screen ratio are used.
 */
#include "views/common/ProviderIconView.h"

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include "platform/Symbols.h"

namespace {

// Keys are compared exactly with what providerKey returns, so they must be written in lower case
// with hyphens; one with a space or full stop could not match.
struct KeyRow {
  QStringList keys;
  QString name;
};

// First row holding the key wins.
std::optional<QString> lookup(const QList<KeyRow>& rows, const QString& key) {
  for (const KeyRow& row : rows)
    if (row.keys.contains(key)) return row.name;
  return std::nullopt;
}

const QList<KeyRow>& assetRows() {
  static const QList<KeyRow> rows = {
      {{"black-forest-labs", "bfl"}, "ProviderBlackForestLabs"},
      {{"bytedance", "byte-dance", "doubao"}, "ProviderByteDance"},
      {{"deepmind", "google-deepmind", "imagen"}, "ProviderDeepMind"},
      {{"google"}, "ProviderGoogle"},
      {{"imagineart", "imagine-art"}, "ProviderImagineArt"},
      {{"qwen", "alibaba", "tongyi", "tongyi-wanxiang"}, "ProviderQwen"},
  };
  return rows;
}

const QList<KeyRow>& symbolRows() {
  static const QList<KeyRow> rows = {
      {{"openai"}, "brain.head.profile"}, {{"stability-ai", "stabilityai"}, "wand.and.stars"},
      {{"midjourney"}, "paintpalette"},   {{"anthropic"}, "text.bubble"},
      {{"fal", "fal-ai"}, "bolt.fill"},   {{"replicate"}, "arrow.triangle.2.circlepath"},
  };
  return rows;
}

// The monogram letters of each picture: neutral initials, not the providers' marks.
QString monogramFor(const QString& assetName) {
  // These names must match those in assetRows. One missing here yields an empty string, on which
  // assetImage returns a null pixmap and iconPixmap falls back to a symbol.
  static const QHash<QString, QString> letters = {
      {"ProviderBlackForestLabs", "BFL"}, {"ProviderByteDance", "BD"},
      {"ProviderDeepMind", "DM"},         {"ProviderGoogle", "G"},
      {"ProviderImagineArt", "IA"},       {"ProviderQwen", "Q"},
  };
  return letters.value(assetName);
}

}  // namespace

ProviderIconView::ProviderIconView(const QString& provider, qreal size, QWidget* parent)
    : QWidget(parent), m_provider(provider), m_size(size) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
}

QString ProviderIconView::providerKey(const QString& provider) {
  // "Black Forest.Labs" becomes "black-forest-labs" and finds its row; two spaces together would
  // give two hyphens and miss it.
  QString key = provider.toLower();
  key.replace(QLatin1Char(' '), QLatin1Char('-'));
  key.replace(QLatin1Char('.'), QLatin1Char('-'));
  key.replace(QLatin1Char('_'), QLatin1Char('-'));
  return key;
}

std::optional<QString> ProviderIconView::assetName(const QString& provider) {
  return lookup(assetRows(), providerKey(provider));
}

QString ProviderIconView::symbolName(const QString& provider) {
  return lookup(symbolRows(), providerKey(provider)).value_or(QStringLiteral("cpu"));
}

QPixmap ProviderIconView::assetImage(const QString& assetName, qreal size, const QColor& color,
                                     qreal devicePixelRatio) {
  const QString letters = monogramFor(assetName);
  if (letters.isEmpty() || size <= 0) return {};
  // The pixmap is sized in device pixels: 28 at a ratio of 2 gives 56. Scaling the painter lets
  // the drawing below keep to units of size.
  const int edge = qMax(1, qRound(size * devicePixelRatio));
  QPixmap pixmap(edge, edge);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(devicePixelRatio, devicePixelRatio);
  const QRectF square(0, 0, size, size);
  // A rounded outline with the initials inside, all in the one text colour.
  QPen pen(color, qMax(1.0, size / 14.0));
  painter.setPen(pen);
  // Half the pen's width falls outside its path, so the outline moves in by that much: size 28 has
  // a pen of 2 and an inset of 1.
  const qreal inset = pen.widthF() / 2;
  painter.drawRoundedRect(square.adjusted(inset, inset, -inset, -inset), size * 0.25, size * 0.25);
  QFont font = painter.font();
  font.setBold(true);
  // Three letters need a smaller face to fit: at size 28, "BFL" gets 10 pixels and "G" gets 13.
  font.setPixelSize(qMax(1, qRound(size * (letters.size() > 2 ? 0.34 : 0.46))));
  painter.setFont(font);
  painter.drawText(square, Qt::AlignCenter, letters);
  painter.end();
  // Set after painting, because a ratio set earlier would make the painter scale by itself on top
  // of the explicit scale.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QPixmap ProviderIconView::iconPixmap(const QString& provider, qreal size, const QColor& color,
                                     qreal devicePixelRatio) {
  if (const auto asset = assetName(provider)) {
    QPixmap picture = assetImage(*asset, size, color, devicePixelRatio);
    if (!picture.isNull()) return picture;
  }
  // A symbol at 80 % of the edge, centred in the square.
  const int edge = qMax(1, qRound(size * devicePixelRatio));
  QPixmap pixmap(edge, edge);
  pixmap.fill(Qt::transparent);
  const qreal symbolEdge = size * 0.8;
  const QPixmap symbol = Symbols::pixmap(
      symbolName(provider), QSize(qRound(symbolEdge), qRound(symbolEdge)), color, devicePixelRatio);
  QPainter painter(&pixmap);
  painter.scale(devicePixelRatio, devicePixelRatio);
  const qreal offset = (size - symbolEdge) / 2;
  // The target is in logical units, the source in the symbol's own pixels. At size 24 the symbol
  // is asked for at 19, drawn 19.2 wide and set in by 2.4.
  painter.drawPixmap(QRectF(offset, offset, symbolEdge, symbolEdge), symbol, QRectF(symbol.rect()));
  painter.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QSize ProviderIconView::sizeHint() const {
  // Rounds up so that a fractional size is not cut off: 17.5 takes a widget of 18.
  const int edge = qMax(1, qCeil(m_size));
  return {edge, edge};
}

void ProviderIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(
      0, 0,
      iconPixmap(m_provider, m_size, palette().color(QPalette::WindowText), devicePixelRatioF()));
}
