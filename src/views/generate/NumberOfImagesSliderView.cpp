/*
 * Keeps one slider and a session's variationCount in step. A move of the slider is turned into a
 * whole count and written to the session; refresh(), handed to the session binding as its
 * callback, brings the model's range and the session's count back to the slider.
 */
#include "views/generate/NumberOfImagesSliderView.h"

#include <QVBoxLayout>

#include "views/generate/HapticFeedback.h"
#include "views/generate/ParameterSlider.h"
#include "workspace/ModelSession.h"

NumberOfImagesSliderView::NumberOfImagesSliderView(ModelSession* session,
                                                   const SettingsManager& settings, QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_slider(new ParameterSlider(settings, this)),
      m_binding(this, [this] { refresh(); }) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_slider);
  m_slider->onMoved = [this](int position) {
    if (ModelSession* s = this->session())
      s->setVariationCount(m_slider->descriptor().storedWhole(position));
  };
  m_binding.bind(session);
}

// The slider forgets the old tab's count before the new session is bound, because refresh() would
// otherwise present the new count as a change of the old one.
void NumberOfImagesSliderView::setSession(ModelSession* session) {
  m_slider->forgetStoredValue();
  m_binding.bind(session);
}

void NumberOfImagesSliderView::hapticFeedback() const {
  HapticFeedback::hapticFeedback(m_settings);
}

void NumberOfImagesSliderView::refresh() {
  const ModelSession* s = session();
  m_slider->setDescriptor(
      SliderDescriptor::numberOfImages(s ? s->model().parameters.numImages : std::nullopt));
  // Without a session the slider shows 0 but is handed an invalid QVariant, so that 0 is not
  // passed off as a stored count.
  const qint64 count = s ? s->variationCount() : 0;
  m_slider->setShownValue(double(count), SliderDescriptor::valueText(count),
                          s ? QVariant(count) : QVariant());
}
