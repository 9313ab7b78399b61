/*
 * Builds the custom-size row and keeps it in step with one session in both directions. A menu
 * choice or typed text is written straight to the session; refresh(), the callback handed to the
 * binding, reads the session back into the dropdown, the fields and the sign between them.
 * Choosing the custom entry is what turns the size fields on, while the model's parameters decide
 * whether they are visible at all.
 */
#include "views/generate/AspectRatioSelectorView.h"

#include <QHBoxLayout>
#include <QPainter>

#include "views/common/ViewStyle.h"
#include "views/generate/CustomSizeField.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/OptionTexts.h"
#include "workspace/ModelSession.h"
#include "workspace/StyledDropdown.h"

namespace {

// The "×" between the fields: the secondary text colour while the size is custom, else grey at
// half opacity.
class TimesSign : public QWidget {
 public:
  explicit TimesSign(QWidget* parent) : QWidget(parent) {
    setFont(viewstyle::systemFont(14, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  }
  void setActive(bool active) {
    m_active = active;
    update();
  }
  // Two pixels wider than the glyph; with the fixed horizontal policy this is the width the row
  // gives it.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(AspectRatioSelectorView::timesSign) + 2, fm.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(
        m_active
            ? viewstyle::secondaryText(this)
            : viewstyle::withAlpha(
                  generatecolors::systemColor(generatecolors::SystemColor::gray).resolved(this),
                  0.5));
    painter.drawText(rect(), Qt::AlignCenter, AspectRatioSelectorView::timesSign);
  }

 private:
  bool m_active = false;
};

}  // namespace

AspectRatioSelectorView::AspectRatioSelectorView(ModelSession* session,
                                                 DropdownOverlayManager* manager, QWidget* parent)
    : QWidget(parent),
      m_binding(this, [this] { refresh(); }),
      m_dropdown(new StyledDropdown(
          dropdownId, QString(), {}, [this](const QString& chosen) { selectOption(chosen); },
          manager, this)),
      m_width(new CustomSizeField(QStringLiteral("W"), this)),
      m_times(new TimesSign(this)),
      m_height(new CustomSizeField(QStringLiteral("H"), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  row->addWidget(m_dropdown);
  row->addWidget(m_width);
  row->addWidget(m_times);
  row->addWidget(m_height);
  row->addStretch(1);
  // textEdited comes from typing alone, so the setText() calls in refresh() do not write back to
  // the session and start a loop.
  connect(m_width, &CustomSizeField::textEdited, this, [this](const QString& text) {
    if (ModelSession* s = this->session()) s->setCustomWidth(text);
  });
  connect(m_height, &CustomSizeField::textEdited, this, [this](const QString& text) {
    if (ModelSession* s = this->session()) s->setCustomHeight(text);
  });
  // Bound last, because refresh() touches the dropdown, both fields and the sign, which must exist
  // by then.
  m_binding.bind(session);
}

QString AspectRatioSelectorView::displayLabel(const ModelSession& session) {
  return OptionTexts::aspectRatioDisplayLabel(
      session.selectedAspectRatio(), OptionTexts::aspectRatioOptions(session.model().parameters));
}

// Turns the chosen menu entry into the value the session stores, using the current model's
// options; displayLabel() goes the other way. Without a session the choice is dropped.
void AspectRatioSelectorView::selectOption(const QString& chosen) {
  ModelSession* s = session();
  if (!s) return;
  s->setSelectedAspectRatio(OptionTexts::aspectRatioSelection(
      chosen, OptionTexts::aspectRatioOptions(s->model().parameters)));
}

void AspectRatioSelectorView::refresh() {
  const ModelSession* s = session();
  // A model that leaves this parameter unset counts as not supporting a custom size.
  const bool customSupported = s && s->model().parameters.supportsCustomAspectRatio.value_or(false);
  m_dropdown->setSelectedValue(s ? displayLabel(*s) : QString());
  m_dropdown->setOptions(s ? OptionTexts::aspectRatioEntries(s->model().parameters)
                           : QStringList{});
  m_width->setVisible(customSupported);
  m_times->setVisible(customSupported);
  m_height->setVisible(customSupported);
  // Without a session the dropdown is already emptied and the fields hidden; their old texts stay
  // until a session is bound.
  if (!s) return;
  const bool isCustom = s->selectedAspectRatio() == OptionTexts::custom;
  m_width->setText(s->customWidth());
  m_height->setText(s->customHeight());
  m_width->setActive(isCustom);
  m_height->setActive(isCustom);
  // The cast holds because the constructor always creates a TimesSign here; the header knows it
  // only as a QWidget, since the type is local to this file.
  static_cast<TimesSign*>(m_times)->setActive(isCustom);
}
