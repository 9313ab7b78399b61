/*
 * Draws a header row with a model button on the left and two command buttons on the right, laid
 * out by hand instead of by a Qt layout. A model change in the session leads to refresh, which
 * hands the model to the button and then places the children again, since a new description can
 * change the row's height. Clicks leave through three routes: a signal for the picker, a posted
 * notification for the floating panel and a workspace call for the history. Height depends on
 * width throughout, because the subtitle wraps, so the size hints go through heightForWidth.
 */
#include "views/generate/ModelHeaderView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "platform/NotificationCenter.h"
#include "platform/Symbols.h"
#include "services/CardStyle.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ViewStyle.h"
#include "views/generate/ModelThumbnailView.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

namespace {

constexpr qreal kThumbnail = 52;
constexpr qreal kThumbnailRadius = 10;
constexpr qreal kInfoSpacing = 14;
constexpr qreal kTitleSpacing = 6;
constexpr qreal kChevron = 12;
constexpr qreal kTitlePoints = 22;
constexpr qreal kSubtitlePoints = 14;
constexpr int kRowSpacing = 16;
constexpr int kVerticalPadding = 4;
constexpr int kButtonSpacing = 8;
constexpr int kButtonPadX = 12;
constexpr int kButtonPadY = 6;
constexpr qreal kButtonPoints = 13;
constexpr qreal kButtonRadius = 6;
constexpr int kMaxSubtitleLines = 2;

QFont titleFont(QFont::Weight weight) { return viewstyle::systemFont(kTitlePoints, weight); }
QFont subtitleFont() { return viewstyle::systemFont(kSubtitlePoints); }
qreal titleHeight() { return QFontMetricsF(titleFont(QFont::DemiBold)).height(); }

}  // namespace

// The thumbnail stays null until the first setModel, which has a model to build it from.
ModelInfoButton::ModelInfoButton(QWidget* parent) : QAbstractButton(parent), m_thumbnail(nullptr) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ModelInfoButton::setModel(const AIModel& model) {
  // Without a thumbnail this is false even for a model equal to the default one, so the first call
  // does create the thumbnail. Later calls with an equal model leave it alone.
  const bool sameLook = m_thumbnail && model == m_model;
  m_model = model;
  if (!sameLook) {
    if (!m_thumbnail) {
      m_thumbnail = new ModelThumbnailView(model, kThumbnail, kThumbnailRadius, this);
      // The thumbnail covers part of the button, so it must let the mouse through or clicks on it
      // would not reach the button.
      m_thumbnail->setAttribute(Qt::WA_TransparentForMouseEvents);
      m_thumbnail->setGeometry(0, 0, int(kThumbnail), int(kThumbnail));
      m_thumbnail->show();
    } else {
      m_thumbnail->setModel(model);
    }
  }
  setAccessibleName(model.provider + QStringLiteral(" / ") + model.name);
  updateGeometry();
  update();
}

QString ModelInfoButton::displayName(const QString& name) {
  return name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString ModelInfoButton::subtitle() const {
  // The fallback replaces an absent description, not an empty one: an empty string stays empty and
  // yields no subtitle lines.
  return m_model.description.value_or(fallbackDescription);
}

// 52 + 14 = 66, the left edge shared by the title and the subtitle. Measuring and painting both
// start from it, so the lines wrap at the width they are drawn in.
qreal ModelInfoButton::textLeft() const { return kThumbnail + kInfoSpacing; }

QStringList ModelInfoButton::subtitleLines() const { return subtitleLines(width() - textLeft()); }

QStringList ModelInfoButton::subtitleLines(qreal width) const {
  const QString text = subtitle();
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  const QFont font = subtitleFont();
  QTextLayout layout(text, font);
  QTextOption option;
  // A word longer than the whole line may be broken inside, so it cannot run past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (lines.size() < kMaxSubtitleLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // True on the second line when text is left over. If that line starts at character 40 and ends
    // at 78 of 90, everything from 40 on is elided to the width, so the ellipsis shows that more
    // follows.
    if (lines.size() == kMaxSubtitleLines - 1 &&
        line.textStart() + line.textLength() < text.size()) {
      // The last line shown takes the rest, cut with an ellipsis.
      lines.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()).simplified(),
                                                  Qt::ElideRight, width));
      break;
    }
    // Trimming drops the space at which the line was broken.
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

int ModelInfoButton::heightForWidth(int width) const {
  // At least one line is counted, so an empty subtitle or a width too small for text still
  // reserves a row under the title.
  const qreal lines = qMax<qsizetype>(1, subtitleLines(width - textLeft()).size());
  const qreal text =
      titleHeight() + kTitleSpacing + lines * QFontMetricsF(subtitleFont()).lineSpacing();
  // The thumbnail sets the floor: the button is never lower than 52, however short the text.
  return qCeil(qMax(kThumbnail, text));
}

QSize ModelInfoButton::sizeHint() const {
  const QFontMetricsF title(titleFont(QFont::DemiBold));
  const qreal line =
      title.horizontalAdvance(m_model.provider + QStringLiteral("/") + displayName(m_model.name)) +
      kTitleSpacing + kChevron;
  // Asks for the whole title on one line. For a title 200 wide that is 66 + 200 + 6 + 12 = 284,
  // plus 2 to spare.
  const int w = qCeil(textLeft() + line) + 2;
  return {w, heightForWidth(w)};
}

QSize ModelInfoButton::minimumSizeHint() const {
  // 66 + 4 * 12 = 114: the thumbnail and a little text. The title is elided at such a width.
  return {qCeil(textLeft() + kChevron * 4), heightForWidth(qCeil(textLeft() + kChevron * 4))};
}

void ModelInfoButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  updateGeometry();
}

void ModelInfoButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QColor primary = viewstyle::primaryText(this);
  const QColor secondary = viewstyle::secondaryText(this);
  const qreal left = textLeft();
  // Room for the chevron and its gap is set aside first. At a width of 300 the title gets 300 - 66
  // - 6 - 12 = 216, so the chevron ends at 300 at the latest.
  const qreal available = qMax<qreal>(0, width() - left - kTitleSpacing - kChevron);
  const qreal lineHeight = titleHeight();

  // provider, "/" at half strength, then the name; what does not fit ends in an ellipsis.
  struct Piece {
    QString text;
    QFont font;
    QColor color;
  };
  const QList<Piece> pieces{
      {m_model.provider, titleFont(QFont::Normal), secondary},
      {QStringLiteral("/"), titleFont(QFont::Normal), viewstyle::withAlpha(secondary, 0.5)},
      {displayName(m_model.name), titleFont(QFont::DemiBold), primary}};
  qreal x = left;
  for (const Piece& piece : pieces) {
    const QFontMetricsF metrics(piece.font);
    // What the earlier pieces have left: x moves right by the width of each piece drawn.
    const qreal room = left + available - x;
    if (room <= 0) break;
    const QString shown = metrics.elidedText(piece.text, Qt::ElideRight, room);
    painter.setFont(piece.font);
    painter.setPen(piece.color);
    painter.drawText(QRectF(x, 0, room, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shown);
    x += metrics.horizontalAdvance(shown);
    // Once a piece has been cut, nothing may follow its ellipsis. x already stands behind the
    // shortened text, where the chevron goes.
    if (shown != piece.text) break;
  }
  const qreal dpr = devicePixelRatioF();
  const QPixmap chevron = Symbols::pixmap(QStringLiteral("chevron.down"),
                                          QSize(int(kChevron), int(kChevron)), secondary, dpr);
  // The target is in logical units and the source in the pixmap's own pixels, so the whole image
  // lands in the 12 by 12 box at any device pixel ratio.
  painter.drawPixmap(QRectF(x + kTitleSpacing, (lineHeight - kChevron) / 2, kChevron, kChevron),
                     chevron, QRectF(chevron.rect()));

  painter.setFont(subtitleFont());
  painter.setPen(secondary);
  const qreal spacing = QFontMetricsF(subtitleFont()).lineSpacing();
  qreal y = lineHeight + kTitleSpacing;
  for (const QString& line : subtitleLines()) {
    painter.drawText(QRectF(left, y, width() - left, spacing), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += spacing;
  }
}

HeaderButton::HeaderButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HeaderButton::sizeHint() const {
  const QFontMetricsF metrics(viewstyle::systemFont(kButtonPoints, QFont::Medium));
  // The 6 is the gap between icon and title. The paint handler uses the same number for the
  // title's left edge, so change both together.
  const qreal content = kButtonPoints + 6 + metrics.horizontalAdvance(text());
  // For a title 34.2 wide the content is 13 + 6 + 34.2 = 53.2, rounded up to 54, and the button is
  // 54 + 24 + 1 = 79 wide.
  return {qCeil(content) + 2 * kButtonPadX + 1,
          qCeil(qMax<qreal>(kButtonPoints, metrics.height())) + 2 * kButtonPadY};
}

void HeaderButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = viewstyle::primaryText(this);
  const QFont font = viewstyle::systemFont(kButtonPoints, QFont::Medium);
  const QPixmap icon = Symbols::pixmap(m_symbol, QSize(int(kButtonPoints), int(kButtonPoints)),
                                       primary, devicePixelRatioF());
  const qreal iconTop = (height() - kButtonPoints) / 2;
  painter.drawPixmap(QRectF(kButtonPadX, iconTop, kButtonPoints, kButtonPoints), icon,
                     QRectF(icon.rect()));
  painter.setFont(font);
  painter.setPen(primary);
  const qreal textLeft = kButtonPadX + kButtonPoints + 6;
  painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  cardStyleBorder(painter, QRectF(rect()), kButtonRadius, this);
}

// The two command buttons are children of the m_buttons container, so that member must be
// declared, and thus initialised, before them.
ModelHeaderView::ModelHeaderView(ModelSession* session, WorkspaceStore& workspace,
                                 NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent),
      m_workspace(workspace),
      m_notifications(notifications),
      m_modelButton(new ModelInfoButton(this)),
      m_buttons(new QWidget(this)),
      m_float(new HeaderButton(QStringLiteral("macwindow.on.rectangle"), QStringLiteral("Float"),
                               m_buttons)),
      m_history(new HeaderButton(QStringLiteral("clock.arrow.circlepath"),
                                 QStringLiteral("History"), m_buttons)) {
  setObjectName(QStringLiteral("modelHeader"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Sets the flag, never clears it: the picker closes itself.
  connect(m_modelButton, &QAbstractButton::clicked, this, &ModelHeaderView::modelPickerRequested);
  connect(m_float, &QAbstractButton::clicked, this, &ModelHeaderView::toggleFloatingPanel);
  connect(m_history, &QAbstractButton::clicked, this, &ModelHeaderView::openHistoryTab);
  setSession(session);
}

void ModelHeaderView::setSession(ModelSession* session) {
  // A null session is let through even when there was none before, so the constructor's call still
  // reaches refresh and places the children.
  if (session == m_session && m_session) return;
  // The old session may live on, and without this its model changes would go on refreshing the
  // header. On the first call the connection is empty and nothing happens.
  disconnect(m_sessionConnection);
  m_session = session;
  if (session)
    m_sessionConnection =
        connect(session, &ModelSession::modelChanged, this, &ModelHeaderView::refresh);
  refresh();
}

void ModelHeaderView::refresh() {
  // With no session, or after it has been destroyed and the QPointer has turned null, the button
  // keeps the model it last showed.
  if (m_session) m_modelButton->setModel(m_session->model());
  updateGeometry();
  place();
}

void ModelHeaderView::setShowModelPicker(bool showing) {
  // Opening the picker is a request by signal, so this flag changes here and not on the click
  // itself.
  m_showModelPicker = showing;
  // Invisible but in place, so the model line keeps its width.
  m_float->setVisible(!showing);
  m_history->setVisible(!showing);
}

void ModelHeaderView::toggleFloatingPanel() {
  // The shell owns the one toggle of the first panel (also behind Ctrl+Shift+X).
  m_notifications.post(Notifications::toggleFloatingPanel);
}

void ModelHeaderView::openHistoryTab() { m_workspace.openHistorySession(); }

int ModelHeaderView::buttonsWidth() const {
  // Built from size hints, which hidden buttons still report, so the width is the same while the
  // picker shows.
  return m_float->sizeHint().width() + kButtonSpacing + m_history->sizeHint().width();
}

int ModelHeaderView::heightForWidth(int width) const {
  // With 180 for the buttons, a width of 600 leaves 600 - 16 - 180 = 404 to the model button. In a
  // narrower row than the buttons need, it gets 0 and not a negative width.
  const int modelWidth = qMax(0, width - kRowSpacing - buttonsWidth());
  const int content = qMax(m_modelButton->heightForWidth(modelWidth), m_float->sizeHint().height());
  return content + 2 * kVerticalPadding;
}

QSize ModelHeaderView::sizeHint() const {
  const int w = m_modelButton->sizeHint().width() + kRowSpacing + buttonsWidth();
  return {w, heightForWidth(w)};
}

QSize ModelHeaderView::minimumSizeHint() const {
  const int w = m_modelButton->minimumSizeHint().width() + kRowSpacing + buttonsWidth();
  return {w, heightForWidth(w)};
}

void ModelHeaderView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Must agree with heightForWidth: the same gap, the same buttons' width and the same vertical
// padding, or the model button would not fit the height that was asked for.
void ModelHeaderView::place() {
  const int buttons = buttonsWidth();
  const int rowHeight = m_float->sizeHint().height();
  // The buttons are pinned to the right edge. Both take their height from the Float button's hint.
  m_buttons->setGeometry(width() - buttons, kVerticalPadding, buttons, rowHeight);
  m_float->setGeometry(0, 0, m_float->sizeHint().width(), rowHeight);
  m_history->setGeometry(m_float->sizeHint().width() + kButtonSpacing, 0,
                         m_history->sizeHint().width(), rowHeight);
  const int modelWidth = qMax(0, width() - kRowSpacing - buttons);
  m_modelButton->setGeometry(0, kVerticalPadding, modelWidth,
                             m_modelButton->heightForWidth(modelWidth));
}
