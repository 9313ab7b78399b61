/*
 * Resolves symbol names to SVG resources through a map loaded once, and renders each SVG as a mask
 * filled with one colour. Pixmap requests, including those from the icon engine, go through a
 * shared pixmap cache, while image requests render afresh and made-ahead painting hands its
 * rendering to the paint cache. Icons keep only a name and a colour or palette role, so their
 * pixels are produced when asked for, at the size and mode of that request.
 */
#include "platform/Symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QSvgRenderer>
#include <optional>

#include "platform/Log.h"
#include "platform/PaintCache.h"

namespace {

const QString kPrefix = QStringLiteral(":/symbols/");

struct SymbolMap {
  QHash<QString, QString> files;  // symbol name -> resource path
  QString fallback;
};

const SymbolMap& symbolMap() {
  // A function-local static is initialised once even when several threads arrive together, and is
  // only read afterwards, so lookups need no lock.
  static const SymbolMap map = [] {
    SymbolMap m;
    QFile file(kPrefix + QStringLiteral("symbols.json"));
    if (!file.open(QIODevice::ReadOnly)) {
      pictavo::logLine(QStringLiteral("⚠️ Symbol map missing from the resources"));
      // With no map file both members stay empty: no name is known, and every lookup yields an
      // empty path.
      return m;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    m.fallback = kPrefix + root.value(QStringLiteral("fallback")).toString();
    const QJsonObject symbols = root.value(QStringLiteral("symbols")).toObject();
    for (auto it = symbols.begin(); it != symbols.end(); ++it)
      m.files.insert(it.key(), kPrefix + it.value().toString());
    return m;
  }();
  return map;
}

// The set grows by one entry per distinct unknown name, so a view repainting with a bad name logs
// it once. The mutex covers both the check and the insertion, otherwise two threads could report
// the same name.
void logUnknownOnce(const QString& name) {
  static QMutex mutex;
  static QSet<QString> reported;
  QMutexLocker lock(&mutex);
  if (reported.contains(name)) return;
  reported.insert(name);
  pictavo::logLine(QStringLiteral("⚠️ Unknown symbol \"%1\", drawing the fallback").arg(name));
}

// The mask rendered at its full pixel size, then every covered pixel replaced by the colour
// with the mask's coverage as alpha.
QImage renderTinted(const QString& path, const QSize& pixelSize, const QColor& color) {
  QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(path);
  // An unreadable SVG or an empty size gives back the cleared image, so callers get transparency
  // rather than an error.
  if (!renderer.isValid() || pixelSize.isEmpty()) return image;

  QSizeF box = renderer.viewBoxF().size();
  // An SVG without a usable view box falls back to its default size for the proportions.
  if (box.isEmpty()) box = renderer.defaultSize();
  // Fits the drawing inside the target without distortion: a 16 by 16 box in 40 by 20 pixels
  // becomes 20 by 20, and the centring below puts it at x 10, y 0.
  box.scale(pixelSize, Qt::KeepAspectRatio);
  const QRectF target((pixelSize.width() - box.width()) / 2,
                      (pixelSize.height() - box.height()) / 2, box.width(), box.height());
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, target);
  // SourceIn keeps the fill only where the destination already has alpha, so the SVG's own colours
  // vanish and its antialiased edges remain. It has to follow the render, because on an empty
  // image it would leave nothing.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  return image;
}

// Holds either a fixed colour or a palette role, depending on the constructor, and every drawing
// route ends in scaledPixmap. The on/off state is ignored.
class SymbolIconEngine : public QIconEngine {
 public:
  SymbolIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}
  SymbolIconEngine(QString name, QPalette::ColorRole role)
      : m_name(std::move(name)), m_role(role) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    return Symbols::pixmap(m_name, size, colorFor(mode), scale);
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QIconEngine* clone() const override { return new SymbolIconEngine(*this); }
  QString key() const override { return QStringLiteral("PictavoSymbol"); }

 private:
  // The palette is read on every request rather than stored, which lets an existing icon follow a
  // theme change. A fixed colour reacts only to the disabled mode, keeping 40% of its alpha: 0.5
  // becomes 0.2.
  QColor colorFor(QIcon::Mode mode) const {
    if (m_role) {
      const QPalette palette = QGuiApplication::palette();
      if (mode == QIcon::Disabled) return palette.color(QPalette::Disabled, *m_role);
      // A menu draws its current item's icon in the active mode, on the highlight.
      if (mode == QIcon::Selected || mode == QIcon::Active)
        return palette.color(QPalette::Active, QPalette::HighlightedText);
      return palette.color(QPalette::Active, *m_role);
    }
    QColor color = m_color;
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4f);
    return color;
  }

  QString m_name;
  QColor m_color;
  // Empty for a fixed-colour icon; its presence is what makes colorFor ignore m_color.
  std::optional<QPalette::ColorRole> m_role;
};

}  // namespace

QStringList Symbols::names() {
  QStringList list = symbolMap().files.keys();
  list.sort();
  return list;
}

bool Symbols::contains(const QString& name) { return symbolMap().files.contains(name); }

QString Symbols::resourcePath(const QString& name) {
  const SymbolMap& map = symbolMap();
  const auto it = map.files.constFind(name);
  if (it != map.files.constEnd()) return *it;
  // Unknown names all resolve to the one fallback path, so they also share its cached pixmaps.
  logUnknownOnce(name);
  return map.fallback;
}

QPixmap Symbols::pixmap(const QString& name, const QSize& size, const QColor& color,
                        qreal devicePixelRatio) {
  return tintedPixmap(resourcePath(name), size, color, devicePixelRatio);
}

QPixmap Symbols::tintedPixmap(const QString& path, const QSize& size, const QColor& color,
                              qreal devicePixelRatio) {
  // A zero or negative ratio would give an empty image, so it counts as 1.
  const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // Views draw their symbols on every paint; keep the rendered masks.
  const QString key = QStringLiteral("pictavo-symbol:%1:%2x%3:%4:%5")
                          .arg(path)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(color.rgba(), 0, 16)
                          .arg(dpr);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = QPixmap::fromImage(renderTinted(path, (QSizeF(size) * dpr).toSize(), color));
  pixmap.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QImage Symbols::tintedImage(const QString& resourcePath, const QSize& pixelSize,
                            const QColor& color) {
  // Skips QPixmap and its cache, which belong to the GUI thread, so repeated calls render again
  // each time.
  return renderTinted(resourcePath, pixelSize, color);
}

bool Symbols::paintMadeAhead(QPainter& painter, const QRectF& target, const QString& resourcePath,
                             const QColor& color, QWidget* widget) {
  return paintcache::paintMadeAhead(
      painter, target,
      QStringLiteral("pictavo-symbol:%1:%2").arg(resourcePath).arg(color.rgba(), 0, 16),
      [resourcePath, color](QPainter& p, const QRectF& r) {
        // The ratio comes from the device handed to this callback, not from the outer painter.
        // Path and colour are captured by value because the callback can run after this call has
        // returned.
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        QImage image = renderTinted(resourcePath, (r.size() * dpr).toSize(), color);
        // Makes the image cover r in logical units; without it a ratio of 2 would draw it twice as
        // large.
        image.setDevicePixelRatio(dpr);
        p.drawImage(r.topLeft(), image);
      },
      widget);
}

QIcon Symbols::icon(const QString& name, const QColor& color) {
  // QIcon takes ownership of the engine.
  return QIcon(new SymbolIconEngine(name, color));
}

QIcon Symbols::paletteIcon(const QString& name, QPalette::ColorRole role) {
  return QIcon(new SymbolIconEngine(name, role));
}
