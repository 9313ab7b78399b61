#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "views/floating/QuickLookCoordinator.h"
class QuickLookCopyStore;

// Quick Look for one of the floating panel's inner screens (the history detail, the result
// preview): the screen's own temporary PNG copies ("Pictavo_Preview_…", at most 10), cached by
// the variation shown and batched by what the screen shows (a generation, a result list), and the
// coordinator of the preview window that this screen opened last. The preview window's arrow keys
// call the screen's navigation back.
class FloatingScreenQuickLook : public QObject {
  Q_OBJECT
 public:
  // How the log names what it opened: the detail counts the images, the preview does not.
  enum class LogStyle { detail, preview };

  FloatingScreenQuickLook(LogStyle style, std::function<void()> onNavigateLeft,
                          std::function<void()> onNavigateRight, QObject* parent = nullptr);
  ~FloatingScreenQuickLook() override;

  QuickLookCopyStore& copies() const { return *m_copies; }
  // This screen's coordinator; it stays after the user closed the window inside it, until the
  // next toggle drops it or the next open replaces it.
  QuickLookCoordinator* coordinator() const { return m_coordinator; }
  // The preview window is up and shows this screen's coordinator.
  bool isShowingOwn() const;

  // Another generation or result list: the cache starts empty and late pre-cache records of the
  // earlier one are dropped; the copies stay on disk until evicted.
  void startBatch();
  // Writes copies of the images (key = position) off the GUI thread, once per batch; logs
  // "🚀 Pre-cached N images for Quick Look" when done, unless another batch started meanwhile.
  void precache(const QList<QImage>& images, const QList<QByteArray>& bytes);
  bool hasPrecached() const { return m_precached; }

  // The image at key into the preview window: its cached copy while the file exists, else a new
  // one; an open window of this screen follows it, else a new coordinator takes the window over.
  void open(int key, const QImage& image, const QByteArray& bytes = {});
  // Space in the screen: closes this screen's open window (a window another screen opened stays
  // open) and drops the coordinator; with no window up, opens the image, when there is one.
  // index is what the log counts from 0; count the number of images (0: nothing to open).
  void toggle(int key, int count, const QImage& image, const QByteArray& bytes = {});
  // After a move: an open window of this screen shows the image at key.
  void refresh(int key, const QImage& image, const QByteArray& bytes = {});

 private:
  QString copyFor(int key, const QImage& image, const QByteArray& bytes, bool logged);
  void dropCoordinator();

  LogStyle m_style;
  std::function<void()> m_onNavigateLeft;
  std::function<void()> m_onNavigateRight;
  QuickLookCopyStore* m_copies;
  QPointer<QuickLookCoordinator> m_coordinator;
  bool m_precached = false;
};
