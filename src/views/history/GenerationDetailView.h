#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "services/GenerationItem.h"
#include "views/common/ConfirmationAlert.h"
#include "views/common/FileDrag.h"

class BusyIndicator;
class GenerationDetailSidebar;

class QMimeData;
class QLabel;
class ToastController;
class WorkspaceStore;
class ZoomControl;
class ZoomableScrollImageView;

// The detail dialog of one history generation (1100 × 690, window-modal; show it with open()).
// A top bar (close, zoom, date and "2 of 4", the actions delete, copy link, share, download and
// restore), the zoomable image with the previous and next strips, and a sidebar with the
// variations, the input images, the prompt, the model and the details; its own toast and the
// delete alert.
//
// It shows an entry of HistoryService::generations and follows it by id: when the list changes
// the entry is found again wherever it went, and when the list no longer holds it (deleted
// elsewhere, signed out) the dialog closes. Left and Right step through the variations and on to
// the neighbouring generations (paging in more near the end), Space and Escape close; these keys
// are taken only while the dialog is the active window and only until it closes.
//
// Images come only from HistoryService's maps; the dialog asks for a generation's images each
// time it moves to another one (the grid asks for the first when it opens the dialog).
//
// The caller owns the dialog (it is a child of parent) and may read lastViewedGenerationId()
// once it has finished, then delete it or present() another generation in it and open it again:
// a dialog shown again costs the main thread a fraction of a new one's first show.
class GenerationDetailView : public QDialog {
  Q_OBJECT
 public:
  GenerationDetailView(WorkspaceStore& workspace, const QString& generationId, QWidget* parent);
  ~GenerationDetailView() override;

  // The dialog, closed, shows the generation of that id next time it opens, its view state from
  // the start as in a new one (the first variation, zoom 1.0, no toast, nothing reached yet).
  void present(const QString& generationId);

  // The generation last moved to with the arrows, keys or strips; empty while the user has not
  // moved away from the one the dialog opened with.
  QString lastViewedGenerationId() const { return m_lastViewedGenerationId; }

  // What is shown.
  std::optional<GenerationItem> currentGeneration() const;
  int currentGenerationIndex() const { return m_currentGenerationIndex; }
  int currentImageIndex() const { return m_currentImageIndex; }
  QList<QImage> currentImages() const;
  QList<QImage> currentInputImages() const;
  bool hasNextGeneration() const;
  bool isShowingImage() const;

  qreal zoomScale() const { return m_zoomScale; }
  void setZoomScale(qreal zoom);
  void resetZoom() { setZoomScale(1.0); }

  // Navigation.
  void showPreviousGeneration();
  void showNextGeneration();
  // A variation thumbnail's click.
  void setCurrentImageIndex(int index);
  // Which input thumbnail the pointer is on; none shows the output again.
  void setHoveredInputImageIndex(std::optional<int> index);

  // Actions.
  void copyURL();
  void share();
  // Opens the delete alert for the shown generation; its Delete button deletes that generation.
  void confirmDelete();
  void deleteGeneration();
  void download();
  void restoreToPlayground();
  // A drag of the shown image: the URL of a PNG copy in the private temporary folder, removed a
  // while after the exchange is over. Empty (no URL) when nothing shows or the copy failed.
  QMimeData* dragItemProvider();
  // What runs the removal of a drag's copy once the exchange is over (after kDragCopyLifetimeMs,
  // on a timer of the application); tests replace it.
  static constexpr int kDragCopyLifetimeMs = 5000;
  using CleanupScheduler = std::function<void(int delayMs, std::function<void()> removal)>;
  void setCleanupScheduler(CleanupScheduler scheduler);
  // What runs the drag of the shown image in place of Qt's (tests look at the drag there).
  void setDragRunner(filedrag::Runner runner) { m_runDrag = std::move(runner); }

  ToastController& toast() const { return *m_toast; }
  void presentToast(const QString& message, const std::optional<QString>& filePath = {});
  ConfirmationAlert* deleteAlert() const { return m_deleteAlert; }

  void done(int result) override;

 Q_SIGNALS:
  // The shown generation or variation changed (also when images arrived for it).
  void shownChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildTopBar();
  QWidget* buildImageArea();
  void layoutImageArea();
  bool handleKey(QKeyEvent* event);
  void followList();
  void moveToGeneration(int index);
  void refresh();
  // The shown generation changed: its images are the ones held in memory, and none of its loads
  // has ended yet.
  void showImagesOf(const QString& generationId);
  // Once the shown generation's images are in: those of the generations an arrow key leads to,
  // so that stepping there finds them in memory.
  void loadNeighbours();
  void startDrag();
  void uninstall();

  WorkspaceStore& m_workspace;
  int m_currentGenerationIndex = 0;
  int m_currentImageIndex = 0;
  // The shown generation's id, by which it is found again when the list changes.
  QString m_currentId;
  bool m_hasGeneration = false;
  QString m_lastViewedGenerationId;
  std::optional<int> m_hoveredInputImageIndex;
  qreal m_zoomScale = 1.0;
  bool m_keysInstalled = false;
  // Between present() and the end of that showing; a closed dialog follows no history change.
  bool m_presented = false;
  // A load of the shown generation's images ended, and none runs now.
  bool m_loadEnded = false;

  ToastController* m_toast;
  QPointer<ConfirmationAlert> m_deleteAlert;
  QLabel* m_date = nullptr;
  QLabel* m_counter = nullptr;
  ZoomControl* m_zoomControl = nullptr;
  QWidget* m_imageArea = nullptr;
  ZoomableScrollImageView* m_imageView = nullptr;
  QWidget* m_inputPreview = nullptr;
  BusyIndicator* m_spinner = nullptr;
  QLabel* m_loadFailed = nullptr;
  QWidget* m_previousStrip = nullptr;
  QWidget* m_nextStrip = nullptr;
  GenerationDetailSidebar* m_sidebar = nullptr;
  CleanupScheduler m_scheduleCleanup;
  filedrag::Runner m_runDrag;
};
