/*
 * Shows one of five states in the result square: a logo, a spinner, example placeholders, a
 * failure or up to four tiles. The container paints the frame and passes the session on to the
 * inner view, whose refresh picks the state, rebuilds the child widgets when their arrangement
 * changes and otherwise hands the new items to the existing tiles. Spinners and tiles are child
 * widgets; the logo, the placeholder boxes and the failure are painted. The boxes and their
 * spinners take their positions from the same function, so they stay aligned.
 */
#include "views/generate/ResultPreviewView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/PaintCache.h"
#include "platform/Symbols.h"
#include "services/FalAIError.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ViewStyle.h"
#include "views/generate/SingleImageView.h"
#include "workspace/ModelSession.h"

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares a function that has to be
// global.
static void initResultImages() { Q_INIT_RESOURCE(resultimages); }

namespace {

constexpr int kLargeSpinner = 48;  // a large spinner scaled 1.5 times
constexpr int kSmallSpinner = 20;
constexpr int kFailureSymbol = 40;
constexpr int kFailureSpacing = 12;
constexpr int kFailurePadding = 16;

QFont titleFont() { return viewstyle::systemFont(13); }
QFont messageFont() { return viewstyle::systemFont(11); }

}  // namespace

ResultPreviewView::ResultPreviewView(std::function<void(int)> onImageTap,
                                     std::function<void(const QString&)> onDownloadComplete,
                                     QWidget* parent)
    : QWidget(parent),
      m_onImageTap(std::move(onImageTap)),
      m_onDownloadComplete(std::move(onDownloadComplete)) {
  initResultImages();
}

QList<SingleImageView*> ResultPreviewView::tiles() const {
  QList<SingleImageView*> list;
  for (const auto& tile : m_tiles)
    if (tile) list << tile;
  return list;
}

// The second column and row take the pixel that halving drops, so the tiles always reach the far
// edge: with a side of 501 and a spacing of 8, half is 246 and second is 247, starting at 254.
// Counts above four get the layout for four.
QList<QRect> ResultPreviewView::tileRects(int side, qsizetype count) {
  const int half = (side - kSpacing) / 2;
  const int second = side - half - kSpacing;
  const QRect left(0, 0, half, side), right(half + kSpacing, 0, second, side);
  switch (qMin<qsizetype>(count, 4)) {
    case 0:
      return {};
    case 1:
      return {QRect(0, 0, side, side)};
    case 2:
      return {left, right};
    case 3:
      return {QRect(0, 0, side, half), QRect(0, half + kSpacing, half, second),
              QRect(half + kSpacing, half + kSpacing, second, second)};
    default:
      return {QRect(0, 0, half, half), QRect(half + kSpacing, 0, second, half),
              QRect(0, half + kSpacing, half, second),
              QRect(half + kSpacing, half + kSpacing, second, second)};
  }
}

QList<QRect> ResultPreviewView::placeholderRects(int side, int count) {
  QList<QRect> rects;
  if (count <= 0) return rects;
  // Both edges are rounded from the exact position, so rounding errors don't add up. For a side of
  // 500, three boxes and a spacing of 8, the width is 161.33 and the boxes span 0–161, 169–331 and
  // 339–500.
  const qreal width = (side - kSpacing * (count - 1)) / qreal(count);
  for (int i = 0; i < count; ++i) {
    const int left = qRound(i * (width + kSpacing));
    const int right = qRound(i * (width + kSpacing) + width);
    rects << QRect(left, 0, right - left, side);
  }
  return rects;
}

void ResultPreviewView::refresh(const ModelSession* session) {
  const QList<GeneratedImageItem> none;
  const QList<GeneratedImageItem>& items = session ? session->generatedImages() : none;
  ResultPreviewState state = ResultPreviewState::logo;
  int placeholders = 0;
  // The order sets the priority: existing results stay visible while another generation runs or
  // after it fails, and a running generation hides an earlier failure.
  if (!items.isEmpty()) {
    state = ResultPreviewState::tiles;
  } else if (session && session->isGenerating()) {
    state = ResultPreviewState::spinner;
  } else if (session && session->lastGenerationFailed()) {
    state = ResultPreviewState::failed;
  } else if (session && session->isLoadingExample()) {
    const auto& example = session->model().example;
    const auto outputs = example ? example->outputImages : std::nullopt;
    // Three outputs give three boxes. A single output, or an example without an output list, gets
    // the large spinner instead.
    if (outputs && outputs->size() != 1) {
      state = ResultPreviewState::examplePlaceholders;
      placeholders = int(outputs->size());
    } else {
      state = ResultPreviewState::spinner;
    }
  }
  const std::optional<QString> failure =
      state == ResultPreviewState::failed ? session->lastGenerationError() : std::nullopt;
  const qsizetype shown = qMin<qsizetype>(items.size(), 4);
  // Two results replaced by two others count as the same arrangement, so the tiles are kept; going
  // from two to three rebuilds them.
  const bool sameArrangement = m_built == state && placeholders == m_placeholders &&
                               (state != ResultPreviewState::tiles || shown == m_tiles.size());
  if (!sameArrangement) {
    clearChildren();
    m_state = state;
    m_built = state;
    m_placeholders = placeholders;
    if (state == ResultPreviewState::spinner) {
      m_spinner = new BusyIndicator(kLargeSpinner, this);
      m_spinner->show();
    } else if (state == ResultPreviewState::examplePlaceholders) {
      for (int i = 0; i < placeholders; ++i) {
        auto* spinner = new BusyIndicator(kSmallSpinner, this);
        spinner->show();
        m_placeholderSpinners << spinner;
      }
    } else if (state == ResultPreviewState::tiles) {
      for (qsizetype i = 0; i < shown; ++i) {
        // The callbacks are not moved into the tile, since later rebuilds need them again.
        auto* tile =
            new SingleImageView(items[i], int(i), m_onImageTap, m_onDownloadComplete, this);
        m_tiles << tile;
      }
    }
    placeChildren();
    // A child added to a visible parent stays hidden until it is shown; placing the tiles first
    // gives them their final geometry before that.
    for (const auto& tile : m_tiles) tile->show();
    update();
  } else if (state == ResultPreviewState::tiles) {
    for (qsizetype i = 0; i < shown; ++i) m_tiles[i]->setItem(items[i], int(i));
  }
  // Compared apart from the arrangement: a second failure with a different message keeps the state
  // but still needs a repaint. Leaving the failed state clears the text.
  if (failure != m_failure) {
    m_failure = failure;
    update();
  }
}

void ResultPreviewView::clearChildren() {
  delete m_spinner;
  m_spinner = nullptr;
  qDeleteAll(m_placeholderSpinners);
  m_placeholderSpinners.clear();
  for (const auto& tile : m_tiles) {
    if (!tile) continue;
    // A tile being dragged is still inside its drag: it goes once control returns.
    tile->hide();
    tile->deleteLater();
  }
  // Dropped from the list at once, so placeChildren no longer touches tiles that are waiting for
  // deletion.
  m_tiles.clear();
}

void ResultPreviewView::placeChildren() {
  const int side = qMin(width(), height());
  if (m_spinner) m_spinner->move((width() - kLargeSpinner) / 2, (height() - kLargeSpinner) / 2);
  // One rectangle per spinner, so the same index fits both lists.
  const QList<QRect> holders = placeholderRects(side, int(m_placeholderSpinners.size()));
  for (qsizetype i = 0; i < m_placeholderSpinners.size(); ++i)
    m_placeholderSpinners[i]->move(holders[i].center() -
                                   QPoint(kSmallSpinner / 2, kSmallSpinner / 2));
  const QList<QRect> rects = tileRects(side, m_tiles.size());
  for (qsizetype i = 0; i < m_tiles.size(); ++i) m_tiles[i]->setGeometry(rects[i]);
}

void ResultPreviewView::resizeEvent(QResizeEvent*) { placeChildren(); }

void ResultPreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = viewstyle::primaryText(this);
  switch (m_state) {
    case ResultPreviewState::logo: {
      const QRect box((width() - kLogoSize) / 2, (height() - kLogoSize) / 2, kLogoSize, kLogoSize);
      Symbols::paintMadeAhead(painter, QRectF(box), logoPath, viewstyle::withAlpha(primary, 0.08),
                              this);
      break;
    }
    case ResultPreviewState::examplePlaceholders: {
      // Translucent rounded boxes, as large as the tiles: painted from a small drawing's copies.
      const QColor fill = viewstyle::withAlpha(primary, 0.03);
      const auto box = [fill](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, kPlaceholderRadius, kPlaceholderRadius);
      };
      // The colour is part of the key, so a change of appearance doesn't reuse a box drawn in the
      // old colour.
      const QString key = QStringLiteral("resultPlaceholder|%1").arg(fill.rgba(), 0, 16);
      for (const QRect& r : placeholderRects(qMin(width(), height()), m_placeholders))
        paintcache::paintStretched(painter, QRectF(r), kPlaceholderRadius + 1, key, box, this);
      break;
    }
    case ResultPreviewState::failed:
      paintFailure(painter);
      break;
    // Spinner and tiles are child widgets and paint themselves.
    default:
      break;
  }
}

QString ResultPreviewView::failureTitle() const {
  return FalAIError::failureTitle(m_failure.value_or(QString()));
}

void ResultPreviewView::paintFailure(QPainter& painter) {
  const QColor secondary = viewstyle::secondaryText(this);
  // Kept at 1 or more, as a very narrow view would otherwise give a negative width.
  const qreal textWidth = qMax<qreal>(1, width() - 2 * kFailurePadding);
  const QFontMetricsF titleMetrics(titleFont()), messageMetrics(messageFont());
  const QStringList lines =
      m_failure ? viewstyle::linesWithin(*m_failure, messageFont(), textWidth, 2) : QStringList();
  // The total height is needed first to centre the block. With a title 16 high and two message
  // lines of 14, it is 40 + 12 + 16 + 12 + 28 = 108; in a view 500 high the symbol starts at 196,
  // the title at 248 and the message at 276, ending at 304.
  qreal height = kFailureSymbol + kFailureSpacing + titleMetrics.height();
  if (!lines.isEmpty()) height += kFailureSpacing + lines.size() * messageMetrics.height();
  qreal y = (this->height() - height) / 2;
  const QPointF symbolAt((width() - kFailureSymbol) / 2.0, y);
  painter.drawPixmap(symbolAt, Symbols::pixmap(QStringLiteral("exclamationmark.circle"),
                                               QSize(kFailureSymbol, kFailureSymbol), secondary,
                                               devicePixelRatioF()));
  y += kFailureSymbol + kFailureSpacing;
  painter.setPen(secondary);
  painter.setFont(titleFont());
  painter.drawText(QRectF(kFailurePadding, y, textWidth, titleMetrics.height()), Qt::AlignCenter,
                   failureTitle());
  y += titleMetrics.height() + kFailureSpacing;
  painter.setPen(viewstyle::withAlpha(secondary, 0.8));
  painter.setFont(messageFont());
  for (const QString& line : lines) {
    painter.drawText(QRectF(kFailurePadding, y, textWidth, messageMetrics.height()),
                     Qt::AlignCenter, line);
    y += messageMetrics.height();
  }
}

ResultPreviewContainerView::ResultPreviewContainerView(
    std::function<void(int)> onImageTap, std::function<void(const QString&)> onDownloadComplete,
    QWidget* parent)
    : QWidget(parent),
      m_content(new ResultPreviewView(std::move(onImageTap), std::move(onDownloadComplete), this)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// No layout manages the content, so it is resized here along with the container; setFixedSize has
// already updated rect() by then.
void ResultPreviewContainerView::setSide(int side) {
  if (side == width() && side == height()) return;
  setFixedSize(side, side);
  m_content->setGeometry(rect());
}

void ResultPreviewContainerView::refresh(const ModelSession* session) {
  // The frame surrounds the logo, a failure and a loading example, and goes away for results or a
  // running generation.
  const bool framed =
      !session || (session->generatedImages().isEmpty() && !session->isGenerating());
  if (framed != m_framed) {
    m_framed = framed;
    update();
  }
  // Runs even when the frame stays as it is, because the items or the failure may have changed.
  m_content->refresh(session);
}

void ResultPreviewContainerView::paintEvent(QPaintEvent*) {
  if (!m_framed) return;
  QPainter painter(this);
  const QColor primary = viewstyle::primaryText(this);
  const QColor line = viewstyle::withAlpha(primary, 0.1);
  const QColor fill = viewstyle::withAlpha(primary, 0.03);
  // A translucent box as large as the preview: drawn small on a worker, painted from copies of
  // its corners, sides and middle. Its corners' arcs end within a point of the radius.
  const int edge = int(std::ceil(kCornerRadius)) + 1;
  // The colours are captured by value because the drawing may run after this paint has returned.
  paintcache::paintStretched(
      painter, QRectF(rect()), edge,
      QStringLiteral("resultPreviewFrame|%1|%2").arg(line.rgba(), 0, 16).arg(fill.rgba(), 0, 16),
      [line, fill](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(line, 1));
        p.setBrush(fill);
        // A pen 1 wide is centred on its path, so the half-point inset keeps the whole line
        // inside: in a box of 500 the path runs from 0.5 to 499.5 and the line covers 0–1 and
        // 499–500.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
      },
      this);
}
