#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <functional>

#include "views/common/ResultImageFiles.h"

class GenerationTimeLabel;
class MetalButton;
class ModelSession;
class ResultActionButtons;
class ResultPreviewContainerView;
class StyledLabel;

// The result column of the generate screen: the "Result" title, the square preview of the
// session's results (logo, spinner, example placeholders, the failure, or up to four tiles), the
// generation time and the Copy URL, Share and Download buttons, scrolling vertically without
// scroll bars. Everything follows the session as it publishes; a tab switch moves the column to
// the other session and rebuilds only what shows differently.
class OutputPanelContent : public QScrollArea {
  Q_OBJECT
 public:
  static inline const QString titleText = QStringLiteral("Result");
  static constexpr double kDefaultPanelWidth = 530;

  // The generate screen's part in what the column does.
  struct Actions {
    // A click on a result tile. When empty, the column's own opener (openImageModal below)
    // handles it.
    std::function<void(int index)> onImageTap;
    // A tile's download saved a file.
    std::function<void(const QString& path)> onDownloadComplete;
    // Presents the result image modal at the index (called only for a result whose image is
    // there).
    std::function<void(int index)> openImageModal;
    // A toast without a file.
    std::function<void(const QString& message, bool isError)> showToast;
    // A normal toast that offers to show the saved file or folder; when empty, showToast is
    // used without the path.
    std::function<void(const QString& message, const QString& path)> showFileToast;
  };

  OutputPanelContent(ModelSession* session, Actions actions, QWidget* parent = nullptr);
  ~OutputPanelContent() override;

  ModelSession* session() const { return m_session; }
  // The screen shows another tab.
  void setSession(ModelSession* session);
  // The column width the screen computed; the preview square follows it.
  void setPanelWidth(double width);
  double panelWidth() const { return m_panelWidth; }

  // The preview square's side for a column width: 95 % of it, at most 500, and never past the
  // column's side margins.
  static double previewSide(double panelWidth);
  // "12.3 sec".
  static QString timeText(double seconds);

  // The result actions, as the buttons run them.
  void copyImageURLs();
  // Opens the share menu at the pointer.
  void shareImages();
  // Written on a worker; the toast once the files are there.
  void downloadImages();
  // A click on the tile at index: the modal opens only for a result whose image has arrived.
  void openImageModal(int index);

  StyledLabel* title() const { return m_title; }
  ResultPreviewContainerView* preview() const { return m_preview; }
  GenerationTimeLabel* timeLabel() const { return m_time; }
  MetalButton* copyURLButton() const;
  MetalButton* shareButton() const;
  MetalButton* downloadButton() const;

 private:
  void bindSession(ModelSession* session);
  void refreshTime();
  void tapImage(int index);
  void downloadComplete(const QString& path);
  void downloaded(const ResultImageFiles::DownloadResult& result);

  QPointer<ModelSession> m_session;
  QList<QMetaObject::Connection> m_connections;
  Actions m_actions;
  double m_panelWidth = kDefaultPanelWidth;

  StyledLabel* m_title = nullptr;
  ResultPreviewContainerView* m_preview = nullptr;
  GenerationTimeLabel* m_time = nullptr;
  ResultActionButtons* m_buttons = nullptr;
};
