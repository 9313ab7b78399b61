#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "workspace/ModelSession.h"

class ImageDropView;
class ImageSourceButton;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;

// The body of the input image section: the image row (thumbnails with the add tile, example
// placeholders, or the drop zone), the "Choose" and "Capture" buttons, and the "Image URL" field
// with its "Add" button. Every addition goes through the session's add operations, which keep
// to the model's capacity. The three actions are the generate screen's.
class ImageUploadAreaView : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> selectImage;
    std::function<void()> captureScreen;
    std::function<void()> loadImageFromURL;
    // A dropped image that failed in a way the user has to learn of: the toast text.
    std::function<void(const QString& message)> reportLoadFailure;
  };
  enum class RowForm { thumbnails, examplePlaceholders, dropZone };

  ImageUploadAreaView(ModelSession* session, Actions actions, QWidget* parent = nullptr);

  ModelSession* session() const { return m_session; }
  void setSession(ModelSession* session);
  // The section's drag state: the area counts as dragging while it or its own is set.
  void setSectionIsDragging(bool dragging);
  // The generate screen's typed-URL download flag; the drop zone shows a spinner while set.
  void setIsLoadingFromURL(bool loading);

  bool isDragging() const { return m_isDragging; }
  bool isLoadingImage() const { return m_isLoadingImage; }
  bool countsAsDragging() const { return m_sectionIsDragging || m_isDragging; }
  // True while the drop zone shows its spinner.
  bool showsSpinner() const;
  RowForm rowForm() const { return m_form; }

  void addDroppedImages(const QList<InputImage>& images);
  void submitImageURL();
  void removeImage(qsizetype index);

  ImageDropView* dropView() const { return m_drop; }
  QLineEdit* urlField() const { return m_urlField; }
  ImageSourceButton* urlAddButton() const { return m_urlAdd; }
  ImageSourceButton* chooseButton() const { return m_choose; }
  ImageSourceButton* captureButton() const { return m_capture; }
  // The add tile, while the thumbnails row shows one.
  QWidget* addTile() const { return m_addTile; }
  // The thumbnails in list order, while the thumbnails row shows.
  QList<QWidget*> thumbnails() const { return m_thumbnails; }

 private:
  void bindSession();
  void refresh();
  void rebuildRow();
  void updateDragLook();
  void syncURLField();

  QPointer<ModelSession> m_session;
  Actions m_actions;
  bool m_sectionIsDragging = false;
  bool m_isDragging = false;
  bool m_isLoadingImage = false;
  bool m_isLoadingFromURL = false;
  RowForm m_form = RowForm::dropZone;
  // What the row was built from, to rebuild only when it changes.
  QList<qint64> m_builtKeys;
  qsizetype m_builtPlaceholders = -1;
  bool m_builtHasAdd = false;
  bool m_rowBuilt = false;

  QHBoxLayout* m_rowLayout;
  ImageDropView* m_drop;
  QWidget* m_rowContent = nullptr;
  QWidget* m_dropZone = nullptr;
  QWidget* m_addTile = nullptr;
  QList<QWidget*> m_thumbnails;
  ImageSourceButton* m_choose;
  ImageSourceButton* m_capture;
  QLineEdit* m_urlField;
  ImageSourceButton* m_urlAdd;
  QList<QMetaObject::Connection> m_sessionConnections;
};
