#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLineEdit;

// The model search field of the generate screen's header: invisible until the pointer rests
// on it, it has keyboard focus or it holds text; "Search models" shows faintly under the
// pointer while it is empty and unfocused. The caller keeps the text and the focus flag:
// setFocused() gives or takes the field's focus, and focusChanged reports every real change
// of it once (never the starting state). The bar starts without focus.
class AtlasSearchBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool isFocused READ isFocused WRITE setFocused NOTIFY focusChanged)

 public:
  explicit AtlasSearchBar(QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  bool isFocused() const { return m_focused; }
  // Moves the keyboard focus into the field or out of it; the same value again does nothing.
  void setFocused(bool focused);
  bool isHovered() const { return m_hovered; }

  // What is drawn, for the tests and the screen: whether the placeholder shows and at what
  // strength the field is drawn.
  bool showsPlaceholder() const;
  qreal fieldOpacity() const;
  QLineEdit* field() const { return m_field; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  void textChanged(const QString& text);
  void focusChanged(bool focused);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fieldFocusChanged(bool focused);
  void refreshField();
  void applyFieldPalette();
  void setHovered(bool hovered);

  QLineEdit* m_field;
  QGraphicsOpacityEffect* m_fieldOpacity;
  bool m_focused = false;
  bool m_hovered = false;
  qreal m_hover = 0;
  QVariantAnimation m_hoverAnimation;
};
