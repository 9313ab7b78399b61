#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class ExampleImageCache;
class QStackedLayout;

// A remote image through the shared example image cache, shown by a look the caller builds for
// the loaded image, with a placeholder of the caller's before it arrives and when it cannot be
// had. The view itself draws nothing: size, scaling and clipping belong to the two looks.
// Asks the cache each time it comes on screen; the URL is its identity, so a new URL starts
// over from the placeholder and an answer for an earlier URL is never shown. An empty URL asks
// nothing and keeps the placeholder.
class CachedImageView : public QWidget {
  Q_OBJECT
 public:
  using ContentBuilder = std::function<QWidget*(const QImage&)>;
  using PlaceholderBuilder = std::function<QWidget*()>;

  CachedImageView(const QUrl& url, ContentBuilder content, PlaceholderBuilder placeholder,
                  QWidget* parent = nullptr);
  // Another cache than the shared one (tests).
  CachedImageView(ExampleImageCache& cache, const QUrl& url, ContentBuilder content,
                  PlaceholderBuilder placeholder, QWidget* parent = nullptr);

  const QUrl& url() const { return m_url; }
  void setUrl(const QUrl& url);
  const std::optional<QImage>& image() const { return m_image; }
  // Asked the cache for the current URL and not answered yet.
  bool isLoading() const { return m_loading; }
  // The look on show: the content's widget or the placeholder's.
  QWidget* currentView() const { return m_current; }

 Q_SIGNALS:
  // The cache answered for the current URL, with an image or without one.
  void answered();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  void setImage(const std::optional<QImage>& image);

  QPointer<ExampleImageCache> m_cache;
  QUrl m_url;
  ContentBuilder m_content;
  PlaceholderBuilder m_placeholder;
  std::optional<QImage> m_image;
  QStackedLayout* m_layout;
  QWidget* m_current = nullptr;
  quint64 m_generation = 0;
  bool m_loading = false;
};
