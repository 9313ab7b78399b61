#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

class QIODevice;
class QThreadPool;

// Reads the images that come from outside the app (chosen files, drops, captures, downloads):
// every format Qt reads, then HEIC/HEIF through libheif, which Qt has no reader for here and
// which is loaded at the first such file; without it those files are refused, logged why. One
// byte budget holds for every format: the size in the file's header is checked before anything
// is decoded, so an image over the budget is refused without its pixels ever being allocated.
// Safe on any thread.
namespace platform::ImageDecoder {

// The most memory one decode may take. Counted at 4 bytes a pixel (what a colour image takes
// once it is drawn or converted, whatever it was stored as), more for deeper formats and for
// HEIC: a 61 MP camera photo fits, JPEG or HEIC, a 16k × 16k image does not. Qt's own allocation
// limit is set to agree.
inline constexpr qint64 kByteBudget = 512LL * 1024 * 1024;
// What a HEIC image counts a pixel: libheif holds the decoder's planes and its own copy of them
// while it converts to RGB, about twice what the finished image takes.
inline constexpr int kHeifBytesPerPixel = 8;

// The budget in force: kByteBudget, or a smaller one a test set (0 restores kByteBudget).
qint64 byteBudget();
void setByteBudgetForTest(qint64 bytes);

enum class Failure { none, unreadable, tooLarge };

struct Result {
  QImage image;
  Failure failure = Failure::unreadable;
  QSize size;  // from the header; also set for an image refused as too large

  bool ok() const { return failure == Failure::none; }
  bool tooLarge() const { return failure == Failure::tooLarge; }
};

// The bytes an image of this size and format counts against the budget.
qint64 budgetBytes(QSize size, QImage::Format format = QImage::Format_Invalid);

// Image bytes of any readable format.
Result load(const QByteArray& bytes);
// A file; a missing, unreadable or irregular file (a pipe, a device) is unreadable.
Result loadFile(const QString& path);
// Only what Qt reads, from an open device. With maxSide set, formats that can decode at a
// reduced size (JPEG) do so, to at least maxSide on the longer side; the budget applies to the
// reduced size.
Result loadWithQt(QIODevice* device, int maxSide = 0);

// Image bytes of what Qt reads, decoded to fit a square of side pixels (aspect kept, never
// enlarged): formats that decode at a reduced size (JPEG) decode straight to it, others are
// scaled after. The budget applies to what is decoded. A side of 0 decodes the whole image.
Result loadFitted(const QByteArray& bytes, int side);

// The same as load and loadFile, as a null image on any failure.
inline QImage decode(const QByteArray& bytes) { return load(bytes).image; }
inline QImage readFile(const QString& path) { return loadFile(path).image; }

// Why an image was refused as too large, for the console: "Image too large: ...".
QString tooLargeText(const Result& result);

// The app's pool for picture work: decoding and scaling input images, history thumbnails and
// results, encoding them and writing the files made of them. Not Qt's global pool: Qt's image
// conversions and painting on the main thread hand parts of their work to that one and wait for
// them, and would wait behind a decode of many seconds (see platform/WorkPools.h).
QThreadPool* workPool();

// Which libheif to load (a file name or path; empty: the system's); tests name a missing one.
void setHeifLibrary(const QString& fileName);

// The file name suffixes of every readable format, lower case ("png", ..., "heic", "heif").
QStringList fileSuffixes();
// One file-dialog filter for them: "Images (*.png *.jpg ...)".
QString nameFilter();

}  // namespace platform::ImageDecoder
