#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "context/AppContext.h"

class FalAIError;
class ModelSession;
class QTimer;
struct GenerationListenerResult;

// The generate screen's Generate action: checks the required inputs, resets the session's
// result state, records the estimate, runs the generation through FalAIService and writes its
// images or its failure into the session. One object per screen; several runs, one per session,
// can be in flight. Each run keeps its own start and its own 0.1 s ticker writing the session's
// generationTime, so runs in two tabs count independently. Main thread only.
class GenerationRun : public QObject {
  Q_OBJECT
 public:
  using ShowToast = std::function<void(const QString& message, bool isError)>;
  // Milliseconds from any fixed origin, never going back.
  using ElapsedClock = std::function<qint64()>;

  static constexpr int kTickIntervalMs = 100;

  GenerationRun(AppContext& ctx, ShowToast showToast, QObject* parent = nullptr);
  ~GenerationRun() override;

  // Returns at once; the run goes on asynchronously. A session destroyed before its run ends
  // gets nothing (the backend still finishes the generation, so it lands in the history).
  void generate(ModelSession* session);
  bool isRunning(const ModelSession* session) const;

  // Tests: the clock every run reads its start and its ticks from.
  void setElapsedClock(ElapsedClock clock);

  // The labels of the required inputs the session lacks, in the order they are checked.
  static QStringList missingItems(const ModelSession& session);
  // The toast for missing items: "Please fill in: " and the labels.
  static QString missingItemsMessage(const QStringList& labels);
  // Whether a failure's description says the machine is offline.
  static bool isOfflineDescription(const QString& description);

 private:
  struct Run;
  using RunPtr = std::shared_ptr<Run>;

  void tick(const RunPtr& run);
  void endRun(const RunPtr& run);
  static void applyGenerationResult(ModelSession& session, const GenerationListenerResult& result,
                                    const ShowToast& showToast);
  static void handleGenerationError(ModelSession& session, const FalAIError& error,
                                    const ShowToast& showToast);

  AppContext& m_ctx;
  ShowToast m_showToast;
  ElapsedClock m_clock;
  QList<RunPtr> m_runs;
};
