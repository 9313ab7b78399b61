/*
 * Turns a model's price and a moment in time into the short English texts of the result preview,
 * without keeping any state.
 */
#include "views/floating/FloatingPreviewText.h"

#include <array>
#include <cmath>

#include "models/AIModel.h"

namespace floatingpreview {

QString costText(const AIModel& model) {
  if (model.credits == 0) return QStringLiteral("Free");
  return QString::number(model.credits) + QStringLiteral(" credits");
}

QString relativeTimeText(const QDateTime& instant, const QDateTime& now) {
  // Integer division drops the fraction towards zero, so up to 999 ms in either direction gives 0
  // and counts as past.
  const qint64 difference = instant.msecsTo(now) / 1000;
  const bool past = difference >= 0;
  const qint64 seconds = std::llabs(difference);
  struct Unit {
    qint64 seconds;
    const char* one;
    const char* many;
  };
  // Months and years by their average length: the text is a rough age, not a calendar figure.
  static constexpr std::array<Unit, 7> units{{
      {31'557'600, "yr.", "yr."},
      {2'629'800, "mo.", "mo."},
      {604'800, "wk.", "wk."},
      {86'400, "day", "days"},
      {3'600, "hr.", "hr."},
      {60, "min.", "min."},
      {1, "sec.", "sec."},
  }};
  qint64 value = 0;
  const char* name = "sec.";
  // The units run from largest to smallest and the first that fits wins: 10 days are 864,000
  // seconds, too few for a month, and 864,000 / 604,800 gives "1 wk. ago".
  for (const Unit& unit : units) {
    if (seconds >= unit.seconds) {
      value = seconds / unit.seconds;
      name = value == 1 ? unit.one : unit.many;
      break;
    }
  }
  const QString amount = QString::number(value) + QLatin1Char(' ') + QLatin1String(name);
  return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

}  // namespace floatingpreview
