#pragma once

#include <QWidget>

#include "models/AIModel.h"

class QPainter;

// The provider's icon and its key ("Black Forest Labs" -> "black-forest-labs") in the
// secondary colour, 10 pt medium; the key is elided rather than cut when space runs out.
class ModelProviderLine : public QWidget {
  Q_OBJECT
 public:
  // Cards use icon size 12 with 4 between the items, search rows 10 with 5.
  ModelProviderLine(const AIModel& model, qreal iconSize, qreal spacing = 4,
                    QWidget* parent = nullptr);

  void setModel(const AIModel& model);
  const QString& providerKey() const { return m_key; }

  static QFont textFont();
  // Height of the line for an icon size.
  static qreal lineHeight(qreal iconSize);
  // Draws the line into `rect` (left-aligned, centred vertically) in drawnIn's colours.
  static void paint(QPainter& painter, const QRectF& rect, const QString& provider, qreal iconSize,
                    qreal spacing, const QWidget* drawnIn);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_provider;
  QString m_key;
  qreal m_iconSize;
  qreal m_spacing;
};
