#pragma once

#include <QString>
#include <QUrl>

#include "backend/DocumentDatabase.h"
#include "backend/Functions.h"
#include "backend/Identity.h"
#include "backend/ObjectStorage.h"

namespace backend {

// The four clients of one backend. The app holds exactly one; a hosted backend and the embedded
// local one both implement it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual DocumentDatabase* database() = 0;
  // An empty region is the default instance.
  virtual Functions* functions(const QString& region = QString()) = 0;
  virtual ObjectStorage* storage() = 0;
  virtual Identity* identity() = 0;
  // The product web site (sign-in, sign-up pages), with a trailing "/".
  virtual QUrl siteBaseUrl() const = 0;
};

}  // namespace backend
