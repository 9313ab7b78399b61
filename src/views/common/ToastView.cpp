/*
 * Draws the toast of a ToastController over its parent widget and slides it in from above the top
 * edge. Each changed() signal runs sync(), which reads the controller's state and moves m_presence
 * towards 1 (resting, opaque) or 0 (above the edge, transparent); place() turns that value into a
 * position for the toast and its shadow. layoutFor() is the single source of sizes: the size hint
 * calls it with the parent's room, painting and button placement with the toast's own size. Clicks
 * and hovering go back to the controller, whose answer arrives as another changed().
 */
#include "views/common/ToastView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/SoftShadow.h"
#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "views/common/ToastController.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {

constexpr qreal kPadX = 14;
constexpr qreal kPadY = 10;
constexpr qreal kSpacing = 12;
constexpr qreal kIcon = 16;
constexpr qreal kClose = 18;
constexpr qreal kCloseSymbol = 9;
constexpr qreal kPanelClose = 20;
constexpr qreal kPanelCloseSymbol = 10;
constexpr qreal kBorderAlpha = 0.1;
constexpr qreal kPanelBorderAlpha = 0.15;
constexpr qreal kButtonPadX = 10;
constexpr qreal kButtonPadY = 6;
constexpr qreal kRadius = 10;
constexpr qreal kButtonRadius = 6;
// The toast keeps this far from its parent's sides and bottom edge.
constexpr int kMargin = 16;
// Shadow: black at 0.15, blurred over 12, 4 down.
constexpr softshadow::Look kShadowLook{kRadius, 12, 4, 0.15};
constexpr int kMotionMs = 400;

QFont messageFont() { return viewstyle::systemFont(13, QFont::Medium); }
QFont buttonFont() { return viewstyle::systemFont(12, QFont::Medium); }
const QString kShowInFolder = QStringLiteral("Show in Folder");

// Resolved against the widget drawn in at each call, so a repaint picks up the theme of that
// moment.
QColor systemColor(generatecolors::SystemColor color, const QWidget* drawnIn, qreal alpha = 1) {
  return viewstyle::withAlpha(generatecolors::systemColor(color).resolved(drawnIn), alpha);
}

// The message's lines at a width, broken at words (inside a word only when it is wider than the
// line); when they would pass maxHeight the last line that fits ends in an ellipsis.
struct WrappedText {
  QStringList lines;
  qreal height = 0;
  qreal lineHeight = 0;
};

WrappedText wrap(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
  const QFontMetricsF fm(font);
  WrappedText out;
  out.lineHeight = fm.height();
  QString flowing = text;
  // QTextLayout breaks a line at the Unicode line separator but not at a plain newline.
  flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flowing, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // True when a further line after this one would pass maxHeight. With lines of 16 and a
    // maxHeight of 40, the first gives 32 and passes, the second gives 48 and is the last. The
    // first line is kept even when maxHeight is smaller than one line.
    const bool lastThatFits = out.height + 2 * out.lineHeight > maxHeight;
    const QString piece = flowing.mid(line.textStart(), line.textLength());
    if (lastThatFits && line.textStart() + line.textLength() < flowing.size()) {
      // Takes everything from here to the end of the message, not just this line's piece, so
      // elidedText has the overflow to cut. Separators become spaces because the result is drawn
      // as one line.
      QString rest = flowing.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      out.lines << fm.elidedText(rest, Qt::ElideRight, width);
      out.height += out.lineHeight;
      break;
    }
    QString shown = piece;
    // A wrapped piece still carries the space or separator it was broken at.
    while (!shown.isEmpty() && (shown.back() == QChar::LineSeparator || shown.back().isSpace()))
      shown.chop(1);
    out.lines << shown;
    out.height += out.lineHeight;
  }
  layout.endLayout();
  // A message without lines still takes up the height of one.
  if (out.lines.isEmpty()) out.height = out.lineHeight;
  return out;
}

// The widest line of the message when nothing wraps it, measured as the wrapping lays it out.
qreal naturalWidth(const QString& text, const QFont& font) {
  qreal widest = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
      // Asking for as many columns as there are characters keeps the paragraph on one line,
      // whatever its width.
      line.setNumColumns(int(paragraph.size()));
      widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
  }
  // Rounded up so that wrapping at this width does not break a line that just fits.
  return std::ceil(widest);
}

// The toast's shadow, a sibling just beneath it that takes no clicks, so the band around the
// toast stays the parent's.
class ToastShadow final : public QWidget {
 public:
  explicit ToastShadow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  void setOpacity(qreal opacity) {
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    update();
  }
  static QMargins margins() { return softshadow::margins(kShadowLook); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal dpr = devicePixelRatioF();
    // The blurred image is rebuilt only when the widget's size in device pixels changes, for
    // example 300 x 80 at a ratio of 1.5 needs 450 x 120. A slide moves and fades the shadow
    // without blurring it again. The widget is larger than the toast by margins(), hence the
    // shrinking back to the body.
    if (m_image.size() != (QSizeF(size()) * dpr).toSize())
      m_image = softshadow::image(QSizeF(size()).shrunkBy(margins()), kShadowLook, dpr);
    QPainter painter(this);
    // The look's own opacity times the fade: 0.15 at presence 0.5 gives 0.075.
    painter.setOpacity(kShadowLook.opacity * m_opacity);
    painter.drawImage(QPointF(0, 0), m_image);
  }

 private:
  QImage m_image;
  qreal m_opacity = 0;
};

// The toast's two plain buttons, drawn against the palette at paint time and faded with it.
class ToastButton final : public QAbstractButton {
 public:
  enum class Kind { showInFolder, close };
  ToastButton(Kind kind, ToastView* toast) : QAbstractButton(toast), m_kind(kind), m_toast(toast) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (kind == Kind::showInFolder) {
      setText(kShowInFolder);
      setObjectName(QStringLiteral("toastShowInFolder"));
      setFont(buttonFont());
    } else {
      setAccessibleName(QStringLiteral("Close"));
      setObjectName(QStringLiteral("toastClose"));
    }
    // The toast is still being made here: its look is not set yet.
    resize(kind == Kind::close ? QSize(int(kClose), int(kClose)) : sizeHint());
  }

  // The close button's size depends on the toast's look, so setLook has to resize it after a
  // change.
  QSize sizeHint() const override {
    if (m_kind == Kind::close) return QSize(int(closeSide()), int(closeSide()));
    const QFontMetricsF fm(font());
    return QSizeF(std::ceil(fm.horizontalAdvance(text())) + 2 * kButtonPadX,
                  std::ceil(fm.height()) + 2 * kButtonPadY)
        .toSize();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity set on the toast's painter does not reach child widgets, so each button applies
    // the same presence itself.
    painter.setOpacity(m_toast->presence());
    if (m_kind == Kind::close) {
      const int side =
          int(m_toast->look() == ToastView::Look::Panel ? kPanelCloseSymbol : kCloseSymbol);
      const QPointF at((width() - side) / 2.0, (height() - side) / 2.0);
      painter.drawPixmap(at, Symbols::pixmap(QStringLiteral("xmark"), QSize(side, side),
                                             viewstyle::secondaryText(this), devicePixelRatioF()));
      return;
    }
    const QColor blue = systemColor(generatecolors::SystemColor::blue, this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewstyle::withAlpha(blue, 0.1));
    painter.drawRoundedRect(QRectF(rect()), kButtonRadius, kButtonRadius);
    painter.setPen(blue);
    painter.setFont(font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
  }

  qreal closeSide() const {
    return m_toast->look() == ToastView::Look::Panel ? kPanelClose : kClose;
  }

 private:
  Kind m_kind;
  // Also the button's parent widget, so it outlives the button.
  ToastView* m_toast;
};

}  // namespace

// One arrangement of the toast in its own coordinates. folderButton stays an empty rectangle when
// the folder is not offered.
struct ToastView::Layout {
  QSize body;
  QRectF icon;
  QRectF text;
  WrappedText lines;
  QRect folderButton;
  QRect closeButton;
};

ToastView::ToastView(ToastController& controller, QWidget* parent)
    : QWidget(parent),
      m_controller(controller),
      m_folderButton(new ToastButton(ToastButton::Kind::showInFolder, this)),
      m_closeButton(new ToastButton(ToastButton::Kind::close, this)),
      m_shadow(new ToastShadow(parent)) {
  setObjectName(QStringLiteral("toast"));
  setFont(messageFont());
  // The shadow belongs to the parent and not to the toast, so hiding, showing, moving and raising
  // the toast never carries it along; each has to be done for both.
  m_shadow->hide();
  hide();
  m_motion.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_motion, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setPresence(value.toReal()); });
  connect(&m_motion, &QVariantAnimation::finished, this, [this] {
    // A finished slide in ends here too, and must leave the toast visible.
    if (m_wanted) return;
    hide();
    m_shadow->hide();
  });
  connect(m_folderButton, &QAbstractButton::clicked, &m_controller, &ToastController::showInFolder);
  connect(m_closeButton, &QAbstractButton::clicked, &m_controller, &ToastController::dismiss);
  connect(&m_controller, &ToastController::changed, this, &ToastView::sync);
  // The toast gets no event of its own when the parent is resized or gains a child, so it listens
  // to the parent's.
  if (parent) parent->installEventFilter(this);
  sync();
}

// As a sibling, the shadow would otherwise stay behind in the parent after the toast is gone.
ToastView::~ToastView() { delete m_shadow.data(); }

QAbstractButton* ToastView::showInFolderButton() const { return m_folderButton; }
QAbstractButton* ToastView::closeButton() const { return m_closeButton; }

void ToastView::setTopPadding(int points) {
  m_topPadding = points;
  place();
}

void ToastView::setLook(Look look) {
  if (m_look == look) return;
  m_look = look;
  m_closeButton->resize(m_closeButton->sizeHint());
  // The look decides the close button's size and whether the folder is offered, so the whole
  // arrangement is brought up to date.
  sync();
}

bool ToastView::offersShowInFolder() const {
  // A panel offers the folder for any toast with a path, errors included; the other look leaves
  // errors out.
  if (m_look == Look::Panel) return m_controller.downloadedFilePath().has_value();
  return m_controller.offersShowInFolder();
}

ToastView::Layout ToastView::layoutFor(int maxWidth, int maxHeight) const {
  Layout out;
  const bool folder = offersShowInFolder();
  const QSize folderSize = m_folderButton->sizeHint();
  const qreal close = m_closeButton->sizeHint().width();
  // Everything on the row but the text: 28 of padding, 16 for the icon, two gaps of 12 and a close
  // button of 18 make 86, or 88 with the panel's close button of 20. In a maxWidth of 400 that
  // leaves at most 314 for the text.
  qreal fixed = 2 * kPadX + kIcon + kSpacing + kSpacing + close;
  if (folder) fixed += folderSize.width() + kSpacing;
  const QFont font = messageFont();
  // The text keeps room for about four characters even when the parent is too narrow, so the body
  // can then be wider than maxWidth.
  const qreal least = QFontMetricsF(font).averageCharWidth() * 4;
  const qreal textWidth = std::max(
      least, std::min(naturalWidth(m_controller.message(), font), qreal(maxWidth) - fixed));
  out.lines = wrap(m_controller.message(), font, textWidth, qreal(maxHeight) - 2 * kPadY);
  // The tallest element sets the height and the others are centred on it: with one text line of
  // 16, the close button's 18 wins and the body becomes 38 high.
  qreal content = std::max({kIcon, out.lines.height, close});
  if (folder) content = std::max(content, qreal(folderSize.height()));
  // Rounded up: a body a fraction short of its lines would, laid out again at its own size when
  // it paints, no longer hold the last line and elide it.
  out.body = QSize(int(std::ceil(fixed + textWidth)), int(std::ceil(content + 2 * kPadY)));
  const qreal mid = out.body.height() / 2.0;
  qreal x = kPadX;
  out.icon = QRectF(x, mid - kIcon / 2, kIcon, kIcon);
  x += kIcon + kSpacing;
  out.text = QRectF(x, mid - out.lines.height / 2, textWidth, out.lines.height);
  x += textWidth + kSpacing;
  if (folder) {
    out.folderButton = QRect(QPointF(x, mid - folderSize.height() / 2.0).toPoint(), folderSize);
    x += folderSize.width() + kSpacing;
  }
  out.closeButton = QRectF(x, mid - close / 2, close, close).toRect();
  return out;
}

QSize ToastView::sizeHint() const {
  // In a parent of 800 x 600 with a top padding of 20, the toast may take up 768 x 564. Without a
  // parent there is practically no limit, and the lower bound of 1 covers a parent smaller than
  // its margins.
  const QWidget* parent = parentWidget();
  const int maxWidth = parent ? parent->width() - 2 * kMargin : QWIDGETSIZE_MAX;
  const int maxHeight = parent ? parent->height() - m_topPadding - kMargin : QWIDGETSIZE_MAX;
  return layoutFor(std::max(maxWidth, 1), std::max(maxHeight, 1)).body;
}

QRect ToastView::restingGeometry() const {
  const QWidget* parent = parentWidget();
  const QSize size = sizeHint();
  const int parentWidth = parent ? parent->width() : size.width();
  return QRect(QPoint((parentWidth - size.width()) / 2, m_topPadding), size);
}

void ToastView::place() {
  QRect at = restingGeometry();
  // Comes in from above the parent's top edge, shadow and all.
  const int hiddenY = -at.height() - ToastShadow::margins().bottom();
  // Presence 0 gives hiddenY and 1 the resting top. With hiddenY at -60 and a resting top of 20,
  // presence 0.5 puts the toast at -20.
  at.moveTop(int(std::lround(hiddenY + (at.top() - hiddenY) * m_presence)));
  setGeometry(at);
  m_shadow->setGeometry(at + ToastShadow::margins());
  // New content of the same size moves no edge, so no resize event lays the buttons out.
  placeButtons();
}

void ToastView::raiseAbove() {
  // The order matters: raised last, the toast ends up above its own shadow.
  m_shadow->raise();
  raise();
}

// The one place that changes m_presence, so position, shadow and fade stay together during a
// slide.
void ToastView::setPresence(qreal presence) {
  m_presence = presence;
  static_cast<ToastShadow*>(m_shadow.data())->setOpacity(presence);
  place();
  update();
}

// Safe to run at any point of a slide, since it stops the motion and sets out again from the
// current presence.
void ToastView::sync() {
  m_wanted = m_controller.isShowing();
  m_folderButton->setVisible(offersShowInFolder());
  m_motion.stop();
  if (m_wanted) {
    // Placed before it is shown, so it does not flash up at an outdated position.
    place();
    show();
    m_shadow->show();
    raiseAbove();
  }
  const qreal target = m_wanted ? 1.0 : 0.0;
  // When the toast is not visible, for instance inside a hidden parent, or is already at its
  // target, it is set there directly. No animation then runs to hide it at the end, so that is
  // done here.
  if (!isVisible() || qFuzzyCompare(m_presence, target)) {
    setPresence(target);
    if (!m_wanted) {
      hide();
      m_shadow->hide();
    }
  } else {
    m_motion.setStartValue(m_presence);
    m_motion.setEndValue(target);
    // The time is in proportion to the way left: a toast caught at presence 0.25 and wanted again
    // takes 300 of the 400 ms. At least 1 ms keeps the duration from rounding to zero.
    m_motion.setDuration(std::max(1, int(std::lround(kMotionMs * std::abs(target - m_presence)))));
    m_motion.start();
  }
  update();
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      place();
    } else if (event->type() == QEvent::ChildAdded && isVisible()) {
      // A sibling made later lies above the toast until the toast is raised again.
      QTimer::singleShot(0, this, [this] {
        // Run from the event loop because ChildAdded can arrive while the new child is still being
        // constructed. The toast may have been hidden in the meantime, hence the second check.
        if (isVisible()) raiseAbove();
      });
    }
  }
  // The parent's events are watched and not consumed.
  return QWidget::eventFilter(watched, event);
}

void ToastView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void ToastView::placeButtons() {
  // Laid out at the toast's actual size, as in paintEvent, so the buttons meet the gaps the
  // painting leaves for them.
  const Layout layout = layoutFor(width(), height());
  m_folderButton->setGeometry(layout.folderButton);
  m_closeButton->setGeometry(layout.closeButton);
}

// Goes through the same layout as paintEvent, so these are the lines as drawn, with the ellipsis
// if there is one.
QStringList ToastView::shownLines() const { return layoutFor(width(), height()).lines.lines; }

void ToastView::paintEvent(QPaintEvent*) {
  // Worked out anew from the controller's message at each paint; no layout is stored that could go
  // stale.
  const Layout layout = layoutFor(width(), height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(m_presence);
  const QRectF body = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(SettingsManager::controlBackground().resolved(this));
  painter.drawRoundedRect(body, kRadius, kRadius);
  painter.setBrush(Qt::NoBrush);
  const qreal borderAlpha = m_look == Look::Panel ? kPanelBorderAlpha : kBorderAlpha;
  painter.setPen(QPen(viewstyle::withAlpha(viewstyle::primaryText(this), borderAlpha), 1));
  // Half a unit inwards, so the border, 1 wide, lies wholly inside the body and is not cut at the
  // widget's edge.
  painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);

  const bool error = m_controller.isError();
  using generatecolors::SystemColor;
  const QColor iconColor =
      error ? systemColor(SystemColor::red, this, 0.85) : systemColor(SystemColor::green, this);
  const QString symbol = error ? QStringLiteral("exclamationmark.triangle.fill")
                               : QStringLiteral("checkmark.circle.fill");
  painter.drawPixmap(layout.icon.topLeft(), Symbols::pixmap(symbol, layout.icon.size().toSize(),
                                                            iconColor, devicePixelRatioF()));

  painter.setFont(font());
  painter.setPen(error ? systemColor(SystemColor::red, this, 0.9) : viewstyle::primaryText(this));
  qreal y = layout.text.top();
  for (const QString& line : layout.lines.lines) {
    // Each line was already broken or elided by wrap(), so the painter must not wrap it a second
    // time.
    painter.drawText(QRectF(layout.text.left(), y, layout.text.width(), layout.lines.lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += layout.lines.lineHeight;
  }
}

void ToastView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // The buttons are children of the toast, so moving the pointer onto one of them does not count
  // as leaving.
  m_controller.setHovered(true);
}

void ToastView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_controller.setHovered(false);
}

void ToastView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) place();
  // Colours are resolved while painting, so a new palette needs a repaint but no new layout.
  if (event->type() == QEvent::PaletteChange) update();
}
