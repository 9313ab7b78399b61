#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "views/floating/QuickLookCoordinator.h"
#include "views/floating/QuickLookCopyStore.h"

class FloatingPanelHost;
class QKeyEvent;

// One per floating panel view: the current variation, Quick Look on it through PNG copies
// written ahead of time, and the panel's own keys (Left, Right, Space) while it is the active
// window and no text field is being edited. It outlives the generator column's rebuilds.
class FloatingPanelQuickLook : public QObject {
  Q_OBJECT
 public:
  explicit FloatingPanelQuickLook(FloatingPanelHost& host, QObject* parent = nullptr);
  ~FloatingPanelQuickLook() override;

  int currentVariationIndex() const { return m_currentVariationIndex; }
  void setCurrentVariationIndex(int index);

  // A click on result tile index.
  void handleOutputTap(int index);
  // Quick Look on the current variation (a new preview, or the open one pointed at it).
  void openQuickLook(const QImage& image);
  // Space in the panel.
  void toggleQuickLook();
  // One step through the results, never past either end; an open preview follows.
  void navigateVariation(int step);
  // Points an open preview at the current variation.
  void updateQuickLookForVariation();
  // The view calls it whenever the number of results changes: a fresh cache, the first
  // variation, and copies of the new results written ahead of time.
  void resetQuickLookCache();
  // What restoring a generation empties; late copies of the earlier results are dropped too.
  void clearImageURLCache();
  // On show: the panel's key handling from now until cleanup; the fields lose focus 0.1 s later.
  void installKeyboardMonitor();
  // No text field keeps the keyboard; also on a click on the panel's background.
  void clearFieldFocus();
  // Consumes the panel's own keys; false passes the event on.
  bool handlePanelKey(QKeyEvent& event);
  // On hide: the key handling removed, the preview closed, every copy deleted.
  void cleanup();

  bool isKeyboardMonitorInstalled() const { return m_monitorInstalled; }
  QuickLookCoordinator* quickLookCoordinator() const { return m_coordinator; }
  const QuickLookCopyStore& copies() const { return m_copies; }

 Q_SIGNALS:
  void currentVariationIndexChanged(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Results {
    QList<QImage> images;
    QList<QByteArray> bytes;
  };
  // The session's results that have an image, in order, with their bytes.
  Results results() const;
  // A copy for variation i: the cached one while its file exists, else a new one.
  std::optional<QString> copyFor(int index, const QImage& image, const QString& logPrefix);
  // Our coordinator holds the preview window, and the window is open.
  bool isOwnPreviewOpen() const;
  void dropCoordinator();

  FloatingPanelHost& m_host;
  int m_currentVariationIndex = 0;
  QPointer<QuickLookCoordinator> m_coordinator;
  QuickLookCopyStore m_copies;
  QTimer m_focusTimer;
  bool m_monitorInstalled = false;
};
