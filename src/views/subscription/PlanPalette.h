#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "services/Plan.h"

class QPainter;
class QRectF;
class QVBoxLayout;

// The look of a plan on the cards: five colours chosen by its id (exact, case included), and
// whether a white highlight lies over them.
QList<QColor> planColors(const Plan& plan);
bool planHasHighlight(const Plan& plan);
// The five colours evenly spaced from the bottom-leading to the top-trailing corner, with the
// highlight from the top-leading corner to the centre when asked.
void paintPlanBackground(QPainter& painter, const QRectF& rect, const Plan& plan, bool highlight);

// A credit count in the decimal style of the user's locale (12,000 in English).
QString formattedCredits(qint64 credits);

// The text sizes and gaps of a card's credits row and features list.
struct PlanCardText {
  qreal credits;
  qreal unit;
  qreal feature;
  int afterCredits;
  int featureSpacing;
  int afterFeatures;
};
// Adds the credits row ("12,000 credits/mo") and one line per feature, in white.
void addCreditsAndFeatures(QVBoxLayout* column, const Plan& plan, const PlanCardText& text);
