#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// Reads the images that come from outside the app (chosen files, drops, captures, downloads):
// every format Qt reads, then HEIC/HEIF through libheif, which Qt has no reader for here and
// which is loaded at the first such file; without it those files are refused, logged why. An
// image with more pixels than ImageFetcher::kMaxDecodedPixels is refused like an unreadable
// one. Safe on any thread.
namespace platform::ImageDecoder {

// A null image when the bytes are no readable image or the image is too large.
QImage decode(const QByteArray& bytes);
// The same for a file; a missing or unreadable file gives a null image.
QImage readFile(const QString& path);

// Which libheif to load (a file name or path; empty: the system's); tests name a missing one.
void setHeifLibrary(const QString& fileName);

// The file name suffixes of every readable format, lower case ("png", ..., "heic", "heif").
QStringList fileSuffixes();
// One file-dialog filter for them: "Images (*.png *.jpg ...)".
QString nameFilter();

}  // namespace platform::ImageDecoder
