#pragma once

#include <QList>
#include <QString>

#include "models/AIModel.h"

// The generate screen's measures for a width of its tab area, in points, without widgets:
// two equal columns with a 20-pt gap, centred; the margins go negative when the window is
// narrower than the two minimum columns, and the row then overflows both sides equally.
struct GenerateLayoutGeometry {
  static constexpr double kHeaderBandHeight = 42;
  static constexpr double kColumnGap = 20;
  static constexpr double kMinColumn = 300;
  static constexpr double kMaxColumn = 530;
  static constexpr double kSearchMaxWidth = 500;
  // The model header row shows only above this width.
  static constexpr double kHeaderRowMinWidth = 700;

  double width = 0;
  double panelWidth = 0;    // p
  double contentWidth = 0;  // c
  double sideMargin = 0;    // m
  double pickerWidth = 0;   // covers the result column, the right margin and 15 of the gap
  double searchWidth = 0;   // the search bar and its list

  static GenerateLayoutGeometry forWidth(double w);
  // Strictly wider than 700, and only with a tab to show.
  static bool showsModelHeader(double w, bool hasActiveSession);
};

namespace generaterules {

// The search list's candidates: every model for an empty text, else those whose name, or
// failing that whose provider, contains the text, ignoring case, in catalog order.
QList<AIModel> filteredModels(const QList<AIModel>& models, const QString& searchText);
bool searchMatches(const AIModel& model, const QString& searchText);

// A prompt no example put there: not empty and no model's example prompt. The screen's
// example loader leaves such a tab alone.
bool isTypedPrompt(const QString& prompt, const QList<AIModel>& models);

}  // namespace generaterules
