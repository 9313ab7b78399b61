#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "views/generate/ImageUploadAreaView.h"
#include "workspace/ModelSession.h"

class ImageDropView;
class StyledLabel;

// The input image section of the input column: the "Input Image" header with its required
// marker and count label, the upload area, and a drop target over the whole section whose hover
// draws a blue border around it. The input column shows it only for a model that takes input
// images.
class InputImageSectionView : public QWidget {
  Q_OBJECT
 public:
  InputImageSectionView(ModelSession* session, ImageUploadAreaView::Actions actions,
                        QWidget* parent = nullptr);

  void setSession(ModelSession* session);
  // The generate screen's isLoadingURLImage.
  void setIsLoadingFromURL(bool loading) { m_area->setIsLoadingFromURL(loading); }

  bool isDragging() const { return m_isDragging; }
  // The loading reports of the section's own drop target (nothing shows them).
  bool isLoadingImage() const { return m_isLoadingImage; }
  void addDroppedImages(const QList<InputImage>& images);

  ImageUploadAreaView* uploadArea() const { return m_area; }
  ImageDropView* dropView() const { return m_drop; }
  StyledLabel* countLabel() const { return m_count; }
  StyledLabel* requiredMarker() const { return m_required; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refreshHeader();
  void setIsDragging(bool dragging);

  QPointer<ModelSession> m_session;
  QMetaObject::Connection m_modelConnection;
  bool m_isDragging = false;
  bool m_isLoadingImage = false;
  QVariantAnimation m_drag;
  ImageDropView* m_drop;
  StyledLabel* m_required;
  StyledLabel* m_count;
  ImageUploadAreaView* m_area;
};
