#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtGlobal>

#include "models/AIModel.h"
#include "workspace/GenerationInputs.h"

class FloatingPanelHost;
class ModelSession;

// The floating panel's generation: the credit estimate its Generate button shows, the check
// against the user's credits, the required inputs, the parameters and the run through
// FalAIService. One per panel view. A run delivers only while this object lives: once the
// panel has gone the backend still completes the generation (it reaches the history), but
// nothing is written here. Main thread only.
class FloatingGeneration : public QObject {
  Q_OBJECT
 public:
  explicit FloatingGeneration(FloatingPanelHost& host, QObject* parent = nullptr);
  ~FloatingGeneration() override;

  // The estimate for the session's model and inputs, at most the largest int.
  int creditCost() const;
  // The same without the bound, as the affordability check compares it.
  static qint64 estimate(const AIModel& model, const GenerationInputs& inputs);

  // The Generate button's action: short of credits the plans open in the main window,
  // otherwise generate().
  void generateIfAffordable();
  // Checks the required inputs and starts a run; returns at once, also while a run is going
  // (which is never charged twice).
  void generate();
  bool isRunning() const { return m_running; }

  // The "parameters" of the panel's "generateImage" call.
  static QVariantMap parameters(const AIModel& model, const GenerationInputs& inputs);

 Q_SIGNALS:
  void creditCostChanged();
  void runningChanged(bool running);

 private:
  void runGeneration();
  void updateCreditCost();
  void setRunning(bool running);

  FloatingPanelHost& m_host;
  QPointer<ModelSession> m_session;
  int m_creditCost = 0;
  bool m_running = false;
};
