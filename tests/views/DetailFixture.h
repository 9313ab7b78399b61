#pragma once

#include <QPointer>
#include <QTest>
#include <QWidget>
#include <memory>

#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "views/history/GenerationDetailRules.h"
#include "views/history/GenerationDetailView.h"
#include "workspace/WorkspaceStore.h"

// A signed-in user's history made by the backend's "generateImage", the shared history
// listening, a workspace over the live catalog and the main window the dialog opens over.
struct DetailFixture : GenerationFixture {
  std::unique_ptr<WorkspaceStore> workspace;
  QWidget window;
  QPointer<GenerationDetailView> dialog;

  ~DetailFixture() { delete dialog.data(); }

  bool start() {
    if (!setUp(10000)) {
      qWarning() << "set-up failed" << env.errorText();
      return false;
    }
    HistoryService::shared().diskCache().clearDisk();
    workspace = std::make_unique<WorkspaceStore>(env.context());
    HistoryService::shared().startListening(uid);
    window.resize(1200, 800);
    window.show();
    window.activateWindow();  // a display without a window manager activates nothing itself
    // The main window's own activation comes first, never after the dialog's.
    if (!QTest::qWaitForWindowActive(&window)) return false;
    const bool ok = waitUntil([&] {
      int found = 0;
      for (const AIModel& m : workspace->availableModels())
        if (m.id == "lumen-flash" || m.id == "lumen-pro") ++found;
      return found == 2;
    });
    if (!ok) qWarning() << "models" << workspace->availableModels().size();
    return ok;
  }

  // One generation; its id once the history lists it (also when some of its images failed).
  QString generate(int images, const QString& prompt = QStringLiteral("a red fox"),
                   const QString& model = QStringLiteral("lumen-flash"),
                   const QList<QImage>& inputs = {},
                   const QString& aspect = QStringLiteral("16:9")) {
    QVariantMap parameters{{"num_images", images}};
    if (!aspect.isEmpty()) parameters.insert("aspect_ratio", aspect);
    return generateListed(model, prompt, parameters, InputImage::fromPictures(inputs), &window);
  }

  QString path(const QString& id) const { return "users/" + uid + "/generations/" + id; }
  // Rewrites fields of a generation's document, as the backend would; null removes one.
  void rewrite(const QString& id, const QVariantMap& fields) {
    auto& store = env.backend().store();
    QVariantMap data = store.getDocument(path(id)).data;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it.value().isNull())
        data.remove(it.key());
      else
        data.insert(it.key(), it.value());
    }
    store.setDocument(path(id), data);
  }
  bool loadImages(const QString& id) {
    const auto index = generationdetail::indexOf(HistoryService::shared().generations(), id);
    if (!index) return false;
    bool done = false;
    HistoryService::shared().loadImagesOnDemand(HistoryService::shared().generations()[*index],
                                                [&] { done = true; });
    return waitUntil([&] { return done; }, 10000);
  }

  void dropImages(const QString& id) {
    // After the listing's own load of them, which would bring them back.
    waitUntil([&] { return HistoryService::shared().loadedImages().contains(id); });
    HistoryService::shared().removeCachedImages(id);
    HistoryService::shared().diskCache().clearDisk();
  }

  GenerationDetailView* open(const QString& id) {
    dialog = new GenerationDetailView(*workspace, id, &window);
    dialog->open();
    if (!QTest::qWaitForWindowExposed(dialog)) qWarning("the dialog was never shown");
    // The offscreen platform drops an activation asked for before the window is shown.
    if (!waitUntil([&] {
          dialog->activateWindow();
          return dialog->isActiveWindow();
        }))
      qWarning("the dialog never became active");
    return dialog;
  }
  bool closed() const { return !dialog || !dialog->isVisible(); }
  QString shownId() const {
    const auto g = dialog->currentGeneration();
    return g && g->id ? *g->id : QString();
  }
  template <typename T>
  T* find(const char* name) const {
    return dialog->findChild<T*>(QLatin1String(name));
  }
  bool visible(const char* name) const {
    auto* w = find<QWidget>(name);
    return w && w->isVisibleTo(dialog);
  }
};
