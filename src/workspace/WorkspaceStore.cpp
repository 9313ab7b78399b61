/*
 * Keeps the list of tabs, the id of the active one and the floating panel controllers. The first
 * tab is made in the constructor or, while there is no model to offer, by createInitialSession()
 * when the catalog changes. Later tabs go through makeSession() and append(), which announces the
 * new list before the new active id. The active tab is held by id and looked up when needed, so
 * reordering tabs leaves it alone. Panel controllers come from an installed factory and stay owned
 * here until they are removed.
 */
#include "workspace/WorkspaceStore.h"

#include <QTimer>

#include "models/ModelService.h"
#include "models/Versions.h"
#include "platform/Log.h"

WorkspaceStore::WorkspaceStore(AppContext& ctx, std::optional<AIModel> model, QObject* parent)
    : QObject(parent), m_modelService(ctx.service<ModelService>()) {
  // A model passed in is used as it is, without going through availableModels(), and the catalog
  // is then never subscribed to.
  if (model) {
    startWith(*model);
    return;
  }
  // Only a model this version may offer becomes the first tab.
  const QList<AIModel> offered = availableModels();
  if (!offered.isEmpty()) {
    startWith(offered.first());
    return;
  }
  pictavo::logLine(QStringLiteral(
      "⚠️ WorkspaceStore initialized without models - waiting for model catalog"));
  // The connection dies with the store, so a late list never reaches a store that is gone.
  m_catalogSubscription = connect(&m_modelService, &ModelService::modelsChanged, this,
                                  [this] { createInitialSession(m_modelService.models()); });
  createInitialSession(m_modelService.models());
}

WorkspaceStore::~WorkspaceStore() = default;

void WorkspaceStore::startWith(const AIModel& model) {
  ModelSession* session = makeSession(model, SessionType::playground, false);
  m_sessions = {session};
  emit sessionsChanged();
  setActiveSessionID(session->id());
  pictavo::logLine(QStringLiteral("✅ WorkspaceStore initialized with model: ") + model.name);
}

void WorkspaceStore::createInitialSession(const QList<AIModel>& models) {
  // modelsChanged can fire again while the signals below are being handled, before the
  // subscription is cut; this keeps a second call from replacing the tabs.
  if (!m_sessions.isEmpty()) return;
  // Never a model that this version may not offer.
  const QList<AIModel> offered = availableModels(models, runningVersion());
  if (offered.isEmpty()) return;
  const AIModel& model = offered.first();
  ModelSession* session = makeSession(model, SessionType::playground, false);
  m_sessions = {session};
  emit sessionsChanged();
  setActiveSessionID(session->id());
  pictavo::logLine(QStringLiteral("✅ Created initial session with model: %1 - Credits: %2")
                       .arg(model.name)
                       .arg(model.credits));
  // The subscription is dropped only once a tab exists. A list with nothing to offer returns
  // earlier and leaves it waiting for the next one.
  disconnect(m_catalogSubscription);
}

// The store becomes the QObject parent, so sessions still open are deleted with it. The caller
// must put the result in m_sessions, or no tab will show it.
ModelSession* WorkspaceStore::makeSession(const AIModel& model, SessionType type,
                                          bool skipExample) {
  return new ModelSession(model, type, skipExample, this);
}

// The order matters: a receiver of activeSessionIDChanged can already find the new tab through
// activeSession().
void WorkspaceStore::append(ModelSession* session) {
  m_sessions.append(session);
  emit sessionsChanged();
  setActiveSessionID(session->id());
}

void WorkspaceStore::setActiveSessionID(const std::optional<QUuid>& id) {
  if (m_activeSessionID == id) return;
  m_activeSessionID = id;
  emit activeSessionIDChanged();
}

ModelSession* WorkspaceStore::addSession(std::optional<AIModel> model, bool skipExample) {
  if (!model) {
    // The model is taken from the active tab without looking at the catalog, so a new tab can be
    // added even when the catalog is empty.
    if (const ModelSession* active = activeSession()) {
      model = active->model();
    } else {
      const QList<AIModel> offered = availableModels();
      if (!offered.isEmpty()) model = offered.first();
    }
  }
  if (!model) {
    pictavo::logLine(QStringLiteral("⚠️ Cannot add session - no models available"));
    return nullptr;
  }
  ModelSession* session = makeSession(*model, SessionType::playground, skipExample);
  append(session);
  return session;
}

// Keeps at most one tab of the given type. An existing one is found before the catalog is read, so
// it can be activated again even with no models on offer. The name serves only the log line.
ModelSession* WorkspaceStore::openSingleSession(SessionType type, const QString& name) {
  for (ModelSession* session : std::as_const(m_sessions)) {
    if (session->sessionType() == type) {
      setActiveSessionID(session->id());
      return session;
    }
  }
  const QList<AIModel> offered = availableModels();
  if (offered.isEmpty()) {
    pictavo::logLine(
        QStringLiteral("⚠️ Cannot add %1 session - no models available").arg(name));
    return nullptr;
  }
  ModelSession* session = makeSession(offered.first(), type, false);
  append(session);
  return session;
}

ModelSession* WorkspaceStore::openHistorySession() {
  return openSingleSession(SessionType::history, QStringLiteral("history"));
}

ModelSession* WorkspaceStore::openSubscriptionSession() {
  return openSingleSession(SessionType::subscription, QStringLiteral("subscription"));
}

void WorkspaceStore::closeSession(const QUuid& id) {
  // With a single tab nothing is closed, so there is always a neighbour left to activate below.
  if (m_sessions.size() < 2) return;
  qsizetype index = -1;
  for (qsizetype i = 0; i < m_sessions.size(); ++i) {
    if (m_sessions[i]->id() == id) {
      index = i;
      break;
    }
  }
  if (index < 0) return;
  ModelSession* closed = m_sessions.takeAt(index);
  emit sessionsChanged();
  // The index is applied to the list after removal. With A, B, C, closing B (1) activates A (0);
  // closing A (0) activates B, which has moved to 0. Closing a tab that is not active leaves the
  // active id as it is.
  if (m_activeSessionID == id) setActiveSessionID(m_sessions[index == 0 ? 0 : index - 1]->id());
  // Views may still be drawing it in this turn of the event loop.
  closed->deleteLater();
}

void WorkspaceStore::moveSession(qsizetype from, qsizetype to) {
  const qsizetype count = m_sessions.size();
  if (from < 0 || to < 0 || from == to || from >= count || to >= count) return;
  // The target is the tab's final index: moving 0 to 2 turns A, B, C into B, C, A.
  m_sessions.move(from, to);
  emit sessionsChanged();
}

void WorkspaceStore::selectSession(const ModelSession* session) {
  if (!session || !m_sessions.contains(session)) return;
  setActiveSessionID(session->id());
}

// With no active id set the first tab stands in, or null when there are no tabs. An id that
// matches no tab gives null, so callers must check the result.
ModelSession* WorkspaceStore::activeSession() const {
  if (!m_activeSessionID) return m_sessions.isEmpty() ? nullptr : m_sessions.first();
  for (ModelSession* session : m_sessions)
    if (session->id() == *m_activeSessionID) return session;
  return nullptr;
}

QString WorkspaceStore::runningVersion() {
#ifdef PICTAVO_VERSION
  // PICTAVO_VERSION has to expand to a string literal for QStringLiteral to accept it. When it is
  // undefined or empty, the fallback below applies.
  const QString version = QStringLiteral(PICTAVO_VERSION);
  if (!version.isEmpty()) return version;
#endif
  return QStringLiteral("1.0.0");
}

QList<AIModel> WorkspaceStore::availableModels(const QList<AIModel>& models,
                                               const QString& runningVersion) {
  QList<AIModel> offered;
  for (const AIModel& model : models) {
    if (!model.minAppVersion || compareVersions(*model.minAppVersion, runningVersion) != -1)
      offered.append(model);
  }
  return offered;
}

QList<AIModel> WorkspaceStore::availableModels() const {
  return availableModels(m_modelService.models(), runningVersion());
}

// Affects later controllers only; those already made stay. With an empty factory
// createFloatingPanelController() returns null.
void WorkspaceStore::setFloatingPanelControllerFactory(FloatingPanelControllerFactory factory) {
  m_controllerFactory = std::move(factory);
}

// The returned pointer is borrowed. It stays valid as the vector grows, because only the
// unique_ptrs move, and ends with removeFloatingPanelController() or the store.
FloatingPanelControllerHandle* WorkspaceStore::createFloatingPanelController() {
  if (!m_controllerFactory) return nullptr;
  std::unique_ptr<FloatingPanelControllerHandle> controller = m_controllerFactory(*this);
  if (!controller) return nullptr;
  m_floatingPanelControllers.push_back(std::move(controller));
  return m_floatingPanelControllers.back().get();
}

FloatingPanelControllerHandle* WorkspaceStore::openNewFloatingPanel() {
  FloatingPanelControllerHandle* controller = createFloatingPanelController();
  if (!controller) return nullptr;
  const int offset = kFloatingPanelStep * int(m_floatingPanelControllers.size());
  // Creating a panel may fail, so hasPanel() is asked again before showing. The controller is kept
  // and returned either way.
  if (!controller->hasPanel()) controller->createPanel(offset);
  if (controller->hasPanel()) controller->showPanel();
  return controller;
}

void WorkspaceStore::removeFloatingPanelController(FloatingPanelControllerHandle* controller) {
  for (auto it = m_floatingPanelControllers.begin(); it != m_floatingPanelControllers.end(); ++it) {
    if (it->get() != controller) continue;
    // Ownership moves into a shared_ptr that the timer's empty lambda holds; releasing that lambda
    // destroys the controller. It leaves the vector at once, so floatingPanelControllers() no
    // longer lists it. The erase invalidates the iterator, hence the return right after; an
    // unknown pointer changes nothing.
    std::shared_ptr<FloatingPanelControllerHandle> retired(std::move(*it));
    m_floatingPanelControllers.erase(it);
    // The controller is usually still inside its own close handler: destroy it afterwards.
    QTimer::singleShot(0, this, [retired] {});
    return;
  }
}

// Builds a separate list, so a caller can remove controllers while walking it.
QList<FloatingPanelControllerHandle*> WorkspaceStore::floatingPanelControllers() const {
  QList<FloatingPanelControllerHandle*> list;
  for (const auto& controller : m_floatingPanelControllers) list.append(controller.get());
  return list;
}
