/*
 * Assembles the panel's sections in one vertical layout, once, from the session's model and state
 * at construction. Each section gets an object name through place(), and section() finds it again
 * by that name. The header is built separately and leaves pointers to its label, badge, button and
 * pill for the accessors. Qt's parent links own all these widgets, so the stored pointers are
 * plain ones. Because the choice of sections is not revisited, a change that affects it needs a
 * new column.
 */
#include "views/floating/FloatingGeneratorColumn.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "platform/Symbols.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingAdvancedSection.h"
#include "views/floating/FloatingCustomSizeRow.h"
#include "views/floating/FloatingGenerateButton.h"
#include "views/floating/FloatingGeneration.h"
#include "views/floating/FloatingInputBox.h"
#include "views/floating/FloatingInputSourceRows.h"
#include "views/floating/FloatingOptionMenuRow.h"
#include "views/floating/FloatingOutputBox.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/FloatingPanelView.h"
#include "views/floating/FloatingPromptField.h"
#include "views/floating/UserCreditsCompactView.h"
#include "workspace/ModelSession.h"

namespace {

constexpr int kHeaderSpacing = 4;
// Comes on top of the layout's own spacing, which makes 8 + 8 = 16 above the custom size row.
constexpr int kCustomSizeSpace = 8;

// A system symbol in the secondary colour, tinted at paint time.
class SymbolGlyph final : public QWidget {
 public:
  // The fixed square is also the size of the symbol, so the painting starts at the corner without
  // any centring.
  SymbolGlyph(QString symbol, int side, QWidget* parent)
      : QWidget(parent), m_symbol(std::move(symbol)) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0,
        Symbols::pixmap(m_symbol, size(), viewstyle::secondaryText(this), devicePixelRatioF()));
  }

 private:
  QString m_symbol;
};

// One line of outside text (a model's name), shortened with an ellipsis rather than clipped.
class ElidedLine final : public QLabel {
 public:
  ElidedLine(const QString& text, const QFont& font, QWidget* parent) : QLabel(text, parent) {
    // Keeps a name that happens to contain markup from being read as rich text, which QLabel would
    // otherwise detect on its own.
    setTextFormat(Qt::PlainText);
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Leaves room for about two letters and the ellipsis, so the name can shrink but does not
    // vanish.
    setMinimumWidth(QFontMetrics(font).horizontalAdvance(QStringLiteral("Mm…")));
  }
  // QLabel's own minimum would be as wide as the full text and would stop the row from narrowing.
  QSize minimumSizeHint() const override { return QSize(minimumWidth(), sizeHint().height()); }

 protected:
  // The ellipsis is worked out at each paint for the current width; text() keeps the full name.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(viewstyle::primaryText(this));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// The header's history button: the symbol on a tinted capsule, dimmed while disabled.
class HeaderSymbolButton final : public QAbstractButton {
 public:
  HeaderSymbolButton(QString symbol, QWidget* parent)
      : QAbstractButton(parent), m_symbol(std::move(symbol)) {
    setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus where it was, for example in the prompt.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The padding goes on both sides: 11 + 12 = 23 wide and 11 + 6 = 17 high.
  QSize sizeHint() const override { return QSize(kSymbol + 2 * kPadX, kSymbol + 2 * kPadY); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so capsule and symbol fade together.
    if (!isEnabled()) painter.setOpacity(0.4);
    QColor fill = SettingsManager::subtleFill().resolved(this);
    // A press doubles the fill's alpha, with a cap at opaque: 0.1 becomes 0.2, while 0.6 stops at
    // 1.0.
    if (isDown()) fill = viewstyle::withAlpha(fill, std::min(1.0, double(fill.alphaF()) * 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    // Centred by integer division; at the hinted size of 23 by 17 the symbol starts at (6, 3).
    const QRect glyph((width() - kSymbol) / 2, (height() - kSymbol) / 2, kSymbol, kSymbol);
    painter.drawPixmap(glyph.topLeft(),
                       Symbols::pixmap(m_symbol, glyph.size(), viewstyle::secondaryText(this),
                                       devicePixelRatioF()));
  }
  // The colours are resolved while painting, so a palette or enabled change needs no more than a
  // repaint.
  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
  }

 private:
  static constexpr int kSymbol = 11;
  static constexpr int kPadX = 6;
  static constexpr int kPadY = 3;
  QString m_symbol;
};

}  // namespace

// The view is kept by reference and must outlive the column. Its quick look and generation objects
// are dereferenced here, so both must exist before the column is built.
FloatingGeneratorColumn::FloatingGeneratorColumn(FloatingPanelView& view, QWidget* parent)
    : QWidget(parent), m_view(view) {
  setObjectName(QStringLiteral("generatorColumn"));
  ModelSession& session = view.session();
  const AIModel& model = session.model();
  const bool img2img = model.features.img2img;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);
  // With the padding this puts the header 10 + 4 = 14 below the top edge.
  column->addSpacing(4);
  column->addWidget(makeHeaderRow());

  auto* boxes = new QHBoxLayout;
  boxes->setSpacing(kSpacing);
  // Without an input box the output box has the whole row to itself.
  if (img2img) boxes->addWidget(place(new FloatingInputBox(view, this), "inputBox"));
  boxes->addWidget(place(new FloatingOutputBox(view, *view.quickLook(), this), "outputBox"));
  column->addLayout(boxes);

  if (img2img) column->addWidget(place(new FloatingInputSourceRows(view, this), "inputSourceRows"));
  column->addWidget(place(new FloatingPromptField(view, this), "promptField"));
  column->addWidget(
      place(new FloatingOptionMenuRow(view, this), "optionMenuRow", kOptionRowHeight));
  // Asked once, at build time: when it says no, neither the row nor its extra space is added.
  if (FloatingCustomSizeRow::isShown(session)) {
    column->addSpacing(kCustomSizeSpace);
    column->addWidget(place(new FloatingCustomSizeRow(view, this), "customSizeRow"));
  }
  if (FloatingAdvancedSection::isShown(session))
    column->addWidget(place(new FloatingAdvancedSection(view, this), "advancedSection"));
  column->addWidget(
      place(new FloatingGenerateButton(view, *view.generation(), this), "generateButton"));
  // Takes up the spare height, so the sections stay together at the top.
  column->addStretch(1);
}

// A negative height, the default, leaves the section's own sizing alone; 0 or more fixes it.
QWidget* FloatingGeneratorColumn::place(QWidget* section, const QString& name, int height) {
  // Named by its slot, so tests and the panel find each section the same way.
  section->setObjectName(name);
  if (height >= 0) section->setFixedHeight(height);
  return section;
}

// Looks at direct children only, so a widget inside a section cannot be mistaken for a slot. The
// two boxes are found as well: they sit in a nested layout, but their parent is still the column.
QWidget* FloatingGeneratorColumn::section(const QString& name) const {
  return findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

QWidget* FloatingGeneratorColumn::makeHeaderRow() {
  const AIModel& model = m_view.session().model();
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("headerRow"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kHeaderSpacing);
  row->addWidget(new SymbolGlyph(QStringLiteral("wand.and.stars"), 10, header), 0,
                 Qt::AlignVCenter);
  m_modelName = new ElidedLine(model.name, viewstyle::systemFont(10, QFont::Medium), header);
  m_modelName->setObjectName(QStringLiteral("modelName"));
  // The stretch of 1 gives the name the spare width of the row, ahead of the stretch of 0 added
  // later.
  row->addWidget(m_modelName, 1, Qt::AlignVCenter);
  // A model that does not state this counts as taking a single image; the badge is not made and
  // its pointer stays null.
  if (model.parameters.supportsMultipleImages.value_or(false)) {
    auto* badge = new QWidget(header);
    badge->setObjectName(QStringLiteral("multiImageBadge"));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(kHeaderSpacing);
    using Tone = StyledLabel::Tone;
    // Created without a parent; adding it to the badge's layout gives it one, and with it an
    // owner.
    badgeRow->addWidget(new StyledLabel(QStringLiteral("•"), 8, QFont::Normal, Tone::secondary));
    badgeRow->addWidget(
        new StyledLabel(QStringLiteral("Multi-image"), 9, QFont::Normal, Tone::secondary));
    // A model without a stated maximum shows "(1x)", one with 4 shows "(4x)".
    const qint64 maxImages = model.parameters.maxImages.value_or(1);
    badgeRow->addWidget(
        new StyledLabel(QStringLiteral("(%1x)").arg(maxImages), 9, QFont::Normal, Tone::secondary));
    row->addWidget(badge, 0, Qt::AlignVCenter);
    m_multiImageBadge = badge;
  }
  row->addStretch(0);
  auto* history = new HeaderSymbolButton(QStringLiteral("clock.arrow.circlepath"), header);
  history->setObjectName(QStringLiteral("historyButton"));
  history->setToolTip(QStringLiteral("History"));
  history->setAccessibleName(QStringLiteral("History"));
  connect(history, &QAbstractButton::clicked, this, [this] { m_view.setShowHistory(true); });
  row->addWidget(history, 0, Qt::AlignVCenter);
  m_historyButton = history;
  AppContext& ctx = m_view.context();
  m_creditsPill =
      new UserCreditsCompactView(ctx.service<UserService>(), ctx.notifications(), header);
  row->addWidget(m_creditsPill, 0, Qt::AlignVCenter);
  return header;
}
