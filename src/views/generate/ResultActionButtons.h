#pragma once

#include <QWidget>
#include <functional>

class MetalButton;

// The row under the result square: Copy URL, Share and Download (the primary one), 8 apart.
// When the column is too narrow for all three, the row wraps rather than cutting a title.
class ResultActionButtons : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 8;
  static inline const QString copyTitle = QStringLiteral("Copy URL");
  static inline const QString shareTitle = QStringLiteral("Share");
  static inline const QString downloadTitle = QStringLiteral("Download");

  ResultActionButtons(std::function<void()> copy, std::function<void()> share,
                      std::function<void()> download, QWidget* parent = nullptr);

  // Copy URL needs exactly one result; Share and Download at least one, loaded or not.
  void setResultCount(qsizetype count);

  MetalButton* copyButton() const { return m_copy; }
  MetalButton* shareButton() const { return m_share; }
  MetalButton* downloadButton() const { return m_download; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the buttons for the width; gives the height they take.
  int arrange(int width, bool move) const;

  MetalButton* m_copy;
  MetalButton* m_share;
  MetalButton* m_download;
};
