/*
 * Looks up a plan's colours by its id, paints them as a diagonal gradient, and builds the credits
 * and feature lines of a card. Colours and highlight flag come from the same table row through one
 * lookup, so they cannot disagree, and an id without a row gets the default look.
 */
#include "views/subscription/PlanPalette.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "services/Color.h"
#include "views/common/StyledLabel.h"

namespace {
struct PaletteRow {
  const char* id;
  const char* colors[5];
  bool highlight;
};

constexpr PaletteRow kRows[] = {
    {"test", {"FB923C", "EA580C", "7C2D12", "431407", "020617"}, true},
    {"starter", {"9a8b4f", "629147", "0eae13", "4fc2bf", "60bfbc"}, false},
    {"pro", {"80ffcc", "007b49", "006ca9", "250081", "002f13"}, false},
    {"agency", {"051f89", "ad67eb", "740f95", "ac09b5", "80a7ff"}, false},
};
constexpr PaletteRow kDefault{nullptr, {"60A5FA", "3B82F6", "1E3A8A", "1E1B4B", "020617"}, true};

// The returned reference stays valid because the rows are constants of static lifetime. The
// default row has a null id and is kept out of the loop that compares ids.
const PaletteRow& rowFor(const Plan& plan) {
  for (const PaletteRow& row : kRows)
    if (plan.id == QLatin1String(row.id)) return row;
  return kDefault;
}
}  // namespace

QList<QColor> planColors(const Plan& plan) {
  QList<QColor> colors;
  for (const char* hex : rowFor(plan).colors) colors.append(colorFromHex(QLatin1String(hex)));
  return colors;
}

bool planHasHighlight(const Plan& plan) { return rowFor(plan).highlight; }

void paintPlanBackground(QPainter& painter, const QRectF& rect, const Plan& plan, bool highlight) {
  const QList<QColor> colors = planColors(plan);
  QLinearGradient base(rect.bottomLeft(), rect.topRight());
  // Five colours give stops at 0, 0.25, 0.5, 0.75 and 1. The cast has to come before the division,
  // as whole-number division would put every stop but the last at 0.
  for (int i = 0; i < colors.size(); ++i)
    base.setColorAt(qreal(i) / (colors.size() - 1), colors[i]);
  painter.fillRect(rect, base);
  if (!highlight) return;
  // Fades from about 15 per cent white (38 of 255) to nothing at the centre. Beyond its end a
  // gradient repeats its last colour, here fully transparent, so filling the whole rectangle
  // leaves the rest unchanged.
  QLinearGradient shine(rect.topLeft(), rect.center());
  shine.setColorAt(0, QColor(255, 255, 255, 38));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  painter.fillRect(rect, shine);
}

QString formattedCredits(qint64 credits) {
  const QString text = QLocale().toString(credits);
  return text.isEmpty() ? QString::number(credits) : text;
}

void addCreditsAndFeatures(QVBoxLayout* column, const Plan& plan, const PlanCardText& text) {
  auto* credits = new QHBoxLayout;
  credits->setSpacing(4);
  credits->addWidget(
      StyledLabel::white(formattedCredits(plan.monthlyCredits), text.credits, QFont::DemiBold, 0.9),
      0, Qt::AlignBottom);
  credits->addWidget(
      StyledLabel::white(QStringLiteral("credits/mo"), text.unit, QFont::Medium, 0.5), 0,
      Qt::AlignBottom);
  credits->addStretch();
  column->addLayout(credits);
  column->addSpacing(text.afterCredits);
  for (const QString& feature : plan.features) {
    auto* line = StyledLabel::white(feature, text.feature, QFont::Normal, 1.0);
    line->setWordWrap(true);
    column->addWidget(line);
    column->addSpacing(text.featureSpacing);
  }
  // Each feature has already added its own gap below, so only the difference is missing: with 24
  // and 10, the last line adds 10 and this adds 14.
  column->addSpacing(text.afterFeatures - text.featureSpacing);
}
