/*
 * Starts checkout and customer-portal requests through backend callables and opens the returned
 * page in the browser. Both requests follow one path: call, run the caller's completion, handle
 * the answer if the service still exists, then report the outcome. Addresses from an answer or
 * from the configuration pass through usableUrl before they reach openInBrowser. Only checkout
 * records its result in the error property; the portal has a configured link to fall back on and
 * hands a failure to its caller alone.
 */
#include "services/StripeService.h"

#include <QPointer>

#include "backend/Value.h"
#include "platform/Browser.h"
#include "platform/Log.h"
#include "services/PlansService.h"
#include "services/UserService.h"

namespace {

// The "url" of an answer, when it is text that forms an address this app may open: https, or
// http to this machine. Anything else is an unusable answer.
std::optional<QUrl> usableUrl(const QVariant& text) {
  if (backend::kindOf(text) != backend::ValueKind::String) return std::nullopt;
  // Strict parsing rejects malformed text, where the tolerant mode would try to repair it and
  // might open something other than what was sent.
  const QUrl url(text.toString(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || !platform::Browser::isSafeWebUrl(url))
    return std::nullopt;
  return url;
}

std::optional<QUrl> urlOfAnswer(const std::optional<QVariant>& data) {
  // The answer must be a map. One without a "url" entry yields an invalid variant here, which
  // usableUrl turns down like any other non-text value.
  if (!data || backend::kindOf(*data) != backend::ValueKind::Map) return std::nullopt;
  return usableUrl(data->toMap().value(QStringLiteral("url")));
}

}  // namespace

StripeService::StripeService(AppContext& ctx)
    : m_ctx(ctx),
      m_userService(ctx.service<UserService>()),
      m_plansService(ctx.service<PlansService>()) {}

backend::Functions* StripeService::functions() {
  // The region is fixed at the first call; later calls reuse the same pointer.
  if (!m_functions) m_functions = m_ctx.backend().functions(QStringLiteral("us-central1"));
  return m_functions;
}

void StripeService::setError(const std::optional<QString>& error) {
  // An absent value clears the error. The signal goes out even when nothing changed, so a second
  // identical failure is announced again.
  m_error = error;
  Q_EMIT errorChanged();
}

void StripeService::startCheckout(const Plan& plan, bool yearly, Completion completion,
                                  Outcome outcome) {
  QVariantMap payload{
      {QStringLiteral("priceId"), yearly ? plan.yearlyPriceId : plan.monthlyPriceId},
      {QStringLiteral("interval"), yearly ? QStringLiteral("yearly") : QStringLiteral("monthly")},
      {QStringLiteral("planName"), plan.name}};
  // Sent only when the user document has supplied an id; otherwise the key is left out of the
  // payload altogether, not sent empty.
  if (const auto& customer = m_userService.subscriptionInfo().stripeCustomerId)
    payload.insert(QStringLiteral("stripeCustomerId"), *customer);
  QPointer<StripeService> self(this);
  // No context object: the completion must run even when the service is gone.
  functions()->call(QStringLiteral("createCheckoutSession"), payload, nullptr,
                    [self, completion, outcome](const std::optional<QVariant>& data,
                                                const std::optional<backend::Error>& error) {
                      if (completion) completion();
                      // Tested after the completion, not before: the completion has to run in
                      // either case, and it may itself bring about the end of the service, which
                      // the QPointer then shows as null.
                      if (!self) return;
                      const auto failure = self->checkoutCompletion(data, error);
                      if (outcome) outcome(failure);
                    });
}

std::optional<QString> StripeService::checkoutCompletion(
    const std::optional<QVariant>& data, const std::optional<backend::Error>& error) {
  std::optional<QString> failure;
  if (error) {
    pictavo::logLine(QStringLiteral("❌ Checkout session error: ") + error->localizedDescription());
    failure = error->localizedDescription();
  } else if (const auto url = urlOfAnswer(data)) {
    // The address carries the session: only its scheme and host are logged.
    pictavo::logLine(QStringLiteral("✅ Opening checkout URL: ") +
                     platform::Browser::loggableAddress(*url));
    // Without a browser there is no checkout page to wait for: a failure like any other.
    failure = openInBrowser(*url);
  } else {
    pictavo::logLine(QStringLiteral("❌ Invalid response from createCheckoutSession"));
    failure = QStringLiteral("Invalid response");
  }
  // Reached on every path, so a checkout that opens its page also clears the message left by an
  // earlier failure.
  setError(failure);
  return failure;
}

void StripeService::openCustomerPortal(Completion completion, Outcome outcome) {
  QPointer<StripeService> self(this);
  // The call carries no payload. As in startCheckout, the null context lets the completion run
  // after the service is gone, and the QPointer guards the rest.
  functions()->call(QStringLiteral("createPortalSession"), std::nullopt, nullptr,
                    [self, completion, outcome](const std::optional<QVariant>& data,
                                                const std::optional<backend::Error>& error) {
                      if (completion) completion();
                      if (!self) return;
                      const auto failure = self->portalCompletion(data, error);
                      if (outcome) outcome(failure);
                    });
}

std::optional<QString> StripeService::portalCompletion(const std::optional<QVariant>& data,
                                                       const std::optional<backend::Error>& error) {
  // The fallback covers a failed call and an unusable answer. A usable address that the browser
  // fails to open is reported as it is, without trying the configured link.
  if (error) {
    pictavo::logLine(QStringLiteral("⚠️ Portal API error, using fallback: ") +
                     error->localizedDescription());
    return openFallbackPortal();
  }
  if (const auto url = urlOfAnswer(data)) {
    pictavo::logLine(QStringLiteral("✅ Opening portal URL: ") +
                     platform::Browser::loggableAddress(*url));
    return openInBrowser(*url);
  }
  pictavo::logLine(QStringLiteral("⚠️ Invalid response, using fallback portal"));
  return openFallbackPortal();
}

std::optional<QString> StripeService::openFallbackPortal() {
  // The configured link arrives unchecked, so it must meet the same conditions as an address from
  // the backend. An absent link and an unusable one end alike: a log line and no failure for the
  // caller.
  const auto link = m_plansService.customerPortalURL();
  const auto url = link ? usableUrl(*link) : std::nullopt;
  if (!url) {
    pictavo::logLine(QStringLiteral("⚠️ No portal URL configured"));
    return std::nullopt;
  }
  pictavo::logLine(QStringLiteral("🔗 Opening config portal URL: ") +
                   platform::Browser::loggableAddress(*url));
  return openInBrowser(*url);
}

std::optional<QString> StripeService::openInBrowser(const QUrl& url) {
  // An absent result means success here, the reverse of openUrl's boolean.
  if (platform::Browser::openUrl(url)) return std::nullopt;
  pictavo::logLine(QStringLiteral("❌ The browser could not be opened for ") +
                   platform::Browser::loggableAddress(url));
  return browserFailure;
}
