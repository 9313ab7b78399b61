#include "context/AppContext.h"

#include <QtGlobal>
#include <algorithm>

namespace {
// Live contexts in the order of making; the last one is current. A list rather than a single
// pointer, so that contexts going away in any order never leave a dangling current one.
std::vector<AppContext*>& liveContexts() {
  static std::vector<AppContext*> contexts;
  return contexts;
}
}  // namespace

AppContext::AppContext(backend::Backend& backend) : m_backend(backend) {
  liveContexts().push_back(this);
}

AppContext::~AppContext() {
  // Reverse order of making: a service never outlives what it depends on. Each one leaves the
  // index before it is destroyed, so a destructor that asks for a service already gone gets a
  // fresh one (destroyed in turn by this loop) instead of a dangling reference.
  while (!m_services.empty()) {
    Made last = std::move(m_services.back());
    m_services.pop_back();
    m_index.erase(last.key);
    last.object.reset();
  }
  auto& contexts = liveContexts();
  contexts.erase(std::remove(contexts.begin(), contexts.end(), this), contexts.end());
}

AppContext& AppContext::current() {
  Q_ASSERT_X(hasCurrent(), "AppContext::current", "no application context has been made");
  return *liveContexts().back();
}

bool AppContext::hasCurrent() { return !liveContexts().empty(); }
