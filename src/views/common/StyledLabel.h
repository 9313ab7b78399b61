#pragma once

#include <QColor>
#include <QLabel>
#include <optional>

// A label in the system font whose colour is a tone of the palette (following theme changes)
// or a fixed colour (on the plan cards). Plain text unless told otherwise.
class StyledLabel : public QLabel {
  Q_OBJECT
 public:
  enum class Tone { primary, secondary };

  StyledLabel(const QString& text, qreal points, QFont::Weight weight = QFont::Normal,
              Tone tone = Tone::primary, QWidget* parent = nullptr);

  // White at the given opacity, for text on the plan cards.
  static StyledLabel* white(const QString& text, qreal points, QFont::Weight weight, qreal alpha);

  void setTone(Tone tone);
  Tone tone() const { return m_tone; }
  // A fixed colour replaces the tone.
  void setFixedColor(const QColor& color);
  // Scales the tone's colour (the secondary colour "at 0.7 opacity").
  void setToneAlpha(qreal alpha);
  QColor textColor() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColor();

  Tone m_tone;
  std::optional<QColor> m_fixed;
  qreal m_alpha = 1.0;
  bool m_applying = false;
};
