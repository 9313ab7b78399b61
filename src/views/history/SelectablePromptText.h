#pragma once

#include <QColor>
#include <QTextEdit>

// A prompt shown in the history details: plain text that wraps anywhere it must (a long word
// never runs out of its column) and can be selected and copied, as tall as its text, in the
// palette's primary label colour (again after a theme switch).
class SelectablePromptText : public QTextEdit {
 public:
  SelectablePromptText(const QString& text, qreal points, QWidget* parent);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyColors();
  QColor m_color;
};
