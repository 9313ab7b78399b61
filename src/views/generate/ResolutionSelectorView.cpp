/*
 * Keeps a dropdown in step with the session's resolution: the binding calls refresh, which sets
 * visibility, trigger text and menu entries from the model's descriptor, and a menu choice returns
 * through selectOption as a value stored in the session.
 */
#include "views/generate/ResolutionSelectorView.h"

#include <QHBoxLayout>

#include "views/generate/OptionTexts.h"
#include "workspace/ModelSession.h"
#include "workspace/StyledDropdown.h"

ResolutionSelectorView::ResolutionSelectorView(ModelSession* session,
                                               DropdownOverlayManager* manager, QWidget* parent)
    : QWidget(parent),
      m_binding(this, [this] { refresh(); }),
      m_dropdown(new StyledDropdown(
          dropdownId, QString(), {}, [this](const QString& chosen) { selectOption(chosen); },
          manager, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_dropdown);
  row->addStretch(1);
  // Bound last, since refresh uses m_dropdown, which is created after m_binding.
  m_binding.bind(session);
}

void ResolutionSelectorView::selectOption(const QString& chosen) {
  ModelSession* s = session();
  if (!s || !s->model().parameters.resolution) return;
  if (const auto value =
          OptionTexts::resolutionSelection(chosen, *s->model().parameters.resolution))
    s->setSelectedResolution(*value);
}

void ResolutionSelectorView::refresh() {
  const ModelSession* s = session();
  // The conditional makes a temporary optional, whose life the reference extends to the end of
  // refresh; it is empty without a session.
  const auto& descriptor = s ? s->model().parameters.resolution : std::nullopt;
  m_dropdown->setVisible(descriptor.has_value());
  if (!descriptor) return;
  m_dropdown->setSelectedValue(
      OptionTexts::resolutionTriggerText(*descriptor, s->selectedResolution()));
  m_dropdown->setOptions(OptionTexts::resolutionEntries(*descriptor));
}
