/*
 * Shows what the session's latest generation came to, and keeps that display in step with the
 * session. Four session signals all lead to refresh(), which asks state() for the current case,
 * toggles the spinner and preview button, and replaces the result tiles when the images differ.
 * The spinner and tiles are child widgets of m_box, while the box background, the empty text and
 * the failure notice are drawn by paintEvent(), which asks state() again. No state is stored here,
 * so the session stays the one source; only the list behind the current tiles is kept, for
 * comparison.
 */
#include "views/floating/FloatingOutputBox.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/Symbols.h"
#include "services/FalAIError.h"
#include "views/common/BusyIndicator.h"
#include "views/common/CircleIconButton.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/MultiOutputView.h"
#include "workspace/ModelSession.h"

namespace {
constexpr qreal kCorner = 6;
constexpr int kSpinnerDiameter = 22;  // a regular spinner at 0.7
constexpr int kSymbolPoints = 32;
constexpr int kStackSpacing = 8;
constexpr int kTextInset = 8;
}  // namespace

FloatingOutputBox::FloatingOutputBox(FloatingPanelHost& host, FloatingPanelQuickLook& quickLook,
                                     QWidget* parent)
    : QWidget(parent), m_host(host), m_quickLook(quickLook) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* caption = new QHBoxLayout;
  caption->setContentsMargins(0, 0, 0, 0);
  caption->setSpacing(4);
  auto* title =
      new StyledLabel(QStringLiteral("Output"), 10, QFont::DemiBold, StyledLabel::Tone::secondary);
  caption->addWidget(title);
  caption->addStretch(1);
  // No taller than the caption, so this column's box lines up with the input column's.
  const int frame = title->sizeHint().height();
  m_previewButton = new CircleIconButton(QStringLiteral("photo.on.rectangle"), frame, 10, this);
  m_previewButton->setToolTip(QStringLiteral("Preview"));
  m_previewButton->setAccessibleName(QStringLiteral("Preview"));
  m_previewButton->setSymbolColor([](const QWidget* w) { return viewstyle::secondaryText(w); });
  m_previewButton->setFill(
      [](const QWidget*) { return QColor(); },
      [](const QWidget* w) { return viewstyle::withAlpha(viewstyle::primaryText(w), 0.08); });
  connect(m_previewButton, &QAbstractButton::clicked, this,
          [this] { m_host.setShowPreview(true); });
  caption->addWidget(m_previewButton);
  column->addLayout(caption);

  m_box = new QWidget(this);
  m_box->setFixedHeight(kBoxHeight);
  // The spinner and the tiles share cell (0, 0), so either one occupies the whole box while the
  // other is hidden or absent.
  auto* stack = new QGridLayout(m_box);
  stack->setContentsMargins(0, 0, 0, 0);
  m_spinner = new BusyIndicator(kSpinnerDiameter, m_box);
  m_spinner->setColor(QColor());
  stack->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
  column->addWidget(m_box);

  ModelSession& session = m_host.session();
  // The braced list deduces a single pointer type, so these signals must share one signature; a
  // signal with other parameters needs its own connect().
  for (auto signal :
       {&ModelSession::isGeneratingChanged, &ModelSession::generatedImagesChanged,
        &ModelSession::lastGenerationFailedChanged, &ModelSession::lastGenerationErrorChanged})
    connect(&session, signal, this, &FloatingOutputBox::refresh);
  // The session outlives this widget and may already be generating or hold results, so the first
  // display can't wait for a signal.
  refresh();
}

// The order of the tests is the priority: a running generation hides earlier results, and images
// win over a failure flag that is set at the same time.
FloatingOutputBox::State FloatingOutputBox::state() const {
  const ModelSession& session = m_host.session();
  if (session.isGenerating()) return State::generating;
  if (!session.generatedImages().isEmpty()) return State::results;
  if (session.lastGenerationFailed()) return State::failed;
  return State::empty;
}

// m_box is a direct child, so its geometry is already in the coordinates paintEvent() draws in.
QRect FloatingOutputBox::boxRect() const { return m_box->geometry(); }

void FloatingOutputBox::refresh() {
  const State now = state();
  m_spinner->setVisible(now == State::generating);
  m_previewButton->setVisible(now == State::results);
  // Outside the results state the list is empty, so starting a generation while two tiles are
  // shown compares empty with two and removes them.
  const QList<GeneratedImageItem> results =
      now == State::results ? m_host.session().generatedImages() : QList<GeneratedImageItem>();
  // An equal list keeps the existing tiles, so a signal that leaves the images alone doesn't
  // rebuild them. With no tiles yet the branch is entered even for an empty list, where the delete
  // does nothing.
  if (!m_outputs || results != m_shownResults) {
    delete m_outputs;
    m_outputs = nullptr;
    m_shownResults = results;
    if (!results.isEmpty()) {
      // The callbacks capture the host and the quick look themselves and not this widget, which is
      // rebuilt with its column.
      FloatingPanelHost& host = m_host;
      FloatingPanelQuickLook& quickLook = m_quickLook;
      m_outputs = new MultiOutputView(
          results,
          [&host](const QString& path) {
            host.presentToast(QStringLiteral("Downloaded"), path, false);
          },
          [&quickLook](int index) { quickLook.handleOutputTap(index); }, m_box);
      static_cast<QGridLayout*>(m_box->layout())->addWidget(m_outputs, 0, 0);
      // A child created under an already visible parent starts hidden.
      m_outputs->show();
    }
  }
  // The empty and failed states have no child widget, so changing to or from them needs a repaint.
  update();
}

void FloatingOutputBox::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) update();
}

void FloatingOutputBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(boxRect());
  QPainterPath shape;
  shape.addRoundedRect(box, kCorner, kCorner);
  painter.fillPath(shape, viewstyle::withAlpha(viewstyle::primaryText(this), 0.05));

  const State now = state();
  const QColor secondary = viewstyle::secondaryText(this);
  const QRectF text = box.adjusted(kTextInset, 0, -kTextInset, 0);
  if (now == State::empty) {
    painter.setFont(viewstyle::systemFont(10));
    painter.setPen(secondary);
    painter.drawText(text, Qt::AlignCenter, QStringLiteral("No result yet"));
    return;
  }
  // The spinner and the tiles draw themselves on top of the background, so only a failure has more
  // to paint.
  if (now != State::failed) return;

  // The symbol, the heading and the error (two lines at most), as one centred stack.
  const QFont titleFont = viewstyle::systemFont(11);
  const QFont errorFont = viewstyle::systemFont(9);
  const std::optional<QString>& error = m_host.session().lastGenerationError();
  const QStringList errorLines =
      error ? viewstyle::linesWithin(*error, errorFont, text.width(), 2) : QStringList();
  const qreal titleHeight = QFontMetricsF(titleFont).height();
  const qreal lineHeight = QFontMetricsF(errorFont).height();
  // The total height is needed first to centre the stack. With a heading 14 high and two error
  // lines of 11, it is 32 + 8 + 14 = 54, plus 8 + 22, so 84; the stack then starts 95 - 42 = 53
  // below the box's top. Without error lines their spacing is left out too.
  qreal height = kSymbolPoints + kStackSpacing + titleHeight;
  if (!errorLines.isEmpty()) height += kStackSpacing + lineHeight * errorLines.size();
  qreal y = box.center().y() - height / 2;

  const QSize symbol(kSymbolPoints, kSymbolPoints);
  painter.drawPixmap(QPointF(box.center().x() - kSymbolPoints / 2.0, y),
                     Symbols::pixmap(QStringLiteral("exclamationmark.circle"), symbol, secondary,
                                     devicePixelRatioF()));
  y += kSymbolPoints + kStackSpacing;
  painter.setPen(secondary);
  painter.setFont(titleFont);
  painter.drawText(QRectF(text.left(), y, text.width(), titleHeight), Qt::AlignCenter,
                   FalAIError::failureTitle(error.value_or(QString())));
  y += titleHeight + kStackSpacing;
  painter.setFont(errorFont);
  // Scaling the colour's own alpha keeps the error fainter than the heading even if the colour is
  // translucent: 0.5 becomes 0.4.
  painter.setPen(viewstyle::withAlpha(secondary, secondary.alphaF() * 0.8));
  for (const QString& line : errorLines) {
    painter.drawText(QRectF(text.left(), y, text.width(), lineHeight), Qt::AlignCenter, line);
    y += lineHeight;
  }
}
