#pragma once

#include <QString>
#include <QWidget>

// The elapsed time under the result square ("12.3 sec"), 13 pt in the primary colour at 70 %,
// with every digit drawn at the same width so the text does not jitter as it counts. A new
// text repaints only this widget; its size changes only when the number of characters does.
class GenerationTimeLabel : public QWidget {
  Q_OBJECT
 public:
  explicit GenerationTimeLabel(QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal digitAdvance() const;
  qreal textWidth(const QString& text) const;

  QString m_text;
};
