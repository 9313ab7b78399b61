#pragma once

#include <QCache>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantAnimation>
#include <functional>
#include <optional>

#include "services/GenerationItem.h"

class CardThumbnailCache;
struct GeneratedImageItem;
class QDrag;
class HistoryService;

// The numbers and texts of a card's look; the defaults are the History tab's.
struct HistoryCardStyle {
  qreal imageRadius = 8;
  qreal fillRadius = 6;
  qreal borderWidth = 1;
  // 0: the palette's hairline border; else the primary colour at this opacity.
  qreal borderAlpha = 0;
  qreal arrowButton = 32;
  int arrowSymbol = 16;
  qreal arrowInset = 12;
  qreal downloadButton = 32;
  int downloadSymbol = 20;
  qreal downloadInset = 10;
  qreal badgeFont = 11;
  qreal badgePadX = 8;
  qreal badgePadY = 4;
  qreal badgeRadius = 4;
  qreal badgeInset = 8;
  // The caption: the prompt's line captionTop below the image, the model's captionSpacing
  // below that.
  qreal captionTop = 10;
  qreal promptFont = 13;
  QFont::Weight promptWeight = QFont::Normal;
  qreal promptAlpha = 0.85;
  qreal promptHeight = 18;
  qreal captionSpacing = 4;
  qreal modelFont = 11;
  qreal modelHeight = 16;
  qreal spinner = 16;  // a regular spinner drawn at 0.8 times
  // Under the spinner while there are no thumbnails; empty: the spinner alone.
  QString loadingText = QStringLiteral("Loading...");
  qreal textHeight() const { return captionTop + promptHeight + captionSpacing + modelHeight; }
};

// One card of the History grid, drawn by the grid's delegate: the square image area with the
// shown thumbnail (or "Loading..." while the service has none), the arrows and the "2/4"
// counter of a generation with several images, the download button while the pointer rests on
// the image, and below it the prompt and the model's name. Its numbers, fonts and texts are a
// Style, so the floating panel's smaller cards draw through the same code. The card keeps, per
// generation, which thumbnail it shows, and answers where its buttons are. Thumbnails are drawn
// from a bounded cache of card-sized pixmaps scaled off the GUI thread, so paint never scales.
class HistoryGenerationCard : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // The parts of a card, in the card's own coordinates (its top left at the origin).
  enum class Part { none, image, leftArrow, rightArrow, download };

  static constexpr int kTextHeight = 48;  // below the image: 10 + 18 + 4 + 16
  static constexpr qreal kDragDistance = 5.0;
  static constexpr int kDragCleanupDelayMs = 2000;
  static constexpr qint64 kPixmapCacheBytes = 64ll * 1024 * 1024;

  // What a drag runs in place of QDrag::exec (a test's stand-in; none by default) and what runs
  // the removal of its copy delayMs after the exchange is over (a timer of the application by
  // default); tests replace both.
  using DragRunner = std::function<Qt::DropAction(QDrag&, Qt::DropActions offered)>;
  using CleanupScheduler = std::function<void(int delayMs, std::function<void()> removal)>;

  using Style = HistoryCardStyle;

  HistoryGenerationCard(HistoryService& history, QObject* parent = nullptr);
  HistoryGenerationCard(HistoryService& history, Style style, QObject* parent = nullptr);

  const Style& style() const { return m_style; }
  HistoryService& historyService() const { return m_history; }
  static qreal cardHeight(qreal cardSize, const Style& style = Style()) {
    return cardSize + style.textHeight();
  }
  static QRectF imageRect(qreal cardSize) { return QRectF(0, 0, cardSize, cardSize); }
  static QRectF downloadButtonRect(qreal cardSize, const Style& style = Style());
  static QRectF leftArrowRect(qreal cardSize, const Style& style = Style());
  static QRectF rightArrowRect(qreal cardSize, const Style& style = Style());

  // The card's thumbnails, as the service has published them.
  QList<QImage> thumbnails(const GenerationItem& generation) const;
  // The shown variation's stored thumbnail (JPEG at its own size), when the service kept it.
  QByteArray storedThumbnail(const GenerationItem& generation, int index) const;
  // The bytes of a file of the given extension for a saved thumbnail: the stored JPEG as it is
  // where it will do, else the stored picture at its own size (the shown one when none is
  // stored) encoded for the file. Decodes at full size, so it runs on a worker; any thread.
  static QByteArray thumbnailFile(const QByteArray& stored, const QImage& shown,
                                  const QString& extension);
  // The index of the shown thumbnail: what the arrows chose, within the thumbnails there are.
  int currentImageIndex(const GenerationItem& generation) const;
  bool hasMultipleImages(const GenerationItem& generation) const;
  // The part under a point of the card; the buttons count only where they are shown.
  Part partAt(const GenerationItem& generation, qreal cardSize, const QPointF& at,
              bool hovered) const;
  // The arrows: one step, never past either end.
  void stepImage(const GenerationItem& generation, int delta);

  // The pointer rests on this generation's image area (none: on no card).
  void setHoveredId(const std::optional<QString>& id);
  const std::optional<QString>& hoveredId() const { return m_hoveredId; }
  // The hovered card's buttons are still fading in.
  bool isHoverFading() const { return m_hoverFade.state() == QAbstractAnimation::Running; }

  // Saves the shown thumbnail into the Downloads folder, its file made on a worker; saved gets
  // the path on the main thread once written (every failure is logged).
  void downloadImage(const GenerationItem& generation, std::function<void(const QString&)> saved);
  // A press that may become a drag: the shown thumbnail's copy is made on a worker meanwhile.
  void prepareDrag(const GenerationItem& generation);
  // Drags the shown thumbnail out as a PNG copy in the private folder; the copy goes
  // kDragCleanupDelayMs after the drag ends. False when there is nothing to drag. A drag that
  // comes before its copy is ready starts once the copy is in, unless the press ended meanwhile
  // (endPress), so the copy is never made on the main thread.
  bool startDrag(const GenerationItem& generation, QWidget* source);
  // The press that could start a drag has ended: a drag waiting for its copy does not start.
  void endPress();
  // A drag waits for its copy.
  bool isDragWaiting() const { return m_waitingDrag.has_value(); }
  // The copy prepareDrag made for this generation's shown thumbnail is ready.
  bool isDragPrepared(const GenerationItem& generation) const;
  void setDragRunner(DragRunner runner);
  void setCleanupScheduler(CleanupScheduler scheduler);

  // The size cards are drawn at, so published thumbnails are scaled for it before they show.
  void setCardSize(qreal cardSize, qreal dpr) const;
  // The card-sized pixmaps the cards draw.
  CardThumbnailCache& thumbnailCache() const { return *m_cardPixmaps; }
  // How many scaled pixmaps are kept, for tests.
  int cachedPixmapCount() const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Paints one card into rect, piece by piece. backdrop (optional, opaque): what the card lies
  // on, so a card still waiting for its pictures is one opaque copy.
  void paintCard(QPainter& painter, const QRectF& rect, const GenerationItem& generation,
                 const QWidget* widget, const QColor& backdrop = {}) const;

  // A card's face: the whole card as it looks without the pointer on it, composed over an opaque
  // backdrop into one opaque pixmap, so a grid draws a card in view with one copy instead of
  // blending its fill, picture, frame and text every frame. Made only once the card's thumbnail
  // is ready at the card's size; a face is used only while it shows what the card would draw now
  // (its picture, counter, texts, colours and size).
  // The current face of the card at rect; null while it has none (the caller paints the card
  // with paintCard).
  QPixmap face(const QRectF& rect, const GenerationItem& generation, const QWidget* widget,
               const QColor& backdrop) const;
  bool hasFace(const QRectF& rect, const GenerationItem& generation, const QWidget* widget,
               const QColor& backdrop) const {
    return !face(rect, generation, widget, backdrop).isNull();
  }
  // What a card at rect shows now, as far as pictures landing, their card pixmaps, its face and
  // the pointer change it: a grid repaints only the cards whose look moved.
  struct Look {
    qint64 picture = 0;  // the shown thumbnail; none while the card has none
    qint64 pixmap = 0;   // its card pixmap; none while it is made
    bool pixmapReady = false;
    qint64 face = 0;
    qreal hover = 0;
    bool operator==(const Look& other) const = default;
  };
  Look look(const QRectF& rect, const GenerationItem& generation, const QWidget* widget,
            const QColor& backdrop) const;
  // Draws the card at rect through that face, with the hovered card's buttons over it.
  void paintFace(QPainter& painter, const QRectF& rect, const GenerationItem& generation,
                 const QWidget* widget, const QPixmap& face) const;
  // The device-independent area paintFace covers for a card at rect: what it paints opaque.
  QRectF faceRect(const QRectF& rect, const QWidget* widget) const;
  // Makes the faces the given cards lack, where their thumbnails are ready, on workers (in the
  // order given; repaintNeeded as each comes), replacing what an earlier call still had waiting;
  // the faces kept are bounded to twice what the last call asked for.
  void composeFaces(const QList<const GenerationItem*>& generations, qreal cardSize,
                    const QWidget* widget, const QColor& backdrop);
  int faceCount() const { return m_faces.count(); }
  qint64 faceBytes() const { return qint64(m_faces.totalCost()) * 1024; }
  // Faces still being made.
  int pendingFaceCount() const { return int(m_faceQueue.size()) + m_facesRunning; }
  void clearFaces();
  // The spinner's place inside a card without thumbnails, in the card's coordinates.
  static QRectF placeholderSpinnerRect(qreal cardSize, const Style& style = Style());
  void setSpinnerAngle(int angle) { m_spinnerAngle = angle; }

 Q_SIGNALS:
  // A card's look changed by itself (its hover fade): the grid repaints the cards in view.
  void repaintNeeded();

 protected:
  // Hands the prepared copy out (item: the shown picture, and the PNG made of its stored bytes
  // as its data): a file in the private folder, dragged as the History tab drags and removed
  // kDragCleanupDelayMs after the drag. False when nothing could be written.
  virtual bool dragOut(const GeneratedImageItem& item, QWidget* source);

 private:
  // Where the shown picture sits in the card's square, aspect-fit and centred.
  static QSizeF pictureSize(const QSize& image, qreal cardSize, qreal dpr);
  static QPointF pictureOrigin(const QSizeF& picture, qreal cardSize, qreal dpr);
  QPixmap cardPixmap(const QImage& image, qreal cardSize, qreal dpr) const;
  // What a face depends on besides its card's style.
  struct FaceKey {
    qint64 picture = 0;
    int index = 0;
    int count = 0;
    QRgb primary = 0;
    QRgb bright = 0;
    QRgb shadow = 0;
    QRgb border = 0;
    QRgb backdrop = 0;
    qreal size = 0;
    qreal dpr = 1;
    QString prompt;
    QString modelName;
    bool operator==(const FaceKey& other) const = default;
  };
  struct Face {
    QPixmap pixmap;
    FaceKey key;
  };
  // The key of the face the card would show now; none while it cannot have one (no thumbnail,
  // its picture not ready at this size, a translucent backdrop).
  std::optional<FaceKey> faceKey(const GenerationItem& generation, qreal cardSize,
                                 const QWidget* widget, const QColor& backdrop) const;
  QColor borderColour(const QPalette& palette) const;
  // What a card's body shows, read on the main thread (the service's thumbnails, the card's
  // pixmaps, the palette and fonts), so that it can be drawn on any thread.
  struct Body {
    int count = 0;  // the generation's thumbnails
    int index = 0;  // the one shown
    QSize imageSize;
    QPixmap pixmap;  // its card picture when ready (main thread)
    QImage picture;  // the same as an image, for a worker
    QPalette palette;
    QColor border;
    QFont promptFont, modelFont, badgeFont, loadingFont;
    QString prompt, modelName;
    int spinnerAngle = 0;
  };
  Body bodyOf(const GenerationItem& generation, qreal cardSize, const QPalette& palette,
              qreal dpr) const;
  // The card in its own coordinates without the hover's buttons, the painter already on whole
  // device pixels. Any thread.
  static void paintBody(QPainter& painter, const Style& style, qreal size, const Body& body,
                        qreal dpr, const QColor& backdrop = {});
  static void paintBadge(QPainter& painter, const Style& style, qreal size, const Body& body);
  void paintHoverButtons(QPainter& painter, qreal size, const QPalette& palette, int count,
                         int index, qreal hover, qreal dpr) const;
  // A face asked for: its card's body, drawn on a worker.
  struct FaceJob {
    QString id;
    FaceKey key;
    Body body;
    QSize pixels;
    QColor backdrop;
  };
  // Starts the faces waiting, a few at a time, so the pictures in view keep their turns.
  void makeNextFaces();
  // How far the hovered card's buttons have faded in, for a card hovered or not.
  qreal hoverAmount(const GenerationItem& generation) const;

  HistoryService& m_history;
  Style m_style;
  QHash<QString, int> m_imageIndex;
  std::optional<QString> m_hoveredId;
  QVariantAnimation m_hoverFade;  // the hovered card's buttons, 0 away to 1 shown
  CardThumbnailCache* m_cardPixmaps;
  mutable QCache<QString, Face> m_faces;  // by generation id, cost in KiB
  // Faces on their way: those waiting, the look of each being made by generation, how many run.
  static constexpr int kFacesAtOnce = 2;
  QList<FaceJob> m_faceQueue;
  QHash<QString, FaceKey> m_facesMaking;
  int m_facesRunning = 0;
  int m_spinnerAngle = 0;
  DragRunner m_runDrag;
  // The PNG a drag of a generation's variation writes, made from these stored bytes.
  struct PreparedDrag {
    QString id;
    int index = -1;
    QByteArray stored;
    QByteArray png;
  };
  std::optional<PreparedDrag> m_preparedDrag;
  quint64 m_dragPreparations = 0;
  // The copy being made: its generation, variation and stored bytes.
  std::optional<PreparedDrag> m_preparingDrag;
  struct WaitingDrag {
    GenerationItem generation;
    QPointer<QWidget> source;
  };
  std::optional<WaitingDrag> m_waitingDrag;
  CleanupScheduler m_scheduleCleanup;
};
