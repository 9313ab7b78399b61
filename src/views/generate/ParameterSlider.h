#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "views/generate/HapticFeedback.h"
#include "views/generate/SliderMapping.h"

class QSlider;
class QLabel;

// The slider row of the number of images and of the advanced sliders: a blue slider over the
// descriptor's range, then the value text in its box at the right. Moving the knob reports
// each new position; what it stores comes back through setShownValue, which places the knob,
// prints the value and gives the haptic tick for a changed stored value. A range that cannot
// form a slider gives a disabled slider that still prints the value, and one warning line.
class ParameterSlider : public QWidget {
  Q_OBJECT
 public:
  ParameterSlider(const SettingsManager& settings, QWidget* parent = nullptr);

  // A new range; the same one again keeps the knob and logs nothing.
  void setDescriptor(const SliderDescriptor& descriptor);
  const SliderDescriptor& descriptor() const { return m_descriptor; }

  // value places the knob; text is what the box prints; stored is the session's own value
  // (absent when the slider only shows a fallback), which the tick follows.
  void setShownValue(double value, const QString& text, const QVariant& stored);

  // The next stored value only records, as when the row has just come on screen (another tab).
  void forgetStoredValue() { m_haptics.forget(); }

  QSlider* slider() const { return m_slider; }
  QString valueText() const;

  // Called with the new position while the user moves the knob.
  std::function<void(int position)> onMoved;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString descriptorKey(const SliderDescriptor& descriptor) const;

  SliderDescriptor m_descriptor;
  QString m_key;
  QSlider* m_slider;
  QLabel* m_value;
  HapticFeedback m_haptics;
  QVariant m_stored;
};
