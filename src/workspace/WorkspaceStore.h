#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/AIModel.h"
#include "context/AppContext.h"
#include "workspace/FloatingPanelControllerHandle.h"
#include "workspace/ModelSession.h"

class ModelService;

// The main window's working model: the ordered tabs (one ModelSession each), the active tab
// and the floating panels' controllers. Main thread only. The store owns its sessions; a
// closed tab's session is deleted once control returns to the event loop.
class WorkspaceStore final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<ModelSession*> sessions READ sessions NOTIFY sessionsChanged)
  Q_PROPERTY(QUuid activeSessionID READ activeSessionIDValue NOTIFY activeSessionIDChanged)

 public:
  using FloatingPanelControllerFactory =
      std::function<std::unique_ptr<FloatingPanelControllerHandle>(WorkspaceStore&)>;

  // Offset between stacked floating panels, in points.
  static constexpr int kFloatingPanelStep = 30;

  // With no model the first tab comes from the catalog, at once when it is loaded, else when
  // its first non-empty list arrives.
  explicit WorkspaceStore(AppContext& ctx, std::optional<AIModel> model = std::nullopt,
                          QObject* parent = nullptr);
  ~WorkspaceStore() override;

  const QList<ModelSession*>& sessions() const { return m_sessions; }
  const std::optional<QUuid>& activeSessionID() const { return m_activeSessionID; }

  // Appends a playground tab and activates it. The model: the given one, else the active
  // tab's, else the first available one; nothing when there is none.
  ModelSession* addSession(std::optional<AIModel> model = std::nullopt, bool skipExample = false);
  // Activates the History (plans) tab, making it when there is none.
  ModelSession* openHistorySession();
  ModelSession* openSubscriptionSession();
  // Closes a tab, never the last one; the left neighbour takes over when the active tab goes.
  void closeSession(const QUuid& id);
  void moveSession(qsizetype from, qsizetype to);
  // Activates a tab; a session that is not one of the tabs is ignored.
  void selectSession(const ModelSession* session);
  ModelSession* activeSession() const;

  // The catalog less the models that need a newer version of the app, in catalog order.
  QList<AIModel> availableModels() const;
  static QList<AIModel> availableModels(const QList<AIModel>& models,
                                        const QString& runningVersion);
  static QString runningVersion();

  // Floating panels. Controllers are made by the factory that the floating panel installs.
  void setFloatingPanelControllerFactory(FloatingPanelControllerFactory factory);
  FloatingPanelControllerHandle* createFloatingPanelController();
  FloatingPanelControllerHandle* openNewFloatingPanel();
  // Called by a controller whose panel closed; it is destroyed once its call has returned.
  void removeFloatingPanelController(FloatingPanelControllerHandle* controller);
  QList<FloatingPanelControllerHandle*> floatingPanelControllers() const;

 Q_SIGNALS:
  void sessionsChanged();
  void activeSessionIDChanged();

 private:
  void createInitialSession(const QList<AIModel>& models);
  void startWith(const AIModel& model);
  ModelSession* makeSession(const AIModel& model, SessionType type, bool skipExample);
  ModelSession* openSingleSession(SessionType type, const QString& name);
  void append(ModelSession* session);
  void setActiveSessionID(const std::optional<QUuid>& id);
  QUuid activeSessionIDValue() const { return m_activeSessionID.value_or(QUuid()); }

  ModelService& m_modelService;
  QList<ModelSession*> m_sessions;
  std::optional<QUuid> m_activeSessionID;
  std::vector<std::unique_ptr<FloatingPanelControllerHandle>> m_floatingPanelControllers;
  FloatingPanelControllerFactory m_controllerFactory;
  QMetaObject::Connection m_catalogSubscription;
};
