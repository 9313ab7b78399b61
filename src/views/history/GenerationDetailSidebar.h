#pragma once

#include <QImage>
#include <QList>
#include <QWidget>
#include <optional>

#include "services/GenerationItem.h"

class QScrollArea;
class QVBoxLayout;

// The detail dialog's 300-point sidebar, scrolling vertically with a hairline along its left
// edge: the Variations (with two images or more), the input images (when the generation has
// input URLs), the prompt (selectable), the model and the Details rows. Each part is rebuilt only
// when what it shows changed, so a selection in the prompt survives images arriving.
class GenerationDetailSidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int width = 300;

  explicit GenerationDetailSidebar(QWidget* parent = nullptr);

  struct Content {
    std::optional<GenerationItem> generation;
    QList<QImage> images;
    int currentImageIndex = 0;
    QList<QImage> inputImages;
    std::optional<int> hoveredInputImageIndex;
    bool operator==(const Content& other) const = default;
  };
  void setContent(const Content& content);

  QScrollArea* scrollArea() const { return m_scroll; }

 Q_SIGNALS:
  void variationClicked(int index);
  // -1 when the pointer left the input thumbnails.
  void inputHovered(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildVariations();
  void rebuildInputs();
  void rebuildText();
  void markThumbnails(QWidget* part, int marked);

  Content m_content;
  bool m_first = true;
  QScrollArea* m_scroll;
  QVBoxLayout* m_column;
  QWidget* m_variations;
  QWidget* m_inputs;
  QWidget* m_text;
};
