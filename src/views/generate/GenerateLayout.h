#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "views/generate/GenerateLayoutRules.h"
#include "views/generate/OutputPanelContent.h"

class AppContext;
class AtlasSearchBar;
class InputImageActions;
class InputPanelContent;
class ModelHeaderView;
class ModelPickerOverlay;
class OverlayTransition;
class ModelSession;
class SearchDropdown;
class StyledLabel;
class WorkspaceStore;

// A strip or area that only reports a click on itself (the header band, the click catcher).
class ClickArea : public QWidget {
  Q_OBJECT
 public:
  ClickArea(bool paintsBackground, std::function<void()> onClick, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool m_paintsBackground;
  std::function<void()> m_onClick;
};

// The generate layout's widgets, placed by the screen's geometry rules: the header band with
// the search bar; under it the model header and the two columns, each rounded with a soft
// border; over them, by sibling order, the click catcher, the model picker and the search
// list. It draws and places; the screen decides what shows.
class GenerateLayout : public QWidget {
  Q_OBJECT
 public:
  GenerateLayout(AppContext& ctx, InputImageActions& imageActions, std::function<void()> generate,
                 OutputPanelContent::Actions resultActions, QWidget* parent);

  GenerateLayoutGeometry geometry() const { return GenerateLayoutGeometry::forWidth(width()); }

  void setSession(ModelSession* session);
  ModelSession* session() const { return m_session; }

  // What lies over the columns.
  void setCatcherTakesClicks(bool takes);
  void setSearchListShown(bool shown);
  // Opens a fresh picker, or asks the open one to close (it fades out, then goes).
  void setPickerShown(bool shown);

  ClickArea* headerBand() const { return m_headerBand; }
  AtlasSearchBar* searchBar() const { return m_searchBar; }
  SearchDropdown* searchList() const { return m_searchList; }
  // The list's entrance and exit.
  OverlayTransition* searchListTransition() const { return m_searchListTransition; }
  ClickArea* catcher() const { return m_catcher; }
  ModelPickerOverlay* picker() const { return m_picker; }
  ModelHeaderView* modelHeader() const { return m_modelHeader; }
  InputPanelContent* inputColumn() const { return m_input; }
  OutputPanelContent* resultColumn() const { return m_result; }

  void place();

 Q_SIGNALS:
  // The picker closed itself (its close button or a card).
  void pickerClosedItself();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ColumnFrame;

  AppContext& m_ctx;
  WorkspaceStore& m_workspace;
  QPointer<ModelSession> m_session;
  ClickArea* m_headerBand;
  AtlasSearchBar* m_searchBar;
  ModelHeaderView* m_modelHeader;
  InputPanelContent* m_input;
  OutputPanelContent* m_result;
  StyledLabel* m_inputEmpty;
  StyledLabel* m_resultEmpty;
  ColumnFrame* m_inputFrame;
  ColumnFrame* m_resultFrame;
  ClickArea* m_catcher;
  QPointer<ModelPickerOverlay> m_picker;
  SearchDropdown* m_searchList;
  OverlayTransition* m_searchListTransition = nullptr;
  bool m_pickerShown = false;
};
