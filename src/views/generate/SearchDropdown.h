#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include "models/AIModel.h"

class ModelRowItem;
class QScrollArea;
class QVBoxLayout;
class StyledLabel;

// The list under the search bar: a row per candidate model (the first five while the search
// text is empty), or "No models found". It is 60 per row high, at most 400; rows that do not
// fit scroll inside it. The caller sets its width and its candidates (already matched to the
// text) and is told the chosen model.
class SearchDropdown : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 60;
  static constexpr int kMaxHeight = 400;
  static constexpr int kEmptyTextCount = 5;

  explicit SearchDropdown(QWidget* parent = nullptr);

  void setModels(const QList<AIModel>& models);
  void setSearchText(const QString& text);
  const QList<AIModel>& models() const { return m_models; }
  const QString& searchText() const { return m_searchText; }

  QList<AIModel> displayedModels() const { return displayedModels(m_models, m_searchText); }
  static QList<AIModel> displayedModels(const QList<AIModel>& models, const QString& searchText);
  // The list's height for a number of rows; 0 rows shows the message instead.
  static int listHeight(qsizetype rows);

  QList<ModelRowItem*> rows() const;
  bool showsNoModels() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  void modelSelected(const AIModel& model);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  QList<AIModel> m_models;
  QString m_searchText;
  QScrollArea* m_scroll;
  QWidget* m_column;
  QVBoxLayout* m_columnLayout;
  StyledLabel* m_empty;
  // The hairline over the rows, placed over the whole list at every resize.
  QWidget* m_outline;
  // Rows kept by model id, so that typing does not rebuild (and reload) every thumbnail.
  QHash<QString, ModelRowItem*> m_rows;
  QList<ModelRowItem*> m_shown;
};
