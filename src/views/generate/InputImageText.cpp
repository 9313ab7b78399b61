#include "views/generate/InputImageText.h"

namespace inputimagetext {

namespace {
// Spaces of every kind and the tab; line breaks stay.
bool isTrimmedSpace(QChar c) {
  return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
}  // namespace

QString trimmedURLText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmedSpace(text.at(begin))) ++begin;
  while (end > begin && isTrimmedSpace(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

}  // namespace inputimagetext
