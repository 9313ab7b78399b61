// Encoding 9 MB of input image data to a data URL, beside coreutils base64 on the same bytes.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "GenerationBenchSupport.h"
#include "services/InputImageEncoder.h"

// Fills a buffer with seeded random bytes and writes the same bytes to a temporary file, so that
// the in-process encoder and the base64 command work on equal input.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QByteArray bytes(9'000'000, Qt::Uninitialized);
  QRandomGenerator rng(1);
  // Fills whole 32-bit words: 9,000,000 / 4 = 2,250,000, with no uninitialized byte left over.
  rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  QTemporaryDir dir;
  const QString file = dir.filePath("input.jpeg");
  QFile out(file);
  out.open(QIODevice::WriteOnly);
  out.write(bytes);
  out.close();

  const InputImageEncoder::ImageData image{bytes, QStringLiteral("jpeg")};
  // Summing the sizes keeps each result in use.
  qsizetype sink = 0;
  const double ours = medianMs(9, [&] { sink += InputImageEncoder::dataUrl(image).size(); });
  const double reference = medianCommandMs(9, "base64", {"-w0", file});
  report("data URL of 9 MB", ours, reference, 1.5);
  return sink > 0 ? 0 : 1;
}
