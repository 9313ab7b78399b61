/*
 * Paints a history entry as a square picture with two caption lines and answers what can be done
 * with it: hit testing, stepping through its pictures, saving one and dragging one out. Pictures
 * and stored bytes are looked up in HistoryService by the entry's id at each call, so the card
 * keeps just its own state per id, such as the chosen picture. A card is drawn either directly or
 * as a face, a whole card drawn on a worker and then copied, with the hover buttons added on top.
 * Both ways share bodyOf and paintBody, and worker results are checked against the current state
 * before they are kept.
 */
#include "views/history/HistoryGenerationCard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/PaintCache.h"
#include "platform/PrivateTempFolder.h"
#include "platform/Symbols.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "views/common/BusyIndicator.h"
#include "views/common/DragPicture.h"
#include "views/common/FileDrag.h"
#include "views/common/ResultImageFiles.h"
#include "views/common/ViewStyle.h"
#include "views/history/CardThumbnailCache.h"

using viewstyle::withAlpha;

namespace {

// Used both when the picture is prepared at the press and when the drag is made, so the two ask
// for the same size.
constexpr int kDragThumbnail = 128;

// Without a widget the default palette is used, so a card can also be painted outside a view.
QPalette paletteOf(const QWidget* widget) { return widget ? widget->palette() : QPalette(); }

// A circle with a symbol centred on it.
void paintRoundButton(QPainter& painter, const QRectF& box, const QColor& fill,
                      const QString& symbol, int symbolSize, const QColor& tint, qreal dpr) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(box);
  const QPointF corner = box.center() - QPointF(symbolSize / 2.0, symbolSize / 2.0);
  painter.drawPixmap(corner, Symbols::pixmap(symbol, QSize(symbolSize, symbolSize), tint, dpr));
}

// One line of outside text, cut at the end, through a cached pixmap: shaping and eliding cost far
// more than a copy, and a scroll paints the same cards again and again.
void paintTextLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                   const QColor& colour, Qt::Alignment align) {
  // The text is appended after the arg() calls rather than passed through them: a prompt that
  // itself contains "%1" would otherwise be altered by a later replacement. Font, colour and
  // alignment are in the key because each changes the drawn result.
  const QString key = QStringLiteral("historyCardText/%1/%2/%3/")
                          .arg(font.key())
                          .arg(colour.rgba())
                          .arg(int(align)) +
                      text;
  paintcache::paintText(painter, box, key, [&](QPainter& p, const QRectF& r) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
  });
}

}  // namespace

HistoryGenerationCard::HistoryGenerationCard(HistoryService& history, QObject* parent)
    : HistoryGenerationCard(history, Style(), parent) {}

HistoryGenerationCard::HistoryGenerationCard(HistoryService& history, Style style, QObject* parent)
    : QStyledItemDelegate(parent),
      m_history(history),
      m_style(std::move(style)),
      m_cardPixmaps(new CardThumbnailCache(history, kPixmapCacheBytes, this)) {
  // A picture that was not ready when the card was painted shows up through this signal.
  connect(m_cardPixmaps, &CardThumbnailCache::pixmapsReady, this,
          &HistoryGenerationCard::repaintNeeded);
  m_hoverFade.setDuration(200);
  m_hoverFade.setEasingCurve(QEasingCurve::InOutQuad);
  // Both ends stay at 0 until setHoveredId gives the fade a real target.
  m_hoverFade.setStartValue(0.0);
  m_hoverFade.setEndValue(0.0);
  connect(&m_hoverFade, &QVariantAnimation::valueChanged, this,
          &HistoryGenerationCard::repaintNeeded);
  // The timer's context is the application, not this delegate, so a copy is still removed when the
  // card's owner has gone in the meantime.
  m_scheduleCleanup = [](int delayMs, std::function<void()> removal) {
    QTimer::singleShot(delayMs, qApp, std::move(removal));
  };
}

// Measured from the card's own top left corner, as the arrow boxes are. With a card of 200, an
// inset of 8 and a button of 24, the left edge is at 200 - 8 - 24 = 168 and the top at 8.
QRectF HistoryGenerationCard::downloadButtonRect(qreal cardSize, const Style& style) {
  const qreal button = style.downloadButton;
  return QRectF(cardSize - style.downloadInset - button, style.downloadInset, button, button);
}

QRectF HistoryGenerationCard::leftArrowRect(qreal cardSize, const Style& style) {
  const qreal button = style.arrowButton;
  return QRectF(style.arrowInset, (cardSize - button) / 2, button, button);
}

QRectF HistoryGenerationCard::rightArrowRect(qreal cardSize, const Style& style) {
  const qreal button = style.arrowButton;
  return QRectF(cardSize - style.arrowInset - button, (cardSize - button) / 2, button, button);
}

QRectF HistoryGenerationCard::placeholderSpinnerRect(qreal cardSize, const Style& style) {
  // The spinner and its text (about 14 high), 8 apart, centred together.
  const qreal spinner = style.spinner;
  // With a spinner of 16 and a text the block is 16 + 8 + 14 = 38 high, so on a card of 200 the
  // spinner starts at 81; without a text it starts at 92.
  const qreal block = style.loadingText.isEmpty() ? spinner : spinner + 8 + 14;
  // On whole points, so each of its frames is a copy of a cached pixmap.
  return QRectF(std::round((cardSize - spinner) / 2), std::round((cardSize - block) / 2), spinner,
                spinner);
}

// An empty list stands for two cases alike: an entry without an id and one whose thumbnails are
// not in memory.
QList<QImage> HistoryGenerationCard::thumbnails(const GenerationItem& generation) const {
  if (!generation.id) return {};
  return m_history.loadedThumbnails().value(*generation.id);
}

// Gives empty bytes for a missing id, an unknown generation or an index past the end, so callers
// need no check of their own.
QByteArray HistoryGenerationCard::storedThumbnail(const GenerationItem& generation,
                                                  int index) const {
  if (!generation.id || index < 0) return {};
  return m_history.thumbnailData().value(*generation.id).value(index);
}

// Tries the cheapest and most faithful source first: the stored bytes as they are, then the
// picture decoded from them and encoded again, and last the image on the card. It touches no
// member, which lets the workers call it.
QByteArray HistoryGenerationCard::thumbnailFile(const QByteArray& stored, const QImage& shown,
                                                const QString& extension) {
  GeneratedImageItem item;
  item.imageData = stored;
  // Without an image only the stored bytes as they are can come out.
  if (QByteArray asIs = ResultImageFiles::encodedImage(item, extension); !asIs.isEmpty())
    return asIs;
  const QImage whole = ImageFetcher::decode(stored);
  item.image = whole.isNull() ? shown : whole;
  return ResultImageFiles::encodedImage(item, extension);
}

// The index is remembered per id and clamped when read, not when the list changes. A remembered 3
// with two images left gives 1. With no images the result is 0, which is no valid position, so
// callers compare it with the list's size before they use it.
int HistoryGenerationCard::currentImageIndex(const GenerationItem& generation) const {
  if (!generation.id) return 0;
  const int count = int(thumbnails(generation).size());
  // A list that shrank under the card shows its last image.
  return std::clamp(m_imageIndex.value(*generation.id), 0, std::max(0, count - 1));
}

bool HistoryGenerationCard::hasMultipleImages(const GenerationItem& generation) const {
  return thumbnails(generation).size() >= 2;
}

// Steps from the clamped index, so a remembered value past the end does not swallow clicks. The
// ends do not wrap: one step on from the last image stays there. No repaint is signalled from
// here.
void HistoryGenerationCard::stepImage(const GenerationItem& generation, int delta) {
  if (!generation.id) return;
  const int count = int(thumbnails(generation).size());
  const int next = std::clamp(currentImageIndex(generation) + delta, 0, std::max(0, count - 1));
  m_imageIndex.insert(*generation.id, next);
}

// Takes a point relative to the card's corner. The tests mirror paintHoverButtons, so a button
// that is not drawn cannot be hit: on the first of three images, a point in the left arrow's box
// counts as the image. The download button is tested before the arrows and wins where they
// overlap.
HistoryGenerationCard::Part HistoryGenerationCard::partAt(const GenerationItem& generation,
                                                          qreal cardSize, const QPointF& at,
                                                          bool hovered) const {
  if (!imageRect(cardSize).contains(at)) return Part::none;
  const int count = int(thumbnails(generation).size());
  if (hovered && count > 0) {
    if (downloadButtonRect(cardSize, m_style).contains(at)) return Part::download;
    const int index = currentImageIndex(generation);
    if (count >= 2 && index >= 1 && leftArrowRect(cardSize, m_style).contains(at))
      return Part::leftArrow;
    if (count >= 2 && index < count - 1 && rightArrowRect(cardSize, m_style).contains(at))
      return Part::rightArrow;
  }
  return Part::image;
}

void HistoryGenerationCard::setHoveredId(const std::optional<QString>& id) {
  // Setting the same id again must not restart a fade that is running or done.
  if (id == m_hoveredId) return;
  m_hoveredId = id;
  // The buttons of a newly hovered card fade in; the card left behind drops its own at once.
  m_hoverFade.stop();
  m_hoverFade.setStartValue(0.0);
  m_hoverFade.setEndValue(id ? 1.0 : 0.0);
  if (id) m_hoverFade.start();
  // Needed when the hover ends, since no animation runs then to ask for the repaint.
  Q_EMIT repaintNeeded();
}

// Works in two steps: a worker makes the bytes in the format the URL calls for, then
// saveToDownloads writes them. The callback runs only after a successful write and receives the
// path.
void HistoryGenerationCard::downloadImage(const GenerationItem& generation,
                                          std::function<void(const QString&)> saved) {
  const QList<QImage> images = thumbnails(generation);
  const int index = currentImageIndex(generation);
  // Also covers an entry without an id, which has no thumbnails, so the id can be dereferenced
  // below.
  if (index >= images.size()) {
    pictavo::logLine(QStringLiteral("❌ No image available to download"));
    return;
  }
  GeneratedImageItem item;
  item.id = *generation.id;
  item.image = images[index];
  if (index < generation.outputImageUrls.size()) item.url = generation.outputImageUrls[index];
  // The click's time names the file, however long the worker takes.
  const QDateTime clicked = QDateTime::currentDateTime();
  const QString extension = ResultImageFiles::extensionForURL(item.url.value_or(QString()));
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [stored = storedThumbnail(generation, index), shown = images[index], extension] {
        return thumbnailFile(stored, shown, extension);
      },
      [this, item, clicked, saved = std::move(saved)](const QByteArray& file) mutable {
        // Ready bytes in the file's format: the save writes them as they are.
        if (!file.isEmpty()) item.imageData = file;
        ResultImageFiles::saveToDownloads(
            item, clicked, this,
            [saved = std::move(saved)](const platform::FileWriteResult& written) {
              if (written.ok() && saved) saved(written.path);
            },
            QStringLiteral("✅ History image downloaded: "));
      });
}

// Makes the PNG on a worker ahead of the drag, so that startDrag finds it ready. The copy is
// identified by id, index and stored bytes together; a change in one of them makes it stale. At
// most one finished copy and one in the making are remembered.
void HistoryGenerationCard::prepareDrag(const GenerationItem& generation) {
  const QList<QImage> images = thumbnails(generation);
  const int index = currentImageIndex(generation);
  if (!generation.id || index >= images.size() || images[index].isNull()) return;
  if (isDragPrepared(generation)) return;
  // The drag's picture under the pointer too, for the drag to take as it is.
  dragpicture::prepare(images[index], kDragThumbnail);
  const QByteArray stored = storedThumbnail(generation, index);
  // The copy of this very variation is on its way already.
  if (m_preparingDrag && m_preparingDrag->id == *generation.id && m_preparingDrag->index == index &&
      m_preparingDrag->stored == stored)
    return;
  // Numbers the request so that a late result can be told apart. If a press on one card takes 1
  // and a press on another takes 2 before the first worker ends, result 1 no longer matches the
  // counter and is dropped.
  const quint64 preparation = ++m_dragPreparations;
  m_preparedDrag.reset();
  // The PNG stays empty here; this entry only records what is being made, so that a second call
  // for the same variation returns early.
  m_preparingDrag = PreparedDrag{*generation.id, index, stored, {}};
  pictavo::runInBackground(
      platform::ImageDecoder::workPool(), this,
      [stored, shown = images[index]] {
        return thumbnailFile(stored, shown, QStringLiteral("png"));
      },
      [this, preparation, id = *generation.id, index, stored](const QByteArray& png) {
        // Only the latest press's copy is kept.
        if (preparation != m_dragPreparations) return;
        m_preparingDrag.reset();
        if (!png.isEmpty()) m_preparedDrag = PreparedDrag{id, index, stored, png};
        // With no drag waiting, the copy just stays in m_preparedDrag until startDrag asks for it.
        if (!m_waitingDrag) return;
        if (!isDragPrepared(m_waitingDrag->generation)) {
          // A copy that could not be made leaves nothing to drag. A shown thumbnail that changed
          // meanwhile (its stored bytes came) gets a copy of its own, and the drag waits on.
          if (png.isEmpty())
            m_waitingDrag.reset();
          else
            prepareDrag(m_waitingDrag->generation);
          return;
        }
        // The waiting drag is moved into a local first because startDrag takes the generation by
        // reference and resets m_waitingDrag; passing the member's own content would leave that
        // reference dangling.
        const WaitingDrag waiting = *std::exchange(m_waitingDrag, std::nullopt);
        startDrag(waiting.generation, waiting.source);
      });
}

// Once the button is up, a copy that comes in late must not start a drag. The copy itself is kept
// and can serve the next press on the same picture.
void HistoryGenerationCard::endPress() { m_waitingDrag.reset(); }

// Compares the stored bytes as well as id and index: when they arrive after the copy was made from
// the smaller shown image, the copy no longer counts. An entry without an id never matches.
bool HistoryGenerationCard::isDragPrepared(const GenerationItem& generation) const {
  if (!m_preparedDrag || generation.id != m_preparedDrag->id) return false;
  const int index = currentImageIndex(generation);
  return m_preparedDrag->index == index &&
         m_preparedDrag->stored == storedThumbnail(generation, index);
}

void HistoryGenerationCard::setDragRunner(DragRunner runner) { m_runDrag = std::move(runner); }

void HistoryGenerationCard::setCleanupScheduler(CleanupScheduler scheduler) {
  m_scheduleCleanup = std::move(scheduler);
}

// True means that the drag ran or is waiting for its copy; false means there is no picture to drag
// or its file could not be written. A waiting drag is started again from prepareDrag's result,
// through this same method.
bool HistoryGenerationCard::startDrag(const GenerationItem& generation, QWidget* source) {
  const QList<QImage> images = thumbnails(generation);
  const int index = currentImageIndex(generation);
  if (index >= images.size() || images[index].isNull()) return false;
  if (generation.id && !isDragPrepared(generation)) {
    // A drag quicker than the copy: it starts when the copy is in (a PNG made here would hold
    // the window).
    m_waitingDrag = WaitingDrag{generation, source};
    // Does nothing new when the press already started this copy; otherwise it starts one, and its
    // result picks up the waiting drag set above.
    prepareDrag(generation);
    return true;
  }
  // This drag goes ahead now, so an older one still waiting must not start after it.
  m_waitingDrag.reset();
  GeneratedImageItem item;
  item.id = generation.id.value_or(QString());
  item.image = images[index];
  // The copy made on a worker since the press (one without an id has none: made here).
  item.imageData = isDragPrepared(generation) ? m_preparedDrag->png
                                              : thumbnailFile(storedThumbnail(generation, index),
                                                              images[index], QStringLiteral("png"));
  return dragOut(item, source);
}

// Writes the item's bytes to a temporary file and offers that file's URL to the drop target. The
// item must have an image, which is dereferenced for the drag's picture. Nothing is dragged when
// the write fails.
bool HistoryGenerationCard::dragOut(const GeneratedImageItem& item, QWidget* source) {
  const auto copy = ResultImageFiles::writeDragCopy(item, QStringLiteral("Pictavo_History_"));
  if (!copy.ok()) {
    pictavo::logLine(QStringLiteral("❌ Failed to write temp file: ") + copy.error);
    return false;
  }
  pictavo::logLine(QStringLiteral("✅ History drag: Temp file created: ") +
                   QFileInfo(copy.path).fileName());
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(copy.path)});
  // The drag belongs to the window: the grid may be rebuilt while the drop is pending.
  QDrag* drag = filedrag::make(source ? source->window() : nullptr, mime,
                               dragpicture::picture(*item.image, kDragThumbnail), kDragThumbnail);
  pictavo::logLine(QStringLiteral("📁 History: Dragging real file: ") + copy.path);
  // Copy only: a drag offers one set of actions to every target, and a move outside would
  // take the file from under the drop. The removal is counted from the end of the exchange, so
  // a target that reads the file late still finds it.
  filedrag::run(drag, Qt::CopyAction, Qt::CopyAction, m_runDrag,
                [schedule = m_scheduleCleanup, path = copy.path] {
                  // Scheduler and path are captured by value, so the cleanup does not depend on
                  // this delegate still being there.
                  schedule(kDragCleanupDelayMs, [path] {
                    platform::PrivateTempFolder::shared().remove(path);
                    pictavo::logLine(QStringLiteral("🗑️ History: Temp file cleaned up"));
                  });
                });
  // Says that the drag was run, not that a target accepted it.
  return true;
}

QSizeF HistoryGenerationCard::pictureSize(const QSize& image, qreal cardSize, qreal dpr) {
  // From device pixels back to the painter's units: 400 × 300 pixels at a ratio of 2 are 200 ×
  // 150.
  return QSizeF(CardThumbnailCache::fittedPixels(image, cardSize, dpr)) / dpr;
}

// Centres the picture and then snaps it to the pixel grid. A height of 133.5 on a card of 200
// leaves 33.25 above; at a ratio of 2 that is 66.5 pixels, rounded to 67, so the picture starts at
// 33.5.
QPointF HistoryGenerationCard::pictureOrigin(const QSizeF& picture, qreal cardSize, qreal dpr) {
  // Whole device pixels, so the cached copy lands exactly.
  return QPointF(std::round((cardSize - picture.width()) / 2 * dpr) / dpr,
                 std::round((cardSize - picture.height()) / 2 * dpr) / dpr);
}

void HistoryGenerationCard::setCardSize(qreal cardSize, qreal dpr) const {
  m_cardPixmaps->setCardSize(cardSize, dpr, m_style.imageRadius);
}

QPixmap HistoryGenerationCard::cardPixmap(const QImage& image, qreal cardSize, qreal dpr) const {
  // The cache must know the size and pixel ratio before it is asked, since both decide which
  // pixmap fits. What comes back may be null or of an earlier size; paintBody deals with both.
  setCardSize(cardSize, dpr);
  return m_cardPixmaps->pixmap(image);
}

int HistoryGenerationCard::cachedPixmapCount() const { return m_cardPixmaps->count(); }

QSize HistoryGenerationCard::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex&) const {
  // The view decides the size of the cells; the card fills what it is given.
  return option.rect.size();
}

void HistoryGenerationCard::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const QVariant value = index.data(Qt::UserRole);
  if (!value.canConvert<GenerationItem>()) return;
  paintCard(*painter, QRectF(option.rect), value.value<GenerationItem>(), option.widget);
}

// Draws the whole card directly. The painter is moved to the card's corner first, as the boxes of
// the buttons, picture and captions are relative to it, and its state is restored at the end. The
// hover buttons come last, over the picture, and only when there is one.
void HistoryGenerationCard::paintCard(QPainter& painter, const QRectF& rect,
                                      const GenerationItem& generation, const QWidget* widget,
                                      const QColor& backdrop) const {
  const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
  const QPalette palette = paletteOf(widget);
  const Body body = bodyOf(generation, rect.width(), palette, dpr);
  painter.save();
  // On whole device pixels, so the card's fill, frame and text are copies of cached pixmaps.
  painter.translate(std::round(rect.x() * dpr) / dpr, std::round(rect.y() * dpr) / dpr);
  painter.setRenderHint(QPainter::Antialiasing);
  paintBody(painter, m_style, rect.width(), body, dpr, backdrop);
  if (body.count > 0)
    paintHoverButtons(painter, rect.width(), palette, body.count, body.index,
                      hoverAmount(generation), dpr);
  painter.restore();
}

// A positive alpha in the style takes precedence; otherwise the settings' hairline colour is
// resolved for this palette.
QColor HistoryGenerationCard::borderColour(const QPalette& palette) const {
  return m_style.borderAlpha > 0
             ? withAlpha(palette.color(QPalette::WindowText), m_style.borderAlpha)
             : SettingsManager::hairlineBorder().resolved(palette);
}

qreal HistoryGenerationCard::hoverAmount(const GenerationItem& generation) const {
  // The test for a missing id is needed by itself: two empty optionals compare equal, so without
  // it a card with no id would look hovered whenever nothing is.
  if (!generation.id || generation.id != m_hoveredId) return 0;
  // The fade belongs to the one hovered card. Once the animation has stopped, the buttons stay
  // fully visible.
  return m_hoverFade.state() == QAbstractAnimation::Running ? m_hoverFade.currentValue().toReal()
                                                            : 1.0;
}

// Collects by value whatever paintBody needs, so that the drawing itself can run on a worker
// without reading the service, the palette of a widget or this delegate's members.
HistoryGenerationCard::Body HistoryGenerationCard::bodyOf(const GenerationItem& generation,
                                                          qreal cardSize, const QPalette& palette,
                                                          qreal dpr) const {
  Body body;
  const QList<QImage> images = thumbnails(generation);
  body.count = int(images.size());
  body.index = currentImageIndex(generation);
  if (!images.isEmpty()) {
    // Within range here, as currentImageIndex clamps to the same list.
    body.imageSize = images[body.index].size();
    body.pixmap = cardPixmap(images[body.index], cardSize, dpr);
  }
  body.palette = palette;
  body.border = borderColour(palette);
  body.promptFont = viewstyle::systemFont(m_style.promptFont, m_style.promptWeight);
  body.modelFont = viewstyle::systemFont(m_style.modelFont);
  body.badgeFont = viewstyle::systemFont(m_style.badgeFont, QFont::Medium);
  body.loadingFont = viewstyle::systemFont(11);
  body.prompt = generation.prompt.isEmpty() ? QStringLiteral("No prompt") : generation.prompt;
  body.modelName = generation.modelName;
  body.spinnerAngle = m_spinnerAngle;
  return body;
}

// Draws in layers whose order matters: the fill, then the spinner or the picture with its badge,
// then the border, so that the picture cannot cover it, and the captions below. It works from its
// arguments alone and serves both the direct painting and the faces made on workers.
void HistoryGenerationCard::paintBody(QPainter& painter, const Style& style, qreal size,
                                      const Body& body, qreal dpr, const QColor& backdrop) {
  const QColor primary = body.palette.color(QPalette::WindowText);
  const QRectF image = imageRect(size);
  const QColor fill = withAlpha(primary, 0.05);
  const qreal fillRadius = style.fillRadius;
  const auto drawFill = [fill, fillRadius](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, fillRadius, fillRadius);
  };
  // The border lies inside the image's edge.
  const QColor border = body.border;
  const qreal borderWidth = style.borderWidth;
  const qreal radius = style.imageRadius;
  const auto drawBorder = [border, borderWidth, radius](QPainter& p, const QRectF& r) {
    // A pen draws half its width on either side of the path. With a width of 1 the box shrinks by
    // 0.5 on each side and a radius of 12 becomes 11.5, which keeps the stroke inside and its
    // outer curve on the picture's corner.
    const qreal half = borderWidth / 2;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(half, half, -half, -half), radius - half, radius - half);
  };
  // Shared by the plain card and the separate border, so a change of colour, width or radius
  // renews both cached pixmaps.
  const QString borderKey =
      QStringLiteral("%1/%2/%3").arg(border.rgba()).arg(borderWidth).arg(radius);
  // A card still waiting for its pictures is the same plain square on the backdrop as every
  // other one: copied whole, opaque, rather than blended in two layers at every frame of a
  // scroll.
  const bool plain = body.count == 0 && backdrop.isValid() && backdrop.alpha() == 255;
  if (plain)
    paintcache::paint(
        painter, image,
        QStringLiteral("historyCardPlain/%1/%2/").arg(fill.rgba()).arg(fillRadius) + borderKey,
        [&drawFill, &drawBorder](QPainter& p, const QRectF& r) {
          drawFill(p, r);
          drawBorder(p, r);
        },
        backdrop);
  else
    paintcache::paint(painter, image,
                      QStringLiteral("historyCardFill/%1/%2").arg(fill.rgba()).arg(fillRadius),
                      drawFill);

  if (body.count == 0) {
    const QRectF spinner = placeholderSpinnerRect(size, style);
    BusyIndicator::paintArc(painter, spinner, viewstyle::withAlpha(primary, 0.55),
                            body.spinnerAngle);
    if (!style.loadingText.isEmpty())
      paintTextLine(painter, QRectF(0, spinner.bottom() + 8, size, 16), style.loadingText,
                    body.loadingFont, withAlpha(primary, 0.55), Qt::AlignHCenter | Qt::AlignTop);
  } else {
    // Until its pixmap is ready the card keeps its plain fill; one of an earlier card size is
    // drawn fitted meanwhile. The pixmaps come with the card's rounded corners cut.
    const QSizeF fitted = pictureSize(body.imageSize, size, dpr);
    const QPointF at = pictureOrigin(fitted, size, dpr);
    // Prefers an exact copy, then a scaled one. The pixmap is set when painting directly; on a
    // worker it is empty and body.picture holds the same pixels as an image. With neither, the
    // fill stays visible.
    if (!body.pixmap.isNull() && body.pixmap.deviceIndependentSize() == fitted)
      painter.drawPixmap(at, body.pixmap);
    else if (!body.pixmap.isNull())
      painter.drawPixmap(QRectF(at, fitted), body.pixmap, QRectF(body.pixmap.rect()));
    else if (!body.picture.isNull() && body.picture.deviceIndependentSize() == fitted)
      painter.drawImage(at, body.picture);
    else if (!body.picture.isNull())
      painter.drawImage(QRectF(at, fitted), body.picture, QRectF(body.picture.rect()));
    paintBadge(painter, style, size, body);
  }

  // A plain card already has the border in its cached square; drawing it again would darken a
  // translucent line.
  if (!plain)
    paintcache::paint(painter, image, QStringLiteral("historyCardBorder/") + borderKey, drawBorder);

  // The prompt on one line, cut at the end; the model's name below it.
  const qreal promptTop = size + style.captionTop;
  // The captions stack below the square. With a size of 200, a top gap of 8, a prompt height of 16
  // and a spacing of 2, the prompt starts at 208 and the model's name at 226.
  paintTextLine(painter, QRectF(0, promptTop, size, style.promptHeight), body.prompt,
                body.promptFont, withAlpha(primary, style.promptAlpha),
                Qt::AlignLeft | Qt::AlignTop);
  paintTextLine(
      painter,
      QRectF(0, promptTop + style.promptHeight + style.captionSpacing, size, style.modelHeight),
      body.modelName, body.modelFont, withAlpha(primary, 0.55), Qt::AlignLeft | Qt::AlignVCenter);
}

void HistoryGenerationCard::paintBadge(QPainter& painter, const Style& style, qreal size,
                                       const Body& body) {
  // The counter shows hovered or not.
  if (body.count < 2) return;
  // The index counts from 0, the badge from 1: index 1 of four images reads "2/4".
  const QString text = QStringLiteral("%1/%2").arg(body.index + 1).arg(body.count);
  const QFontMetricsF metrics(body.badgeFont);
  const QSizeF label(metrics.horizontalAdvance(text) + 2 * style.badgePadX,
                     metrics.height() + 2 * style.badgePadY);
  const qreal inset = style.badgeInset;
  // The right and bottom edges are fixed by the inset, so a longer text such as "10/12" widens the
  // box to the left.
  const QRectF box(size - inset - label.width(), size - inset - label.height(), label.width(),
                   label.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(body.palette.color(QPalette::Shadow), 0.6));
  painter.drawRoundedRect(box, style.badgeRadius, style.badgeRadius);
  painter.setFont(body.badgeFont);
  painter.setPen(body.palette.color(QPalette::BrightText));
  painter.drawText(box, Qt::AlignCenter, text);
}

// Expects the painter at the card's corner and at least one image. An arrow is drawn only where a
// step is possible; partAt has to follow the same conditions. Opacity is set inside a save and
// restore, so it fades the buttons together and does not leak into later drawing.
void HistoryGenerationCard::paintHoverButtons(QPainter& painter, qreal size,
                                              const QPalette& palette, int count, int index,
                                              qreal hover, qreal dpr) const {
  if (hover <= 0) return;
  const QColor white = palette.color(QPalette::BrightText);
  const QColor black = palette.color(QPalette::Shadow);
  painter.save();
  painter.setOpacity(hover);
  if (count >= 2) {
    const QColor disc = withAlpha(black, 0.6);
    if (index >= 1)
      paintRoundButton(painter, leftArrowRect(size, m_style), disc, QStringLiteral("chevron.left"),
                       m_style.arrowSymbol, white, dpr);
    if (index < count - 1)
      paintRoundButton(painter, rightArrowRect(size, m_style), disc,
                       QStringLiteral("chevron.right"), m_style.arrowSymbol, white, dpr);
  }
  const QRectF button = downloadButtonRect(size, m_style);
  // The shadow: black at 20 %, blurred about 4, 2 below.
  painter.setPen(Qt::NoPen);
  // Four discs of 5 % each lie on one another, the largest first. Where all overlap they add up to
  // 1 - 0.95⁴, about 18.5 %, and only the outermost ring is left at 5 %, which gives the soft edge
  // without a blur.
  for (int ring = 4; ring >= 1; --ring) {
    painter.setBrush(withAlpha(black, 0.2 / 4));
    painter.drawEllipse(button.translated(0, 2).adjusted(-ring, -ring, ring, ring));
  }
  // A thin dark glass, so the white symbol reads on light and dark pictures alike.
  paintRoundButton(painter, button, withAlpha(black, 0.28),
                   QStringLiteral("arrow.down.circle.fill"), m_style.downloadSymbol, white, dpr);
  painter.restore();
}

// --- Faces ----------------------------------------------------------------------------------

std::optional<HistoryGenerationCard::FaceKey> HistoryGenerationCard::faceKey(
    const GenerationItem& generation, qreal cardSize, const QWidget* widget,
    const QColor& backdrop) const {
  // Without an id there is nothing to file a face under, and a face is an opaque picture with the
  // backdrop painted in, so a translucent backdrop rules it out.
  if (!generation.id || backdrop.alpha() != 255 || cardSize <= 0) return std::nullopt;
  const QList<QImage> images = thumbnails(generation);
  if (images.isEmpty()) return std::nullopt;
  const int index = currentImageIndex(generation);
  const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
  // Has to come before isReady, which judges the picture by the size set here.
  setCardSize(cardSize, dpr);
  // Only a picture at the card's own size: one of an earlier size is a stand-in, drawn fitted.
  if (!m_cardPixmaps->isReady(images[index])) return std::nullopt;
  const QPalette palette = paletteOf(widget);
  FaceKey key;
  // The key holds the inputs that can change the finished picture; a new pixmap brings a new
  // cacheKey. The hover is left out on purpose: its buttons are drawn over the face, so a fade
  // does not make the face stale.
  key.picture = m_cardPixmaps->pixmap(images[index]).cacheKey();
  key.index = index;
  key.count = int(images.size());
  key.primary = palette.color(QPalette::WindowText).rgba();
  key.bright = palette.color(QPalette::BrightText).rgba();
  key.shadow = palette.color(QPalette::Shadow).rgba();
  key.border = borderColour(palette).rgba();
  key.backdrop = backdrop.rgba();
  key.size = cardSize;
  key.dpr = dpr;
  key.prompt = generation.prompt;
  key.modelName = generation.modelName;
  return key;
}

// The corner is rounded as in paintCard and the size is rounded up as in composeFaces, so a face
// is copied pixel for pixel. A width of 150.3 at a ratio of 2 is 300.6 pixels, taken as 301, or
// 150.5 units.
QRectF HistoryGenerationCard::faceRect(const QRectF& rect, const QWidget* widget) const {
  const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
  const QPointF at(std::round(rect.x() * dpr) / dpr, std::round(rect.y() * dpr) / dpr);
  return QRectF(at, QSizeF(std::ceil(rect.width() * dpr) / dpr,
                           std::ceil(cardHeight(rect.width(), m_style) * dpr) / dpr));
}

QPixmap HistoryGenerationCard::face(const QRectF& rect, const GenerationItem& generation,
                                    const QWidget* widget, const QColor& backdrop) const {
  const auto key = faceKey(generation, rect.width(), widget, backdrop);
  if (!key) return {};
  // A key exists only for an entry with an id. The cache may have evicted the face or may hold one
  // for an older look; both give a null pixmap, and the card has to be drawn another way.
  const Face* face = m_faces.object(*generation.id);
  return face && face->key == *key ? face->pixmap : QPixmap();
}

// Describes by cache keys and states what the card would show now, without painting it, so that
// two looks can be compared. Asking for the pixmap here also sets the cache's size.
HistoryGenerationCard::Look HistoryGenerationCard::look(const QRectF& rect,
                                                        const GenerationItem& generation,
                                                        const QWidget* widget,
                                                        const QColor& backdrop) const {
  Look look;
  const QList<QImage> images = thumbnails(generation);
  if (!images.isEmpty()) {
    const QImage& image =
        images[std::clamp(currentImageIndex(generation), 0, int(images.size()) - 1)];
    look.picture = image.cacheKey();
    look.pixmap =
        cardPixmap(image, rect.width(), widget ? widget->devicePixelRatioF() : 1.0).cacheKey();
    // Asked after cardPixmap, which has set the size that readiness is judged by.
    look.pixmapReady = m_cardPixmaps->isReady(image);
  }
  // A null pixmap has the cache key 0, so a card without a current face reads as 0 here.
  look.face = face(rect, generation, widget, backdrop).cacheKey();
  look.hover = hoverAmount(generation);
  return look;
}

// Copies a face obtained for the same rect and widget, then adds the hover buttons live. Most
// frames of a scroll end at the copy, as only the hovered card goes further.
void HistoryGenerationCard::paintFace(QPainter& painter, const QRectF& rect,
                                      const GenerationItem& generation, const QWidget* widget,
                                      const QPixmap& face) const {
  const QRectF box = faceRect(rect, widget);
  painter.drawPixmap(box.topLeft(), face);
  const qreal hover = hoverAmount(generation);
  if (hover <= 0) return;
  painter.save();
  painter.translate(box.topLeft());
  painter.setRenderHint(QPainter::Antialiasing);
  paintHoverButtons(painter, rect.width(), paletteOf(widget), int(thumbnails(generation).size()),
                    currentImageIndex(generation), hover, face.devicePixelRatio());
  painter.restore();
}

// Queues a face for each given card that can have one and lacks a current one. The queue is
// rebuilt at each call, so cards that left the view before their turn are dropped, while faces
// already being made run on. Cards whose picture is not ready are passed over and need another
// call later.
void HistoryGenerationCard::composeFaces(const QList<const GenerationItem*>& generations,
                                         qreal cardSize, const QWidget* widget,
                                         const QColor& backdrop) {
  const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
  const QSize pixels(int(std::ceil(cardSize * dpr)),
                     int(std::ceil(cardHeight(cardSize, m_style) * dpr)));
  // The cost in KiB at 4 bytes a pixel: 400 × 480 pixels make 750. The product is taken in 64 bits
  // against overflow, and the minimum of 1 keeps a tiny face from counting as free.
  const int faceKiB = std::max(1, int(qint64(pixels.width()) * pixels.height() * 4 / 1024));
  // Room for what is asked now and as much again, so scrolling back and forth keeps its faces
  // while memory follows what the grid shows.
  m_faces.setMaxCost(qsizetype(2) * faceKiB * std::max<qsizetype>(1, generations.size()));
  const QPalette palette = paletteOf(widget);
  // What the grid shows now replaces what it asked for before.
  m_faceQueue.clear();
  for (const GenerationItem* generation : generations) {
    if (!generation) continue;
    const auto key = faceKey(*generation, cardSize, widget, backdrop);
    if (!key) continue;
    const Face* current = m_faces.object(*generation->id);
    if (current && current->key == *key) continue;
    // On its way already.
    const auto making = m_facesMaking.constFind(*generation->id);
    // A face being made with a different key does not count: a new job is queued, and the older
    // result is dropped when it lands.
    if (making != m_facesMaking.cend() && making.value() == *key) continue;
    // The job owns copies of all it needs. Its pixmap is then exchanged for an image, because
    // QPixmap belongs to the GUI thread while QImage can be read on a worker.
    FaceJob job{*generation->id, *key, bodyOf(*generation, cardSize, palette, dpr), pixels,
                backdrop};
    // A raster pixmap's image shares its pixels: the worker reads them, nobody writes them.
    job.body.picture = std::exchange(job.body.pixmap, QPixmap()).toImage();
    m_faceQueue << std::move(job);
  }
  makeNextFaces();
}

// Starts jobs in queue order up to kFacesAtOnce at a time. Each result that lands calls this
// again, so the queue drains without another call from outside.
void HistoryGenerationCard::makeNextFaces() {
  while (m_facesRunning < kFacesAtOnce && !m_faceQueue.isEmpty()) {
    FaceJob job = m_faceQueue.takeFirst();
    ++m_facesRunning;
    // Replaces an older key for the same id, which is what marks that earlier job's result as
    // outdated.
    m_facesMaking.insert(job.id, job.key);
    const int faceKiB =
        std::max(1, int(qint64(job.pixels.width()) * job.pixels.height() * 4 / 1024));
    // Drawn where the pictures in view are made: composed on the main thread, a screenful of
    // faces at a pixel ratio of 2 held a scroll up for tens of milliseconds.
    pictavo::runInBackground(
        platform::WorkPools::shownPool(), this,
        [style = m_style, job] {
          QImage picture(job.pixels, QImage::Format_RGB32);
          // With the ratio set, paintBody can draw in the card's units although the image is sized
          // in device pixels.
          picture.setDevicePixelRatio(job.key.dpr);
          // A new QImage holds undefined pixels, and the card's layers are partly translucent, so
          // the backdrop has to go in first.
          picture.fill(job.backdrop);
          QPainter painter(&picture);
          painter.setRenderHint(QPainter::Antialiasing);
          paintBody(painter, style, job.key.size, job.body, job.key.dpr);
          // Painting must be over before the image is handed on.
          painter.end();
          return picture;
        },
        [this, id = job.id, key = job.key, faceKiB](QImage picture) {
          // Counted down for outdated results too; otherwise their places would stay taken and the
          // queue would come to a halt.
          --m_facesRunning;
          // Made again meanwhile for another look, or cleared: the later one counts.
          if (auto making = m_facesMaking.find(id);
              making != m_facesMaking.end() && making.value() == key) {
            m_facesMaking.erase(making);
            // The cache owns the face from here on and may evict others to make room. The pixmap
            // is made in this callback rather than on the worker.
            m_faces.insert(id, new Face{QPixmap::fromImage(std::move(picture)), key}, faceKiB);
            Q_EMIT repaintNeeded();
          }
          makeNextFaces();
        },
        platform::WorkPools::Load::shown);
  }
}

// Drops finished, queued and expected faces alike. m_facesRunning is left as it is: the jobs still
// running count themselves out when they land, and resetting it here would take it below zero.
void HistoryGenerationCard::clearFaces() {
  m_faces.clear();
  m_faceQueue.clear();
  // What still runs lands for nobody.
  m_facesMaking.clear();
}
