#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "services/InputImage.h"

struct AIModel;
class FloatingPanelHost;
class ImageDropView;
class ModelSession;
class QAbstractButton;
class QScrollArea;

// The floating panel's input strip: the session's input images laid out by their number, each
// with its remove button, and the drop target for new ones. While empty it shows a prompt, the
// drop cue while a drag hovers, or a spinner while an image downloads. One to three images can
// be dragged out of the panel as files; a press on them never moves the window. The list lives
// in the session's inputs only. Main thread only.
class MultiImageInputView : public QWidget {
  Q_OBJECT
 public:
  enum class Layout { spinner, prompt, single, pair, trio, grid };
  // Starts the drag of one input image out of the strip; runs until the drop.
  using DragStarter = std::function<void(QWidget* source, const QImage& image)>;

  // Drops take up to the model's maxImages, 4 when it gives none.
  static qsizetype dropLimit(const AIModel& model);
  // The frames of n images in a strip of the given size, in order. For four and more, the grid's
  // frames in its scrolling content, whose height is the last frame's bottom plus the inset.
  static QList<QRectF> frames(qsizetype count, const QSizeF& size);
  static Layout layoutFor(qsizetype count, bool loading);

  explicit MultiImageInputView(FloatingPanelHost& host, QWidget* parent = nullptr);

  // Appends the dropped images that fit, in their order; a full strip takes none.
  void addDroppedImages(const QList<InputImage>& images);
  // A position no longer in the list does nothing.
  void removeInputImage(qsizetype position);

  Layout layout() const { return m_layout; }
  bool isDragging() const { return m_isDragging; }
  bool isLoadingImage() const { return m_isLoadingImage; }
  ImageDropView* dropView() const { return m_drop; }
  // The image tiles and their remove buttons, in list order, as laid out now.
  QList<QWidget*> tiles() const { return m_tiles; }
  QList<QAbstractButton*> removeButtons() const;
  // The grid's scroll area while the grid shows.
  QScrollArea* gridScrollArea() const { return m_scroll; }

  void setDragStarter(DragStarter starter) { m_dragStarter = std::move(starter); }

  QSize sizeHint() const override { return QSize(180, 190); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void rebuild();
  void placeContent();
  bool isLoading() const;
  void runDrag(QWidget* source, const InputImage& image);

  FloatingPanelHost& m_host;
  QPointer<ModelSession> m_session;
  ImageDropView* m_drop;
  QWidget* m_prompt;
  QWidget* m_spinner;
  QScrollArea* m_scroll = nullptr;
  QList<QWidget*> m_tiles;
  QList<qint64> m_builtKeys;
  Layout m_layout = Layout::prompt;
  bool m_built = false;
  bool m_isDragging = false;
  bool m_isLoadingImage = false;
  // While an image of ours is being dragged: its tile stays, and a drop back onto the strip is
  // refused (it would add a copy of what is already there).
  bool m_dragOutRunning = false;
  bool m_rebuildPending = false;
  DragStarter m_dragStarter;
};
