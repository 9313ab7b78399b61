#pragma once

#include <QDateTime>
#include <QString>

struct AIModel;

// The texts of the floating panel's result preview, without widgets.
namespace floatingpreview {

// "Free" for a model of 0 credits, else the catalog price per image and " credits" ("1 credits"
// too, as every other number).
QString costText(const AIModel& model);

// The instant as a short English text relative to now: "12 sec. ago", "5 min. ago", "2 hr. ago",
// "3 days ago", "2 wk. ago", "4 mo. ago", "1 yr. ago", or "in 12 sec." for one still ahead. Each
// figure is the whole number of the largest unit that fits; under a second reads "0 sec. ago".
QString relativeTimeText(const QDateTime& instant, const QDateTime& now);

}  // namespace floatingpreview
