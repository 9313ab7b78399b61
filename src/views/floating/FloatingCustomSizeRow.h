#pragma once

#include <QWidget>

class FloatingPanelHost;
class ModelSession;
class QLineEdit;

// The custom width and height of the panel: "W" and a box, "×", "H", a box and "px". The boxes
// keep only number characters of whatever is typed or pasted and store them as they stand:
// no range, no length limit, and an empty box stays empty (its "1024" is a placeholder).
class FloatingCustomSizeRow : public QWidget {
  Q_OBJECT
 public:
  static inline const QString placeholder = QStringLiteral("1024");
  static constexpr int kBoxWidth = 45;

  explicit FloatingCustomSizeRow(FloatingPanelHost& host, QWidget* parent = nullptr);

  // Shown while "Custom" is selected and the model takes a custom size.
  static bool isShown(const ModelSession& session);
  // The number characters of text, in order.
  static QString numbersOnly(const QString& text);

  QLineEdit* widthField() const { return m_width; }
  QLineEdit* heightField() const { return m_height; }

 private:
  void refresh();

  FloatingPanelHost& m_host;
  QLineEdit* m_width;
  QLineEdit* m_height;
};
