/*
 * Swaps between a placeholder and a content widget as the image cache answers. Showing the widget,
 * or changing the URL while visible, starts a request; the answer passes a generation check and
 * then setImage() builds the matching look.
 */
#include "views/generate/CachedImageView.h"

#include <QShowEvent>
#include <QStackedLayout>

#include "workspace/ExampleImageCache.h"

CachedImageView::CachedImageView(const QUrl& url, ContentBuilder content,
                                 PlaceholderBuilder placeholder, QWidget* parent)
    : CachedImageView(ExampleImageCache::shared(), url, std::move(content),
                      std::move(placeholder), parent) {}

CachedImageView::CachedImageView(ExampleImageCache& cache, const QUrl& url,
                                 ContentBuilder content, PlaceholderBuilder placeholder,
                                 QWidget* parent)
    : QWidget(parent),
      m_cache(&cache),
      m_url(url),
      m_content(std::move(content)),
      m_placeholder(std::move(placeholder)),
      m_layout(new QStackedLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  setImage(std::nullopt);
}

void CachedImageView::setUrl(const QUrl& url) {
  if (url == m_url) return;
  m_url = url;
  // A new identity: what was loaded, or is still on its way, belongs to the old URL.
  ++m_generation;
  m_loading = false;
  setImage(std::nullopt);
  if (isVisible()) load();
}

void CachedImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as a restored window, and do not ask
  // the cache again.
  if (!event->spontaneous()) load();
}

void CachedImageView::load() {
  if (!m_cache || m_url.isEmpty()) return;
  const quint64 generation = m_generation;
  // Set before asking: a memory or disk hit answers inside the call.
  m_loading = true;
  m_cache->loadCachedImage(m_url, this, [this, generation](std::optional<QImage> image) {
    // A request sent at generation 0 is dropped once setUrl() has raised the counter to 1, leaving
    // the newer request's loading flag alone.
    if (generation != m_generation) return;
    m_loading = false;
    setImage(image);
    Q_EMIT answered();
  });
}

// On the constructor's call m_current is still null, so the placeholder gets built. Later, an
// empty answer after a loaded image brings the placeholder back, and a new image always gets a new
// widget.
void CachedImageView::setImage(const std::optional<QImage>& image) {
  const bool hadImage = m_image.has_value();
  if (m_current && !image && !hadImage) return;  // placeholder already on show
  m_image = image;
  QWidget* next = image ? (m_content ? m_content(*image) : nullptr)
                        : (m_placeholder ? m_placeholder() : nullptr);
  // A missing builder, or one that returns null, leaves a blank widget, so m_current is never null
  // after this.
  if (!next) next = new QWidget;
  m_layout->addWidget(next);
  m_layout->setCurrentWidget(next);
  if (m_current) {
    m_layout->removeWidget(m_current);
    m_current->hide();
    m_current->deleteLater();
  }
  m_current = next;
}
