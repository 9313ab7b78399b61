#include "services/AppContext.h"

#include <QtGlobal>

namespace {
AppContext* g_current = nullptr;
}

AppContext::AppContext(backend::Backend& backend) : m_backend(backend), m_previous(g_current) {
  g_current = this;
}

AppContext::~AppContext() {
  // Reverse order of making: a service never outlives what it depends on.
  while (!m_services.empty()) m_services.pop_back();
  if (g_current == this) g_current = m_previous;
}

AppContext& AppContext::current() {
  Q_ASSERT_X(g_current, "AppContext::current", "no application context has been made");
  return *g_current;
}

bool AppContext::hasCurrent() { return g_current != nullptr; }
