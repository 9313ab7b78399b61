#pragma once

#include <QList>
#include <QWidget>

class CircleIconButton;
class QAbstractButton;
class QLabel;

// The header row of the floating panel's inner screens that show one image (the history detail,
// the result preview): the blue Back button on the left, a secondary 11-pt text centred over the
// row (moved aside and elided rather than run under a button), and header buttons on the right.
class FloatingScreenHeader : public QWidget {
  Q_OBJECT
 public:
  FloatingScreenHeader(int buttonSpacing, QWidget* parent = nullptr);

  QAbstractButton* backButton() const { return m_back; }
  CircleIconButton* addButton(const QString& symbol, const QString& toolTip,
                              const QString& objectName);
  void setText(const QString& text);
  QString text() const { return m_text; }
  QLabel* textLabel() const { return m_label; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void place();

  int m_spacing;
  QAbstractButton* m_back;
  QLabel* m_label;
  QString m_text;
  QList<CircleIconButton*> m_buttons;
};
