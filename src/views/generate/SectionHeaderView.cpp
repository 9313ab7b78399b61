/*
 * Lays out a title, a required marker and an optional help icon in one row, packed to the left.
 * The marker is always created and only shown or hidden, and its visibility is the sole record of
 * whether the section is required. Marker and icon are small widgets that look up their colours at
 * each paint, so they follow a change of appearance without being told.
 */
#include "views/generate/SectionHeaderView.h"

#include <QHBoxLayout>
#include <QPainter>

#include "platform/Symbols.h"
#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/generate/GenerateColors.h"

namespace {

// The "*", in the system red of the appearance it is drawn in.
class RequiredMarker : public QWidget {
 public:
  explicit RequiredMarker(QWidget* parent) : QWidget(parent) {
    setFont(viewstyle::systemFont(14, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // One unit wider than the text's advance, to leave the glyph a little room.
    return {fm.horizontalAdvance(SectionHeaderView::requiredMarker) + 1, fm.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(generatecolors::systemColor(generatecolors::SystemColor::red).resolved(this));
    painter.drawText(rect(), Qt::AlignCenter, SectionHeaderView::requiredMarker);
  }
};

// The symbol at 12 pt in the secondary text colour; the tooltip shows on hover.
class InfoIcon : public QWidget {
 public:
  InfoIcon(const QString& help, QWidget* parent) : QWidget(parent) {
    setToolTip(help);
    setFixedSize(13, 13);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0,
                       Symbols::pixmap(SectionHeaderView::infoSymbol, size(),
                                       viewstyle::secondaryText(this), devicePixelRatioF()));
  }
};

}  // namespace

SectionHeaderView::SectionHeaderView(const QString& title, bool required,
                                     const std::optional<QString>& helpText, QWidget* parent)
    : QWidget(parent),
      m_title(new StyledLabel(title, 13, QFont::Medium)),
      m_marker(new RequiredMarker(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Title and marker have a nested layout of their own, so their gap of 4 is separate from the gap
  // of 6 before the icon. A hidden marker takes up no space.
  auto* titled = new QHBoxLayout;
  titled->setSpacing(4);
  titled->addWidget(m_title);
  titled->addWidget(m_marker);
  // The title was made without a parent; adding this layout to the installed one gives it to the
  // header.
  row->addLayout(titled);
  // Without help text m_info stays null, so users of infoIcon() must check it.
  if (helpText) {
    m_info = new InfoIcon(*helpText, this);
    row->addSpacing(6);
    row->addWidget(m_info, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  setRequired(required);
}

QString SectionHeaderView::title() const { return m_title->text(); }

// isHidden() rather than isVisible(): the latter is also false while the header itself is not on
// screen.
bool SectionHeaderView::isRequired() const { return !m_marker->isHidden(); }

void SectionHeaderView::setRequired(bool required) { m_marker->setVisible(required); }
