#pragma once

#include <QWidget>

class FloatingPanelView;
class QAbstractButton;
class QLabel;

// The floating panel's generator column, top to bottom: a 4-point spacer, the header (model
// badge, history button, credits pill), the Input and Output boxes, the Choose, Capture and URL
// rows (image-to-image models only), the prompt, the option row, the custom size row, the
// advanced section and the Generate button. Built anew on every model or aspect-ratio change,
// so it keeps no state of its own.
class FloatingGeneratorColumn : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 8;
  static constexpr int kPadding = 10;
  static constexpr int kBoxHeight = 190;
  static constexpr int kOptionRowHeight = 32;

  explicit FloatingGeneratorColumn(FloatingPanelView& view, QWidget* parent = nullptr);

  QLabel* modelNameLabel() const { return m_modelName; }
  // Null unless the model takes several input images.
  QWidget* multiImageBadge() const { return m_multiImageBadge; }
  QAbstractButton* historyButton() const { return m_historyButton; }
  QWidget* creditsPill() const { return m_creditsPill; }
  // The section in a slot (by its object name: "inputBox", "outputBox", "inputSourceRows",
  // "promptField", "optionMenuRow", "customSizeRow", "advancedSection", "generateButton"), or
  // null when the column has none there.
  QWidget* section(const QString& name) const;

 private:
  QWidget* makeHeaderRow();
  QWidget* place(QWidget* section, const QString& name, int height = -1);

  FloatingPanelView& m_view;
  QLabel* m_modelName = nullptr;
  QWidget* m_multiImageBadge = nullptr;
  QAbstractButton* m_historyButton = nullptr;
  QWidget* m_creditsPill = nullptr;
};
