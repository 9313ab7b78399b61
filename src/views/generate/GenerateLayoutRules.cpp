/*
 * Holds the screen's arithmetic and its model and prompt tests as functions of their arguments,
 * with no state between calls.
 */
#include "views/generate/GenerateLayoutRules.h"

#include <QtGlobal>

// At 600 the panels would be 270 and are raised to 300, which makes the margin (600 - 600 - 20) /
// 2 = -10. At 1300 they would be 620 and are capped at 530, leaving margins of 110.
GenerateLayoutGeometry GenerateLayoutGeometry::forWidth(double w) {
  GenerateLayoutGeometry g;
  g.width = w;
  // Raised to the minimum first, then lowered to the maximum.
  g.panelWidth = qMin(qMax((w - kColumnGap - 40) * 0.5, kMinColumn), kMaxColumn);
  g.contentWidth = 2 * g.panelWidth + kColumnGap;
  g.sideMargin = (w - 2 * g.panelWidth - kColumnGap) * 0.5;
  g.pickerWidth = g.panelWidth + 15 + g.sideMargin;
  g.searchWidth = qMin(w - 100, kSearchMaxWidth);
  return g;
}

bool GenerateLayoutGeometry::showsModelHeader(double w, bool hasActiveSession) {
  return hasActiveSession && w > kHeaderRowMinWidth;
}

namespace generaterules {

bool searchMatches(const AIModel& model, const QString& searchText) {
  // QString::contains with case folding follows the user's text, not the C locale's ASCII.
  return model.name.contains(searchText, Qt::CaseInsensitive) ||
         model.provider.contains(searchText, Qt::CaseInsensitive);
}

QList<AIModel> filteredModels(const QList<AIModel>& models, const QString& searchText) {
  if (searchText.isEmpty()) return models;
  QList<AIModel> matches;
  for (const AIModel& model : models)
    if (searchMatches(model, searchText)) matches.append(model);
  return matches;
}

// Compares the whole prompt exactly, so an example changed by one character counts as typed.
// Models without an example prompt are passed over.
bool isTypedPrompt(const QString& prompt, const QList<AIModel>& models) {
  if (prompt.isEmpty()) return false;
  for (const AIModel& model : models)
    if (model.example && model.example->prompt && *model.example->prompt == prompt) return false;
  return true;
}

}  // namespace generaterules
