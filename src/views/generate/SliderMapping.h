#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "models/AIModel.h"

// A decimal range laid over an integer slider (QSlider takes whole positions): position k
// stands for min + k × step, never beyond max. A range of more steps than maxPositions is
// spread over maxPositions positions that still land on the step grid, so a catalog range of
// any size fits the slider. A range that cannot form a slider (max below min, a bound that is
// not a finite number, a step that is not above 0) has a single position and says why.
class SliderMapping {
 public:
  static constexpr int maxPositions = 10000;

  SliderMapping(double min, double max, double step);

  bool isUsable() const { return m_problem.isEmpty(); }
  // Why the range cannot form a slider; empty when it can.
  const QString& problem() const { return m_problem; }
  double minimum() const { return m_min; }
  double maximum() const { return m_max; }
  double step() const { return m_step; }

  // The slider runs from position 0 to this one.
  int lastPosition() const { return m_positions; }
  // The nearest position; a value outside the range rests at the nearer end.
  int position(double value) const;
  double value(int position) const;

 private:
  double m_min;
  double m_max;
  double m_step;
  qint64 m_steps = 0;  // whole steps from min that stay within max
  int m_positions = 0;
  QString m_problem;
};

// The sliders of the number of images and the advanced settings: the range, the step, how the
// value reads and what a position stores.
struct SliderDescriptor {
  QString label;
  SliderMapping mapping;
  // Places after the point in the value text; 0 for the whole-number sliders, which store the
  // slider value with its fraction dropped.
  int decimals = 0;
  // The fixed width of the value text's box.
  int valueBoxWidth = 0;

  static inline const QString numberOfImagesLabel = QStringLiteral("Number of Images");
  static inline const QString guidanceScaleLabel = QStringLiteral("Guidance Scale");
  static inline const QString inferenceStepsLabel = QStringLiteral("Inference Steps");
  static inline const QString strengthLabel = QStringLiteral("Strength");

  // Without a descriptor the number of images runs from 1 to 4.
  static SliderDescriptor numberOfImages(const std::optional<AIModel::RangeParameter>& descriptor);
  // Step from the catalog, else 0.5.
  static SliderDescriptor guidanceScale(const AIModel::FloatRangeParameter& descriptor);
  static SliderDescriptor inferenceSteps(const AIModel::RangeParameter& descriptor);
  // Step from the catalog, else 0.01.
  static SliderDescriptor strength(const AIModel::FloatRangeParameter& descriptor);

  bool storesWholeNumbers() const { return decimals == 0; }
  // "%.1f" and "%.2f" with a point whatever the locale; whole numbers as plain integers.
  QString valueText(double value) const;
  static QString valueText(qint64 value) { return QString::number(value); }
  // What a slider position stores: a decimal, or for the whole-number sliders the value with
  // its fraction dropped.
  double storedDecimal(int position) const { return mapping.value(position); }
  qint64 storedWhole(int position) const;

  // The value a slider shows for a session value that may be absent: the session's, else the
  // descriptor's default, else its minimum. Never written back.
  template <typename T>
  static T shownValue(const std::optional<T>& sessionValue, const std::optional<T>& defaultValue,
                      T minimum) {
    return sessionValue ? *sessionValue : defaultValue.value_or(minimum);
  }

  // The console line for a range that cannot form a slider (the control then shows its value,
  // disabled); nothing for a usable one.
  std::optional<QString> warningLine() const;
};
