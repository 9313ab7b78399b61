#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "services/Plan.h"

class QPainter;
class QRectF;

// The look of a plan on the cards: five colours chosen by its id (exact, case included), and
// whether a white highlight lies over them.
QList<QColor> planColors(const Plan& plan);
bool planHasHighlight(const Plan& plan);
// The five colours evenly spaced from the bottom-leading to the top-trailing corner, with the
// highlight from the top-leading corner to the centre when asked.
void paintPlanBackground(QPainter& painter, const QRectF& rect, const Plan& plan, bool highlight);

// A credit count in the decimal style of the user's locale (12,000 in English).
QString formattedCredits(qint64 credits);
