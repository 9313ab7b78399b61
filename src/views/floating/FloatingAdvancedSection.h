#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "models/AIModel.h"

class FloatingMenuButton;
class FloatingPanelHost;
class ModelSession;
class QAbstractButton;
class QSlider;
class QVBoxLayout;
class SmallToggle;

// The panel's "Advanced Settings": a toggle that opens and closes the session's advanced
// settings, and while open one row per advanced descriptor of the model, in a fixed order
// (Resolution, Quality, Background, Input Fidelity, Guidance Scale, Inference Steps, Strength,
// Prompt Expansion). A row shows a fallback while its field is empty and writes only when the
// user picks a choice or moves a slider. The sliders tick (when the user's haptic preference is
// on) at each change of their value while shown. The rows are built when the section first opens
// (or when asked for below), and anew when the number of input images changes; the open state
// lives in the session.
class FloatingAdvancedSection : public QWidget {
  Q_OBJECT
 public:
  static inline const QString title = QStringLiteral("Advanced Settings");
  static inline const QString resolutionTitle = QStringLiteral("Resolution");
  static inline const QString qualityTitle = QStringLiteral("Quality");
  static inline const QString backgroundTitle = QStringLiteral("Background");
  static inline const QString inputFidelityTitle = QStringLiteral("Input Fidelity");
  static inline const QString promptExpansionTitle = QStringLiteral("Prompt Expansion");
  static constexpr int kAnimationMs = 200;

  explicit FloatingAdvancedSection(FloatingPanelHost& host, QWidget* parent = nullptr);
  ~FloatingAdvancedSection() override;

  // The section exists for a model with a resolution, quality, background, guidance, steps,
  // strength or prompt-expansion descriptor (input fidelity or acceleration alone: none).
  static bool isShown(const ModelSession& session);

  // The rows' texts, as the menus and labels show them.
  static QString resolutionLabel(const AIModel::ResolutionParameter& descriptor,
                                 const std::optional<QString>& selected);
  static QString qualityEntry(const AIModel::QualityOption& option);

  QAbstractButton* toggle() const { return m_toggle; }
  bool rowsShown() const;
  // Whether the rows exist for the session's model and inputs.
  bool rowsBuilt() const;
  // The rows' parts; asking builds the rows of a section that has not opened yet.
  QStringList rowTitles();
  FloatingMenuButton* menu(const QString& rowTitle);
  QSlider* slider(const QString& rowTitle);
  QString valueText(const QString& rowTitle);
  SmallToggle* promptExpansionSwitch();

 private:
  struct Row;
  const std::vector<Row>& rows();
  void rebuildRows();
  void refreshRows();
  // Brings the rows up to date; builds missing rows only when open or needed.
  void updateRows(bool needed);
  void addRow(Row row);
  void showRows(bool animated);

  FloatingPanelHost& m_host;
  QAbstractButton* m_toggle;
  QWidget* m_rows;
  QVBoxLayout* m_rowLayout;
  std::vector<Row> m_rowList;
  qsizetype m_inputCount = -1;
  bool m_animateNext = false;
};
