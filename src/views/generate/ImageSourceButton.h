#pragma once

#include <QAbstractButton>
#include <QString>

// The plain outlined buttons of the input image area ("Choose", "Capture", the URL's "Add"):
// an optional leading symbol and a 12-point medium title, inside a 1-wide hairline border of
// radius 6. The whole rectangle takes clicks.
class ImageSourceButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Tone { primary, blue };

  ImageSourceButton(const QString& title, const QString& symbol, Tone tone, int padX, int padY,
                    QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor contentColor() const;

  QString m_symbol;
  Tone m_tone;
  int m_padX;
  int m_padY;
};
