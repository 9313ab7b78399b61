#pragma once

#include <QDialog>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "services/GenerationItem.h"
#include "views/history/CardsInView.h"
#include "views/history/HistoryGenerationCard.h"

class HistoryGenerationCard;
class HistoryGridModel;
class HistoryService;
class HistorySettings;
class QVariantAnimation;
class ToastController;
class ToastTimer;
class WorkspaceStore;

// The History tab: the signed-in user's generations as a centred grid of cards, newest first,
// under the "History" title, with "Loading history..." while the first page is on its way, an
// empty state, and a progress row while a further page loads. It lays the cards out itself (a
// fixed grid of the card width, the title on the grid's left edge, everything scrolling
// together) and paints only what is in view. Cards that come into view once a scroll has paused
// ask for the next page and their thumbnails; a click opens the generation's detail over the
// window, and after it closes the grid scrolls back to the generation last shown there. Toasts
// go to the screen's toast.
class HistoryView : public QListView {
  Q_OBJECT
 public:
  static constexpr qreal kGap = 20;           // between columns and between rows
  static constexpr qreal kTopSpace = 54;      // above the title
  static constexpr qreal kTitleGap = 24;      // below the title
  static constexpr qreal kBottomSpace = 40;   // below the grid
  static constexpr qreal kStateHeight = 400;  // the loading and empty blocks
  static constexpr qreal kProgressHeight = 20;
  static constexpr int kPageAhead = 15;
  // The look-ahead: this many cards past the view in the direction of travel, and kLookBehind
  // the other way.
  static constexpr int kLookAhead = 20;
  static constexpr int kLookBehind = 5;
  static constexpr int kReportDelayMs = 120;
  static constexpr int kScrollBackDelayMs = 100;
  static constexpr int kScrollBackDurationMs = 300;

  HistoryView(WorkspaceStore& workspace, ToastController& toasts, QWidget* parent = nullptr);
  ~HistoryView() override;

  // The width of one card and grid column for a tab of that width and column count: the width
  // less the gaps and 20 at each side, shared, at most 255 for four columns (346 otherwise) and
  // never under 200.
  static qreal cardWidth(qreal availableWidth, qint64 columns);
  qreal cardWidth() const;
  qreal gridWidth() const;
  qint64 columns() const;

  enum class ContentState { loading, empty, grid };
  ContentState contentState() const;
  bool showsProgressRow() const;
  // Where things are, in the viewport's coordinates.
  QRectF cardRect(int row) const;
  QRectF titleRect() const;
  QRectF stateRect() const;
  QRectF progressRect() const;
  // The rows whose cards are at least partly in view, first to last; empty when none.
  std::pair<int, int> rowsInView() const;

  HistoryGridModel& gridModel() const { return *m_model; }
  HistoryGenerationCard& card() const { return *m_card; }

  // A card's click: the generation's images found on disk are published, then its detail opens.
  void openGeneration(const GenerationItem& generation);
  // A card at that position came into view: the next page when it is among the last 15 and more
  // exist, and the thumbnails around it and ahead of it.
  void loadMoreIfNeeded(int index);
  struct PrefetchWindow {
    int lower;
    int upper;  // not included
    int priority;
    bool operator==(const PrefetchWindow&) const = default;
  };
  // Which way the grid last scrolled: its look-ahead goes that way.
  enum class Travel { down, up };
  // The two windows for a card at index of count: the eleven around it at priority 8 and the
  // twenty from it on in the direction of travel at 0; a window that would run backwards (a
  // list that shrank) is left out.
  static QList<PrefetchWindow> prefetchWindows(int index, int count, Travel travel = Travel::down);
  // The rows a grid showing first…last of count looks ahead to, nearest first: kLookAhead past
  // the view in the direction of travel, then kLookBehind the other way.
  static QList<int> lookAheadRows(int first, int last, int count, Travel travel);
  Travel travel() const { return m_travel; }
  // A grid at rest whose last card in view is at lastRow: when that card is among the last 15 and
  // more exist, the next page, once the one before has landed, so a grid left at its end goes on
  // growing without a scroll. askedAt keeps the grid's count of pages at its last such ask: a read
  // that failed is asked again only when the user moves. Shared by the floating panel's grid.
  static void loadNextPageAtRest(HistoryService& history, int lastRow, int& askedAt);
  void loadModalImages(const GenerationItem& generation);
  // After the detail closed (newSelectionId none): 0.1 s later, the card last shown there
  // scrolls to the middle of the view.
  void scrollToLastViewed(const std::optional<QString>& newSelectionId);
  void handleOpenSubscription();
  void presentToast(const QString& message, const QString& filePath);

  const std::optional<GenerationItem>& selectedGeneration() const { return m_selectedGeneration; }
  const std::optional<QString>& lastViewedGenerationId() const { return m_lastViewedGenerationId; }
  // What the detail writes as the user steps to another generation.
  void setLastViewedGenerationId(const std::optional<QString>& id);
  // The detail while it is open.
  QDialog* detailDialog() const { return m_detail && m_detail->isVisible() ? m_detail : nullptr; }

  // For tests: the timers of the in-view report and of the scroll-back, and what asks the
  // service for thumbnails.
  void setReportTimer(std::unique_ptr<ToastTimer> timer);
  void setScrollBackTimer(std::unique_ptr<ToastTimer> timer);
  using PrefetchRequest = std::function<void(int lower, int upper, int priority)>;
  void setPrefetchRequest(PrefetchRequest request);
  QVariantAnimation* scrollBackAnimation() const { return m_scrollAnimation; }

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  void doItemsLayout() override;

 Q_SIGNALS:
  void selectedGenerationChanged();

 protected:
  void updateGeometries() override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // The card under a pointer that stays where it is while the grid scrolls beneath it: found
  // from where the pointer was last seen, never by asking the window system, which is a round
  // trip to the display at every step of the wheel.
  void verticalScrollbarValueChanged(int value) override;
  void horizontalScrollbarValueChanged(int value) override;

 private:
  struct Geometry {
    qint64 columns = 3;
    qreal card = 200;
    qreal cardHeight = 248;
    qreal grid = 640;
    qreal left = 0;  // the grid's left edge in the content
    qreal gridTop = 0;
    int rows = 0;
    qreal contentWidth = 0;
    qreal contentHeight = 0;
  };
  Geometry geometryFor(int count) const;
  QRectF contentCardRect(int row) const;
  QPointF toContent(const QPointF& viewportPoint) const;
  int rowAt(const QPointF& viewportPoint) const;
  void relayout();
  void scheduleReport();
  void reportCardsInView();
  void updateHover(const QPointF& at);
  void detailClosed(QDialog* dialog);
  void animateScrollTo(const QString& id);
  QDialog* detailSheet(const GenerationItem& generation);
  void paintState(QPainter& painter, const QRectF& box);
  void composeFaces();
  // Repaints the cards in view whose look moved since they were painted (a picture landed, its
  // pixmap or face was made, the pointer's buttons faded), not the whole grid. Once per pass of
  // the event loop, however many changes came.
  void updateChangedCards();

  WorkspaceStore& m_workspace;
  ToastController& m_toasts;
  HistoryService& m_history;
  HistorySettings& m_settings;
  HistoryGridModel* m_model;
  HistoryGenerationCard* m_card;
  Geometry m_geometry;

  std::unique_ptr<ToastTimer> m_reportTimer;
  std::unique_ptr<ToastTimer> m_scrollBackTimer;
  PrefetchRequest m_prefetch;
  CardsInView m_inView{m_history, this};
  int m_pagesAtRest = -1;
  Travel m_travel = Travel::down;

  std::optional<GenerationItem> m_selectedGeneration;
  std::optional<QString> m_lastViewedGenerationId;
  // Made on the first click and shown again for every later one.
  QPointer<QDialog> m_detail;
  QVariantAnimation* m_scrollAnimation;

  QTimer m_spinnerTimer;
  int m_spinnerAngle = 0;
  QList<QRect> m_spinnerRects;  // where spinners were painted last, in the viewport
  bool m_composeQueued = false;
  bool m_changeCheckQueued = false;
  QHash<QString, HistoryGenerationCard::Look> m_painted;  // as each card was painted last

  bool m_pressed = false;
  int m_pressRow = -1;
  int m_pressPart = 0;
  QPointF m_pressPos;
  // Where the pointer was last seen over the grid, in the viewport; none once it left.
  std::optional<QPointF> m_pointer;
};
