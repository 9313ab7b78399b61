#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QLineEdit;

// One field of the custom size (width or height): a single-line field in a rounded hairline
// outline that stores any text as typed. While the size is not custom it is dimmed to half,
// takes no focus and no typing, and shows the not-allowed cursor under the pointer.
class CustomSizeField : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTextWidth = 80;
  static constexpr int kPaddingH = 12;
  static constexpr int kPaddingV = 8;
  static constexpr qreal kCornerRadius = 6;
  static constexpr qreal kDimmedOpacity = 0.5;

  CustomSizeField(const QString& placeholder, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return m_edit; }
  QString text() const;
  // The session's value; the cursor keeps its place where the text allows.
  void setText(const QString& text);
  // Custom size on or off.
  void setActive(bool active);
  bool isActive() const { return m_active; }
  qreal opacity() const;

 Q_SIGNALS:
  // The user typed; text is the whole field.
  void textEdited(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* m_edit;
  QGraphicsOpacityEffect* m_dim;
  bool m_active = true;
};
