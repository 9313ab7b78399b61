#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "services/GenerationItem.h"
#include "views/floating/FloatingDetailNavigator.h"

class AppContext;
class FloatingImageArea;
class FloatingKeyCapture;
class FloatingScreenHeader;
class FloatingScreenQuickLook;
class FloatingThumbnailStrip;
class HistoryService;
class QAbstractButton;
class QLabel;
class QVBoxLayout;
class ToastController;

// The detail of one past generation inside a floating panel's history screen: Back, the date and
// the actions share, copy URL, download and restore; the 300-pt image (drag it out, click it for
// Quick Look) with its counter and arrows; the Variations and Input strips; the prompt, the model
// and the negative prompt; and its own toast 40 pt below the top.
//
// The arrows, Left and Right step through the variations and on into the neighbouring
// generations of the history list, asking for the next page near its end; Space toggles Quick
// Look, whose own arrows step this view. Those three keys are taken from show to hide while the
// window that had the focus just after the show has it. Everything shown comes from the shared
// HistoryService's maps; the detail follows its generation by id (see FloatingDetailNavigator)
// and returns to the grid when the list no longer holds it.
class FloatingHistoryDetailView : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onBack;
    std::function<void(const GenerationItem&)> onRestore;
    // Not called for this view's own downloads: it shows their toast itself.
    std::function<void(const QString& path)> onDownload;
  };

  FloatingHistoryDetailView(AppContext& ctx, const GenerationItem& generation, Actions actions,
                            QWidget* parent = nullptr);
  ~FloatingHistoryDetailView() override;

  // The generation the last move into another generation reached; none before the first.
  std::optional<QString> lastViewedGenerationId() const;

  // What is shown.
  const GenerationItem& currentGeneration() const;
  std::optional<int> currentGenerationIndex() const;
  int currentImageIndex() const;
  int displayedImageIndex() const;
  QList<QImage> currentImages() const;
  bool canGoBackward() const;
  bool canGoForward() const;
  std::optional<int> hoveredInputImageIndex() const { return m_hoveredInput; }
  // The encoded bytes of the displayed variation, empty when unknown; logs where they came from
  // (each redraw of the image area asks again).
  QByteArray currentImageData() const;

  // Navigation and Quick Look.
  void navigateBackward();
  void navigateForward();
  void setCurrentImageIndex(int index);
  void setHoveredInputImageIndex(std::optional<int> index);
  void openQuickLook();
  void toggleQuickLook();
  FloatingScreenQuickLook& quickLook() const { return *m_quickLook; }
  // The window its keys act in: the one that had the focus one turn after it appeared.
  QWindow* keyWindow() const;

  // The header's actions.
  void share();
  void copyURL();
  void download();
  void restore();

  ToastController& toast() const { return *m_toast; }
  void presentToast(const QString& message, const std::optional<QString>& filePath = {});

 Q_SIGNALS:
  // Each move into another generation, with its id.
  void generationChanged(const QString& id);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildHeader();
  void buildDetails();
  void handleKey(int key);
  void followList();
  void refresh();
  void afterStep(const FloatingDetailNavigator::Step& step, const char* arrow, const char* name);
  void enterGeneration();
  // The shown generation's images are held in memory while shown, and none of its loads has
  // ended yet.
  void showImagesOfCurrent();
  void updateQuickLookIfOpen();
  void precacheIfDue();
  std::optional<QString> shownUrl() const;

  AppContext& m_ctx;
  HistoryService& m_history;
  Actions m_actions;
  FloatingDetailNavigator m_nav;
  std::optional<int> m_hoveredInput;
  bool m_leaving = false;
  // The pre-cache of the generation shown when the view appeared, written once its images are in.
  bool m_precacheDue = false;
  // A load of the shown generation's images ended, and none runs now.
  bool m_loadEnded = false;

  FloatingKeyCapture* m_keys;
  FloatingScreenQuickLook* m_quickLook;
  ToastController* m_toast;
  FloatingScreenHeader* m_header = nullptr;
  FloatingImageArea* m_imageArea = nullptr;
  FloatingThumbnailStrip* m_variations = nullptr;
  FloatingThumbnailStrip* m_inputs = nullptr;
  QWidget* m_details = nullptr;
  QVBoxLayout* m_detailsLayout = nullptr;
  std::optional<GenerationItem> m_detailsFor;
};
