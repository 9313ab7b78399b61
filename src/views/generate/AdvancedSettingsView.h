#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "views/generate/SessionBinding.h"

class ModelSession;
class OptionMenuButton;
class ParameterSlider;
class QAbstractButton;
class QGraphicsOpacityEffect;
class QVBoxLayout;
class QVariantAnimation;
class SettingsManager;
class SmallToggle;

// The collapsible "Advanced Settings" section: one block per advanced descriptor of the
// session's model (guidance scale, inference steps, strength, prompt expansion, quality,
// background, input fidelity), each writing its session field at once. Shows nothing for a
// model without advanced settings. The header alone flips the session's showAdvancedSettings.
// The blocks exist only while the section is expanded; they are built again when the model's
// descriptors or the number of input images change, and otherwise updated in place.
class AdvancedSettingsView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString title = QStringLiteral("Advanced Settings");
  static inline const QString promptExpansionLabel = QStringLiteral("Prompt Expansion");
  static inline const QString qualityLabel = QStringLiteral("Quality");
  static inline const QString backgroundLabel = QStringLiteral("Background");
  static inline const QString inputFidelityLabel = QStringLiteral("Input Fidelity");
  static constexpr int kAnimationMs = 200;

  AdvancedSettingsView(ModelSession* session, const SettingsManager& settings,
                       QWidget* parent = nullptr);

  ModelSession* session() const { return m_binding.session(); }
  void setSession(ModelSession* session);

  // One tick when the user's haptic preference is on.
  void hapticFeedback() const;

  QAbstractButton* header() const { return m_header; }
  // The body as the session wants it (its fade may still run).
  bool isExpanded() const;
  // The labels of the blocks, in order.
  QStringList blockLabels() const;
  ParameterSlider* guidanceScaleSlider() const { return m_guidance; }
  ParameterSlider* inferenceStepsSlider() const { return m_steps; }
  ParameterSlider* strengthSlider() const { return m_strength; }
  SmallToggle* promptExpansionSwitch() const { return m_expansion; }
  OptionMenuButton* qualityMenu() const { return m_quality; }
  OptionMenuButton* backgroundMenu() const { return m_background; }
  OptionMenuButton* inputFidelityMenu() const { return m_fidelity; }

 private:
  void refresh();
  void clearBody();
  void buildBody();
  void updateValues();
  void toggleExpanded();
  void showBody(bool expanded, bool animated);
  QString bodyKey() const;
  void addBlock(const QString& label, const QString& help, QWidget* control);

  const SettingsManager& m_settings;
  QAbstractButton* m_header;
  QWidget* m_body;
  QVBoxLayout* m_blocks;
  QGraphicsOpacityEffect* m_fade;
  QVariantAnimation* m_fadeAnimation;
  QMetaObject::Connection m_expandedConnection;
  bool m_animateNext = false;
  bool m_hiddenByModel = false;
  QString m_bodyKey;
  bool m_bodyBuilt = false;
  QPointer<ParameterSlider> m_guidance;
  QPointer<ParameterSlider> m_steps;
  QPointer<ParameterSlider> m_strength;
  QPointer<SmallToggle> m_expansion;
  QPointer<OptionMenuButton> m_quality;
  QPointer<OptionMenuButton> m_background;
  QPointer<OptionMenuButton> m_fidelity;
  SessionBinding m_binding;
};
