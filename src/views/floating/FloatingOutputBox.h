#pragma once

#include <QList>
#include <QWidget>

#include "workspace/GeneratedImageItem.h"

class BusyIndicator;
class CircleIconButton;
class FloatingPanelHost;
class FloatingPanelQuickLook;
class MultiOutputView;

// The panel's "Output" column: the caption (with the button that opens the result preview while
// there are results) over a 190-point box that shows, by the session's state, a spinner, the
// result tiles, the failure notice or "No result yet". Follows the session by itself.
class FloatingOutputBox : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBoxHeight = 190;

  enum class State { generating, results, failed, empty };

  FloatingOutputBox(FloatingPanelHost& host, FloatingPanelQuickLook& quickLook,
                    QWidget* parent = nullptr);

  State state() const;
  MultiOutputView* outputView() const { return m_outputs; }
  CircleIconButton* previewButton() const { return m_previewButton; }
  QRect boxRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  FloatingPanelHost& m_host;
  FloatingPanelQuickLook& m_quickLook;
  QWidget* m_box = nullptr;  // the box's place in the layout; painted by this widget
  BusyIndicator* m_spinner = nullptr;
  CircleIconButton* m_previewButton = nullptr;
  MultiOutputView* m_outputs = nullptr;
  QList<GeneratedImageItem> m_shownResults;
};
