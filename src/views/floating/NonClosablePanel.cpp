#include "views/floating/NonClosablePanel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/X11WindowHints.h"
#include "services/SettingsManager.h"
#include "views/common/CircleIconButton.h"
#include "views/common/ViewStyle.h"

namespace {

constexpr int kButtonFrame = 16;
constexpr int kButtonSpacing = 8;
constexpr int kStripInset = 10;
// The HUD material as a tint: a little darker in light, a little lighter in dark.
const AdaptiveColor kHudTint{QColor(0, 0, 0, 10), QColor(255, 255, 255, 8)};

// The strip: a press on its background moves the window through the window manager.
class TitleStrip final : public QWidget {
 public:
  explicit TitleStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panelTitleStrip"));
    setFixedHeight(NonClosablePanel::kStripHeight);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && window()->windowHandle() &&
        window()->windowHandle()->startSystemMove()) {
      event->accept();
      return;
    }
    QWidget::mousePressEvent(event);
  }
};

CircleIconButton* stripButton(const QString& symbol, qreal points, QWidget* parent) {
  auto* button = new CircleIconButton(symbol, kButtonFrame, points, parent);
  button->setSymbolColor([](const QWidget* w) { return viewstyle::secondaryText(w); });
  button->setFill([](const QWidget*) { return QColor(Qt::transparent); },
                  [](const QWidget* w) { return SettingsManager::subtleFill().resolved(w); });
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A translucent colour over an opaque one, as one opaque colour.
QColor over(const QColor& top, const QColor& below) {
  const float a = top.alphaF();
  const auto mix = [a](float up, float down) { return up * a + down * (1 - a); };
  return QColor::fromRgbF(mix(top.redF(), below.redF()), mix(top.greenF(), below.greenF()),
                          mix(top.blueF(), below.blueF()));
}

Qt::CursorShape cursorFor(Qt::Edges edges) {
  if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
    return Qt::SizeFDiagCursor;
  if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
    return Qt::SizeBDiagCursor;
  if (edges & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
  return Qt::SizeVerCursor;
}

}  // namespace

NonClosablePanel::NonClosablePanel(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_content(content),
      m_strip(new TitleStrip(this)),
      m_closeButton(stripButton(QStringLiteral("xmark"), 9, m_strip)),
      m_cloneButton(stripButton(QStringLiteral("plus.square.on.square"), 11, m_strip)) {
  setObjectName(QStringLiteral("floatingPanel"));
  setWindowTitle(QStringLiteral("Pictavo"));
  // Closing only hides the window: its controller lets it go once the close has been handled.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The paint event covers every pixel, so the background fill beneath it is skipped.
  setAttribute(Qt::WA_OpaquePaintEvent);

  m_closeButton->setObjectName(QStringLiteral("panelCloseButton"));
  m_closeButton->setToolTip(QStringLiteral("Close"));
  m_closeButton->setAccessibleName(QStringLiteral("Close"));
  m_cloneButton->setObjectName(QStringLiteral("cloneButton"));
  m_cloneButton->setToolTip(QStringLiteral("Clone Panel"));
  m_cloneButton->setAccessibleName(QStringLiteral("Clone Panel"));
  auto* strip = new QHBoxLayout(m_strip);
  strip->setContentsMargins(kStripInset, 0, kStripInset, 0);
  strip->setSpacing(kButtonSpacing);
  strip->addWidget(m_closeButton, 0, Qt::AlignVCenter);
  strip->addWidget(m_cloneButton, 0, Qt::AlignVCenter);
  strip->addStretch();
  connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
  connect(m_cloneButton, &QAbstractButton::clicked, this, &NonClosablePanel::cloneRequested);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_strip);
  if (m_content) layout->addWidget(m_content, 1);
}

Qt::Edges NonClosablePanel::edgesAt(const QPoint& point, const QSize& size) {
  Qt::Edges edges;
  if (point.x() < kResizeMargin) edges |= Qt::LeftEdge;
  if (point.x() >= size.width() - kResizeMargin) edges |= Qt::RightEdge;
  if (point.y() < kResizeMargin) edges |= Qt::TopEdge;
  if (point.y() >= size.height() - kResizeMargin) edges |= Qt::BottomEdge;
  return edges;
}

QColor NonClosablePanel::bodyColor(const QWidget* drawnIn) {
  // The window colour at 0.95 over itself is the window colour: only the tint is left to mix in.
  return over(kHudTint.resolved(drawnIn), drawnIn->palette().color(QPalette::Window));
}

void NonClosablePanel::paintBody(QPainter& painter, const QRectF& area, const QWidget* drawnIn) {
  painter.fillRect(area, bodyColor(drawnIn));
}

void NonClosablePanel::paintEvent(QPaintEvent*) {
  // Opaque fills only: Qt blends a translucent colour over this many lines on its thread pool,
  // and the first paint would wait for those threads.
  QPainter painter(this);
  const QColor body = bodyColor(this);
  painter.fillRect(rect(), body);
  // A frameless window over another one of the same colour needs an edge of its own.
  const QColor edge = over(SettingsManager::softBorder().resolved(this), body);
  const int w = width();
  const int h = height();
  painter.fillRect(0, 0, w, 1, edge);
  painter.fillRect(0, h - 1, w, 1, edge);
  painter.fillRect(0, 1, 1, h - 2, edge);
  painter.fillRect(w - 1, 1, 1, h - 2, edge);
}

void NonClosablePanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  // Before Qt maps the window, so the window manager takes it as it comes.
  platform::keepOnAllWorkspaces(windowHandle());
}

void NonClosablePanel::watchWindow() {
  if (m_watchingWindow || !windowHandle()) return;
  m_watchingWindow = true;
  windowHandle()->installEventFilter(this);
}

bool NonClosablePanel::eventFilter(QObject* watched, QEvent* event) {
  // The window sees the pointer before the content does: its edges resize the window.
  if (watched == windowHandle()) {
    if (event->type() == QEvent::MouseMove) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->buttons() == Qt::NoButton) {
        const Qt::Edges edges = edgesAt(mouse->position().toPoint(), size());
        if (edges)
          setCursor(cursorFor(edges));
        else
          unsetCursor();
      }
    } else if (event->type() == QEvent::MouseButtonPress) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const Qt::Edges edges = edgesAt(mouse->position().toPoint(), size());
      if (mouse->button() == Qt::LeftButton && edges && windowHandle()->startSystemResize(edges))
        return true;
    } else if (event->type() == QEvent::Leave) {
      unsetCursor();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void NonClosablePanel::keyPressEvent(QKeyEvent* event) {
  // An Escape that no control took ends here: nothing closes or cancels the panel.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void NonClosablePanel::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) Q_EMIT closed();
}
