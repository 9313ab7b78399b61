#pragma once

#include <QImage>
#include <QRgb>
#include <QSize>

class QPainterPath;

// Picture conversions and smooth scaling for the app's workers, done on the calling thread only.
// Qt splits a conversion of an image over 128 KiB, and a smooth scale of a source over 128 Ki
// pixels, over its global pool when called from outside it, and waits there: the window's own
// painting uses that pool, so a worker's large conversion would make the window wait behind it.
// These do the same work in pieces Qt does not split. Safe on any thread.
namespace platform::ImageWork {

// What Qt converts or scales in one piece: below this many bytes (conversions) or pixels
// (scaling), as it counts them, it never splits.
inline constexpr qsizetype kWholeLimit = 2 * 65536;

// image.convertToFormat(format, flags), the result the same (conversions to an indexed format,
// which choose one palette for the whole image, are left to Qt, which does not split them).
QImage converted(const QImage& image, QImage::Format format,
                 Qt::ImageConversionFlags flags = Qt::AutoColor);

// image.scaled(size, mode, Qt::SmoothTransformation): a large source is averaged (reduced) or
// interpolated (enlarged) here, into RGB32, or ARGB32_Premultiplied when it has alpha; a small
// one is left to Qt. The pixel ratio is kept.
QImage scaled(const QImage& image, const QSize& size,
              Qt::AspectRatioMode mode = Qt::IgnoreAspectRatio);

// The image laid over an opaque backdrop colour, as RGB32.
QImage over(const QImage& image, QRgb backdrop);

// What of the image lies inside keep (antialiased at its edge; the rest transparent), as
// ARGB32_Premultiplied. Painted with a solid brush and applied here, where a painter drawing
// the image through a clip would split its work over Qt's pool.
QImage clipped(const QImage& image, const QPainterPath& keep);

// Makes every thread of Qt's global pool now, on the calling thread, and keeps them for the
// process's life. A thread inherits its maker's priority, and the pool makes one whenever work
// comes and none is free: split work from a lowered worker left the pool ten nice steps down,
// and the window's own paints, which Qt splits over that pool too, then waited behind the app's
// workers on a busy machine. Run on the main thread as the application object is made; again
// only where the pool's size was raised.
void makeQtPoolThreadsHere();

}  // namespace platform::ImageWork
