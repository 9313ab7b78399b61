#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

// The icon of a model's provider at a given edge length: the provider's picture for the
// providers that have one, else a symbol chosen by provider ("cpu" for any other). Both are
// drawn in the text colour around them, so they follow light and dark appearance.
class ProviderIconView : public QWidget {
  Q_OBJECT
 public:
  ProviderIconView(const QString& provider, qreal size, QWidget* parent = nullptr);

  const QString& provider() const { return m_provider; }
  qreal iconSize() const { return m_size; }

  // Lower case, then every space, full stop and underscore becomes "-"; nothing is trimmed.
  static QString providerKey(const QString& provider);
  static std::optional<QString> assetName(const QString& provider);
  static QString symbolName(const QString& provider);

  // The provider's picture: a neutral monogram (the initials of the provider's words) drawn
  // into a size x size square in the given colour; null for a name without a picture.
  static QPixmap assetImage(const QString& assetName, qreal size, const QColor& color,
                            qreal devicePixelRatio = 1.0);
  // What the view shows, in the given colour.
  static QPixmap iconPixmap(const QString& provider, qreal size, const QColor& color,
                            qreal devicePixelRatio = 1.0);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_provider;
  qreal m_size;
};
