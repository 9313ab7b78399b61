/*
 * Translates between decimal values and whole slider positions, and builds the descriptors of the
 * individual sliders on top of that. The constructor checks the range first: a rejected one keeps
 * zero positions and a problem text, so position() answers 0 and value() the minimum. For a usable
 * range both directions work on a count of steps from the minimum, and whole-number text and
 * storage share one truncation so that they agree.
 */
#include "views/generate/SliderMapping.h"

#include <cmath>

#include "views/generate/SaturatingMath.h"

namespace {

QString number(double value) { return QString::number(value, 'g', 12); }

}  // namespace

SliderMapping::SliderMapping(double min, double max, double step)
    : m_min(min), m_max(max), m_step(step) {
  if (!std::isfinite(min) || !std::isfinite(max)) {
    m_problem =
        QStringLiteral("bounds %1 to %2 are not finite numbers").arg(number(min), number(max));
    return;
  }
  if (max < min) {
    m_problem = QStringLiteral("max %1 is below min %2").arg(number(max), number(min));
    return;
  }
  // Written as !(step > 0) because a NaN step fails every comparison and would slip past step <=
  // 0.
  if (!(step > 0) || !std::isfinite(step)) {
    m_problem = QStringLiteral("step %1 is not a positive number").arg(number(step));
    return;
  }
  // Two finite bounds can still overflow here: -1e308 to 1e308 gives infinity.
  const double span = max - min;
  if (!std::isfinite(span)) {
    m_problem = QStringLiteral("range %1 to %2 is too wide").arg(number(min), number(max));
    return;
  }
  const double steps = span / step;
  // A span that is a whole number of steps lands on max despite rounding (0.8 / 0.1 is
  // 7.999…).
  m_steps = saturating::truncated(std::floor(steps + 1e-9 * qMax(1.0, steps)));
  // 0 to 1 by 0.00001 has 100000 steps but gets 10000 positions, each 10 steps apart.
  m_positions = int(qMin<qint64>(m_steps, maxPositions));
}

int SliderMapping::position(double value) const {
  if (m_positions == 0 || std::isnan(value)) return 0;
  const double steps = std::round((value - m_min) / m_step);
  if (!(steps > 0)) return 0;
  // Values beyond the end, infinity included, return before the casts to int below.
  if (steps >= double(m_steps)) return m_positions;
  if (m_steps == m_positions) return int(steps);
  // The reverse of value(): with 100000 steps over 10000 positions, step 25004 gives 2500.4 and so
  // position 2500.
  return int(std::llround(steps * m_positions / double(m_steps)));
}

double SliderMapping::value(int position) const {
  if (m_positions == 0 || position <= 0) return m_min;
  if (position >= m_positions) position = m_positions;
  const double steps = m_steps == m_positions
                           ? double(position)
                           : std::round(double(position) * double(m_steps) / m_positions);
  // Rounding can overshoot: 3 × 0.1 is slightly more than 0.3, so the result is capped at the
  // maximum.
  return qMin(m_max, m_min + steps * m_step);
}

SliderDescriptor SliderDescriptor::numberOfImages(
    const std::optional<AIModel::RangeParameter>& descriptor) {
  const double min = descriptor ? double(descriptor->min) : 1.0;
  const double max = descriptor ? double(descriptor->max) : 4.0;
  // Zero decimals is also what makes storesWholeNumbers() true.
  return {numberOfImagesLabel, SliderMapping(min, max, 1.0), 0, 25};
}

SliderDescriptor SliderDescriptor::guidanceScale(const AIModel::FloatRangeParameter& descriptor) {
  return {guidanceScaleLabel,
          SliderMapping(descriptor.min, descriptor.max, descriptor.step.value_or(0.5)), 1, 35};
}

SliderDescriptor SliderDescriptor::inferenceSteps(const AIModel::RangeParameter& descriptor) {
  return {inferenceStepsLabel, SliderMapping(double(descriptor.min), double(descriptor.max), 1.0),
          0, 35};
}

SliderDescriptor SliderDescriptor::strength(const AIModel::FloatRangeParameter& descriptor) {
  return {strengthLabel,
          SliderMapping(descriptor.min, descriptor.max, descriptor.step.value_or(0.01)), 2, 40};
}

QString SliderDescriptor::valueText(double value) const {
  // Drops the fraction as storedWhole() does, so 2.7 reads as 2, the number that is stored.
  if (storesWholeNumbers()) return valueText(saturating::truncated(value));
  return QString::number(value, 'f', decimals);
}

qint64 SliderDescriptor::storedWhole(int position) const {
  return saturating::truncated(mapping.value(position));
}

std::optional<QString> SliderDescriptor::warningLine() const {
  if (mapping.isUsable()) return std::nullopt;
  return QStringLiteral("⚠️ Slider disabled for ") + label + QStringLiteral(": ") +
         mapping.problem();
}
