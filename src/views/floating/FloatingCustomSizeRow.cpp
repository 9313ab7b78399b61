/*
 * Shows two small number fields and keeps them in step with the session's custom width and height.
 * Typing goes through numbersOnly and then into the session; a change of the session's inputs
 * comes back through refresh, which touches a field only where its text differs. That check, and
 * listening to textEdited alone, keep the two directions from chasing each other.
 */
#include "views/floating/FloatingCustomSizeRow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <functional>

#include "views/common/StyledLabel.h"
#include "views/common/ViewStyle.h"
#include "views/floating/FloatingControlStyle.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/generate/OptionTexts.h"
#include "workspace/ModelSession.h"

namespace {

constexpr int kPadH = 6;
constexpr int kPadV = 4;
constexpr qreal kRadius = 4;

QFont boxFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  font.setWeight(QFont::Medium);
  return font;
}

// One box: the material behind a frameless field, and the placeholder drawn here while the
// field is empty, in the secondary colour at half strength.
class SizeBox : public QWidget {
 public:
  SizeBox(std::function<void(const QString&)> write, QWidget* parent)
      : QWidget(parent), m_edit(new QLineEdit(this)) {
    m_edit->setFont(boxFont());
    m_edit->setFrame(false);
    QPalette clear = m_edit->palette();
    // The field lies on top of what the box paints, so its own base must be see-through or it
    // would hide the material and the placeholder.
    clear.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(clear);
    m_edit->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    layout->addWidget(m_edit);
    setFixedWidth(FloatingCustomSizeRow::kBoxWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    // textEdited fires for the user's edits but not for setText, so neither the correction below
    // nor refresh re-enters this handler.
    connect(m_edit, &QLineEdit::textEdited, this, [this, write](const QString& typed) {
      const QString kept = FloatingCustomSizeRow::numbersOnly(typed);
      if (kept != typed) {
        // The cursor stays after what was typed, less what was dropped before it.
        const int position =
            FloatingCustomSizeRow::numbersOnly(typed.left(m_edit->cursorPosition())).size();
        // setText puts the cursor at the end, so it is set again afterwards. Typing "a" after the
        // 1 of "12" gives "1a2" with the cursor at 2; the part before it keeps one character, so
        // the cursor goes to 1.
        m_edit->setText(kept);
        m_edit->setCursorPosition(position);
      }
      // The placeholder belongs to the box, not the field, so the box has to repaint when the
      // field fills or empties.
      update();
      write(kept);
    });
  }

  QLineEdit* edit() const { return m_edit; }

  void setText(const QString& text) {
    // Leaves the field alone when it already shows the text, as after the user's own typing:
    // setText would drop the selection and the undo history.
    if (m_edit->text() == text) return;
    const int position = m_edit->cursorPosition();
    m_edit->setText(text);
    m_edit->setCursorPosition(qMin(position, int(text.size())));
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { m_edit->setFocus(Qt::MouseFocusReason); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    floatingcontrolstyle::paintMaterial(painter, QRectF(rect()), kRadius, this);
    if (!m_edit->text().isEmpty()) return;
    painter.setFont(boxFont());
    painter.setPen(viewstyle::withAlpha(viewstyle::secondaryText(this), 0.5));
    painter.drawText(rect().adjusted(kPadH + 1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     FloatingCustomSizeRow::placeholder);
  }

 private:
  QLineEdit* m_edit;
};

}  // namespace

FloatingCustomSizeRow::FloatingCustomSizeRow(FloatingPanelHost& host, QWidget* parent)
    : QWidget(parent), m_host(host) {
  auto* width =
      new SizeBox([this](const QString& text) { m_host.session().setCustomWidth(text); }, this);
  auto* height =
      new SizeBox([this](const QString& text) { m_host.session().setCustomHeight(text); }, this);
  // Only the inner fields are kept; refresh reaches each box through the field's parent, which
  // must therefore stay the SizeBox.
  m_width = width->edit();
  m_height = height->edit();
  const auto caption = [this](const QString& text) {
    return new StyledLabel(text, 9, QFont::Medium, StyledLabel::Tone::secondary, this);
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* widthGroup = new QHBoxLayout;
  widthGroup->setSpacing(4);
  widthGroup->addWidget(caption(QStringLiteral("W")));
  widthGroup->addWidget(width);
  auto* heightGroup = new QHBoxLayout;
  heightGroup->setSpacing(4);
  heightGroup->addWidget(caption(QStringLiteral("H")));
  heightGroup->addWidget(height);
  heightGroup->addWidget(
      new StyledLabel(QStringLiteral("px"), 9, QFont::Normal, StyledLabel::Tone::secondary, this));
  row->addLayout(widthGroup);
  row->addWidget(
      new StyledLabel(QStringLiteral("×"), 11, QFont::Normal, StyledLabel::Tone::secondary, this));
  row->addLayout(heightGroup);
  row->addStretch(1);
  connect(&host.session(), &ModelSession::inputsChanged, this, &FloatingCustomSizeRow::refresh);
  // The signal reports later changes only, so the current values are filled in once here.
  refresh();
}

bool FloatingCustomSizeRow::isShown(const ModelSession& session) {
  // A model that leaves the parameter unset counts as one without custom sizes.
  return session.selectedAspectRatio() == OptionTexts::custom &&
         session.model().parameters.supportsCustomAspectRatio.value_or(false);
}

// QChar::isNumber accepts more than 0 to 9, for example "½"; separators, signs, letters and spaces
// go, so "1,024 px" becomes "1024".
QString FloatingCustomSizeRow::numbersOnly(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  // By code point, so a number character outside the basic plane stays whole.
  for (char32_t c : text.toUcs4())
    if (QChar::isNumber(c)) kept.append(QString::fromUcs4(&c, 1));
  return kept;
}

void FloatingCustomSizeRow::refresh() {
  const ModelSession& session = m_host.session();
  static_cast<SizeBox*>(m_width->parentWidget())->setText(session.customWidth());
  static_cast<SizeBox*>(m_height->parentWidget())->setText(session.customHeight());
}
