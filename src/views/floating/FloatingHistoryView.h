#pragma once

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "services/GenerationItem.h"
#include "views/history/CardsInView.h"
#include "views/history/HistoryView.h"

class AppContext;
class FloatingHistoryCard;
class HistoryGridModel;
class HistoryService;
class QLabel;
class QListView;
class QStackedLayout;
class QStackedWidget;
class QVariantAnimation;
class ToastTimer;

// The floating panel's history screen: Back and the credits pill over a grid of 150-pt cards of
// the signed-in user's generations (newest first, paged in as the user scrolls, thumbnails
// prefetched around the cards that come into view), "Loading history..." while the first page
// is on its way, and an empty state. A click on a card puts the generation's detail in place of
// the whole screen; the detail's Back brings the grid back, which then scrolls to the last
// generation the detail moved to.
class FloatingHistoryView : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onBack;
    std::function<void(const QString& path)> onDownload;
    std::function<void(const GenerationItem&)> onRestore;
  };

  static constexpr qreal kCardSize = 150;
  static constexpr qreal kSpacing = 16;  // between columns and between rows
  static constexpr qreal kPadding = 6;   // around the grid

  // Columns for a screen that wide: 5 from 778, 4 from 624, 3 from 470, else 2 (the width less
  // the padding against 150 × n + 4 × (n − 1)).
  static int columnCount(qreal screenWidth);
  // The gap between columns: 16, less where the columns the thresholds allow would not fit
  // otherwise (never under 4), so no card is ever cut.
  static qreal columnSpacing(qreal screenWidth, int columns);

  enum class Screen { loading, empty, grid, detail };
  static Screen screenFor(bool detailOpen, bool isLoading, int generationCount);
  Screen screen() const;

  FloatingHistoryView(AppContext& ctx, Actions actions, QWidget* parent = nullptr);
  ~FloatingHistoryView() override;

  // A card's click: the detail of the generation in place of the screen, and its images loaded.
  void openGeneration(const GenerationItem& generation);
  // The detail's Back: the grid again, scrolled 0.1 s later to the last generation reached.
  void closeDetail();
  // A card at that position came into view: the next page when it is among the last 15 and more
  // exist, and the thumbnails around and ahead of it.
  void loadMoreIfNeeded(int index);

  const std::optional<GenerationItem>& selectedGeneration() const { return m_selectedGeneration; }
  const std::optional<QString>& lastViewedGenerationId() const { return m_lastViewedGenerationId; }
  QWidget* detail() const { return m_detail; }

  QListView& grid() const { return *m_grid; }
  FloatingHistoryCard& card() const { return *m_card; }
  HistoryGridModel& gridModel() const { return *m_model; }
  // A card's place in the grid's viewport.
  QRect cardRect(int row) const;

  // For tests: the timers of the in-view report and of the scroll-back, and what asks the
  // service for thumbnails.
  void setReportTimer(std::unique_ptr<ToastTimer> timer);
  void setScrollBackTimer(std::unique_ptr<ToastTimer> timer);
  using PrefetchRequest = std::function<void(int lower, int upper, int priority)>;
  void setPrefetchRequest(PrefetchRequest request);
  QVariantAnimation* scrollBackAnimation() const { return m_scrollAnimation; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeHistoryPage();
  QWidget* makeLoadingState();
  QWidget* makeEmptyState();
  QWidget* makeDetail(const GenerationItem& generation);
  void updateScreen();
  void layOutGrid();
  void scheduleReport();
  void reportCardsInView();
  void updateSpinner();
  void animateScrollTo(const QString& id);
  void tintClock();
  int rowAt(const QPoint& viewportPoint) const;
  bool handleGridMouse(QEvent* event);
  void updateHover(const QPoint& at);

  AppContext& m_ctx;
  Actions m_actions;
  HistoryService& m_history;
  HistoryGridModel* m_model;
  FloatingHistoryCard* m_card;
  QStackedLayout* m_screens = nullptr;
  QWidget* m_historyPage = nullptr;
  QStackedWidget* m_content = nullptr;
  QWidget* m_loading = nullptr;
  QWidget* m_empty = nullptr;
  QLabel* m_clock = nullptr;
  QWidget* m_gridArea = nullptr;
  QListView* m_grid = nullptr;
  QPointer<QWidget> m_detail;

  std::unique_ptr<ToastTimer> m_reportTimer;
  std::unique_ptr<ToastTimer> m_scrollBackTimer;
  PrefetchRequest m_prefetch;
  CardsInView m_inView{m_history, this};
  int m_pagesAtRest = -1;  // see HistoryView::loadNextPageAtRest
  // Which way the grid last scrolled, and where it was: its look-ahead goes that way.
  HistoryView::Travel m_travel = HistoryView::Travel::down;
  int m_lastScroll = 0;
  QVariantAnimation* m_scrollAnimation;
  QTimer m_spinnerTimer;
  int m_spinnerAngle = 0;

  std::optional<GenerationItem> m_selectedGeneration;
  std::optional<QString> m_lastViewedGenerationId;

  bool m_forwardingWheel = false;
  bool m_pressed = false;
  int m_pressRow = -1;
  int m_pressPart = 0;
  QPoint m_pressPos;
};
