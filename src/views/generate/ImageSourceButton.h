#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <functional>

// The plain buttons that bring in input images ("Choose", "Capture", the URL's "Add"): an
// optional leading symbol and a title, centred. The generate screen's look is a 12-point medium
// title inside a 1-wide hairline border of radius 6; a Look of its own gives another size and a
// fill in place of the border. The whole rectangle takes clicks.
class ImageSourceButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Tone { primary, blue };
  // Colours of the button they paint, resolved at every paint so a theme switch shows at once.
  using ColorFn = std::function<QColor(const ImageSourceButton&)>;

  struct Look {
    qreal points = 12;  // the title's size, and the symbol's
    QFont::Weight weight = QFont::Medium;
    qreal symbolGap = 4;
    qreal radius = 6;
    ColorFn content;  // empty: by tone
    ColorFn fill;     // empty: no fill, the hairline border instead
  };

  ImageSourceButton(const QString& title, const QString& symbol, Tone tone, int padX, int padY,
                    QWidget* parent = nullptr);
  ImageSourceButton(const QString& title, const QString& symbol, Look look, int padX, int padY,
                    QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor contentColor() const;

  QString m_symbol;
  Tone m_tone = Tone::primary;
  Look m_look;
  int m_padX;
  int m_padY;
};
