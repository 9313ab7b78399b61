#pragma once

#include <QWidget>

#include "views/generate/SessionBinding.h"

class ModelSession;
class ParameterSlider;
class SettingsManager;

// The number-of-images slider: the model's num_images range (1 to 4 without one) in whole
// steps, writing variationCount at every step, with the count printed beside it and a haptic
// tick for each change of the count while it is on screen.
class NumberOfImagesSliderView : public QWidget {
  Q_OBJECT
 public:
  NumberOfImagesSliderView(ModelSession* session, const SettingsManager& settings,
                           QWidget* parent = nullptr);

  ModelSession* session() const { return m_binding.session(); }
  // Another tab: its count is recorded, not ticked.
  void setSession(ModelSession* session);

  ParameterSlider* slider() const { return m_slider; }

  // One tick when the user's haptic preference is on.
  void hapticFeedback() const;

 private:
  void refresh();

  const SettingsManager& m_settings;
  ParameterSlider* m_slider;
  SessionBinding m_binding;
};
