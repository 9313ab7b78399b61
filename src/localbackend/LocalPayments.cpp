/*
 * Stands in for a payment provider's checkout and customer portal inside the local backend. The
 * constructor registers two callables that hand out page addresses and two web handlers that serve
 * those pages. An address carries a random session id, and the session stored under it holds the
 * account's uid, so a page acts on the account it was opened for and not on one named in the form.
 * Changes from either page meet in changeSubscription(), a single store transaction that sets the
 * subscription and its credits together. Sessions run out an hour after they are made.
 */
#include "localbackend/LocalPayments.h"

#include <QRandomGenerator>

#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalWebPages.h"
#include "platform/Log.h"

namespace localbackend {

namespace {
// Counted from the making of a session, for both kinds; using a session doesn't extend it.
constexpr qint64 kSessionSeconds = 3600;
// Links with the app's own scheme: a redirect to one leads from the browser back to the app, and
// its name tells how the visit ended.
const QString kSuccess = QStringLiteral("pictavo://payment-success");
const QString kCancelled = QStringLiteral("pictavo://payment-cancelled");

// Empty details become an invalid QVariant instead of an empty map, so the error carries none.
backend::Error callError(const char* code, const QString& message,
                         const QVariantMap& details = {}) {
  return backend::Error{QString::fromLatin1(code), message,
                        details.isEmpty() ? QVariant() : QVariant(details)};
}

// Gives an empty string both for a missing value and for one of another kind, so callers need only
// isEmpty(). A stored number 5 gives "" here, where QVariant::toString() would give "5".
QString text(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return backend::kindOf(v) == backend::ValueKind::String ? v.toString() : QString();
}

// As text(), with 0 for a missing value or one that isn't an integer.
qint64 integer(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return backend::kindOf(v) == backend::ValueKind::Integer ? v.toLongLong() : 0;
}

// Shown for sessions that have run out, were used up or never existed; the page doesn't tell
// which.
WebResponse expiredPage() {
  return WebResponse::html(
      webpage::page(QStringLiteral("Session expired"),
                    QStringLiteral("<h1>This session has expired</h1>"
                                   "<p>Start again from the Pictavo app.</p>")),
      404);
}

// A short sentence and the status; the detail goes to the log, never to the page.
WebResponse failurePage(const QString& title, const QString& sentence) {
  // Both texts go in with one arg() call, so a "%2" inside the title stays as it is instead of
  // being filled in by a second call.
  return WebResponse::html(
      webpage::page(title, QStringLiteral("<h1>%1</h1><p>%2</p>")
                               .arg(webpage::escaped(title), webpage::escaped(sentence))),
      500);
}

// The forms post to a bare "/checkout" or "/portal" with no query, so this field is what carries
// the session into the post.
QString hiddenSession(const QString& id) {
  return QStringLiteral("<input type=\"hidden\" name=\"session\" value=\"%1\">")
      .arg(webpage::escaped(id));
}
}  // namespace

// The registered lambdas hold a plain this, so this object has to live as long as the callables
// and the web server may call them.
LocalPayments::LocalPayments(LocalBackend& backend) : m_backend(backend) {
  m_backend.callables().add(
      QStringLiteral("createCheckoutSession"),
      [this](const CallContext& caller, const std::optional<QVariantMap>& payload,
             backend::CallableCallback reply) {
        createCheckoutSession(caller.uid, payload, reply);
      });
  m_backend.callables().add(
      QStringLiteral("createPortalSession"),
      [this](const CallContext& caller, const std::optional<QVariantMap>&,
             backend::CallableCallback reply) {
        if (!caller.uid) {
          reply(std::nullopt, callError(backend::ErrorCode::Unauthenticated,
                                        QStringLiteral("Sign in to manage your subscription.")));
          return;
        }
        std::optional<backend::Error> readError;
        const auto user =
            m_backend.store().getDocument(QStringLiteral("users/") + *caller.uid, &readError);
        // A failed read is reported as such, so that it isn't mistaken for an account with no
        // customer record.
        if (readError) {
          reply(std::nullopt, readError);
          return;
        }
        const QVariantMap subscription = user.data.value(QStringLiteral("subscription")).toMap();
        // subscribe() stores this id at the first purchase and cancelSubscription() leaves it in
        // place, so the portal still opens after a cancellation.
        if (text(subscription, QStringLiteral("stripeCustomerId")).isEmpty()) {
          reply(std::nullopt,
                callError(backend::ErrorCode::FailedPrecondition,
                          QStringLiteral("There is no customer record for this account yet."),
                          {{QStringLiteral("uid"), *caller.uid}}));
          return;
        }
        dropExpiredSessions();
        const QString id = newSessionId();
        // The final false is the changed flag: leaving the portal without a change returns to the
        // app as cancelled.
        m_portals.insert(
            id, PortalSession{*caller.uid, QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds),
                              false});
        QUrl url = m_backend.siteBaseUrl().resolved(QUrl(QStringLiteral("portal")));
        // The id is plain hex and needs no encoding in a query.
        url.setQuery(QStringLiteral("session=") + id);
        reply(QVariantMap{{QStringLiteral("url"), url.toString()}}, std::nullopt);
      });
  m_backend.webServer().addHandler(
      QStringLiteral("/checkout"),
      [this](const WebRequest& request, const QString&) { return checkoutPage(request); });
  m_backend.webServer().addHandler(
      QStringLiteral("/portal"),
      [this](const WebRequest& request, const QString&) { return portalPage(request); });
  pointConfigAtPortal();
}

void LocalPayments::pointConfigAtPortal() {
  // The configured fallback link leads to this run's portal page (the port changes per run).
  const auto config = m_backend.store().getDocument(QStringLiteral("config/app"));
  // Only a config that already has a "stripe" map gets the link; neither the document nor the map
  // is made here.
  if (!config.exists || !config.data.value(QStringLiteral("stripe")).canConvert<QVariantMap>())
    return;
  const QUrl portal = m_backend.siteBaseUrl().resolved(QUrl(QStringLiteral("portal")));
  // Mostly the port is the one kept from the last run: no write, which would make the store's
  // log anew (and wait for the disk) at every start.
  const QVariant stored = config.data.value(QStringLiteral("stripe"))
                              .toMap()
                              .value(QStringLiteral("customerPortalUrl"));
  if (stored == QVariant(portal.toString())) return;
  m_backend.store().mergeDocument(
      QStringLiteral("config/app"),
      {{QStringLiteral("stripe"),
        QVariantMap{{QStringLiteral("customerPortalUrl"), portal.toString()}}}});
}

// Reads the store anew at each call, so an edited plan counts from the next request on. Fields
// that are missing or of the wrong kind come out as empty text or 0.
QList<LocalPayments::Plan> LocalPayments::activePlans() const {
  QList<Plan> plans;
  backend::Query query;
  query.collectionPath = QStringLiteral("plans");
  for (const auto& doc : m_backend.store().runQuery(query).documents) {
    // A plan without the flag counts as inactive.
    if (doc.data.value(QStringLiteral("active")) != QVariant(true)) continue;
    plans.append(Plan{doc.id, text(doc.data, QStringLiteral("name")),
                      integer(doc.data, QStringLiteral("monthlyCredits")),
                      integer(doc.data, QStringLiteral("monthlyPrice")),
                      integer(doc.data, QStringLiteral("yearlyPrice")),
                      text(doc.data, QStringLiteral("monthlyPriceId")),
                      text(doc.data, QStringLiteral("yearlyPriceId"))});
  }
  return plans;
}

// Checks the caller, the price, the plan and the interval in that order, and makes a session only
// when all four pass. Each path calls reply once and then returns, which new checks must do too.
void LocalPayments::createCheckoutSession(
    const std::optional<QString>& uid, const std::optional<QVariantMap>& payload,
    const std::function<void(const std::optional<QVariant>&, const std::optional<backend::Error>&)>&
        reply) {
  if (!uid) {
    reply(std::nullopt,
          callError(backend::ErrorCode::Unauthenticated, QStringLiteral("Sign in to buy a plan.")));
    return;
  }
  const QVariantMap data = payload.value_or(QVariantMap());
  const QString priceId = text(data, QStringLiteral("priceId"));
  // Has to come before the lookup: a plan lacking one of its price ids holds empty text there,
  // which an empty priceId would match.
  if (priceId.isEmpty()) {
    reply(std::nullopt, callError(backend::ErrorCode::InvalidArgument,
                                  QStringLiteral("A price identifier is required."),
                                  {{QStringLiteral("field"), QStringLiteral("priceId")}}));
    return;
  }
  std::optional<Plan> plan;
  bool yearly = false;
  for (const Plan& p : activePlans()) {
    if (p.monthlyPriceId == priceId || p.yearlyPriceId == priceId) {
      // Copied, because p refers into a list that is gone after the loop.
      plan = p;
      // The price alone decides the billing interval. If a plan used one id for both prices, it
      // would count as yearly.
      yearly = p.yearlyPriceId == priceId;
      break;
    }
  }
  if (!plan) {
    reply(std::nullopt, callError(backend::ErrorCode::InvalidArgument,
                                  QStringLiteral("No active plan has this price."),
                                  {{QStringLiteral("priceId"), priceId}}));
    return;
  }
  // Optional, and only a cross-check: "monthly" sent with a yearly price is refused, while no
  // interval at all is accepted.
  const QString interval = text(data, QStringLiteral("interval"));
  if (!interval.isEmpty() &&
      interval != (yearly ? QLatin1String("yearly") : QLatin1String("monthly"))) {
    reply(std::nullopt, callError(backend::ErrorCode::InvalidArgument,
                                  QStringLiteral("The interval does not match the price."),
                                  {{QStringLiteral("priceId"), priceId},
                                   {QStringLiteral("interval"), interval}}));
    return;
  }
  // The customer is always the caller's own; a payload cannot name someone else's.
  dropExpiredSessions();
  const QString id = newSessionId();
  // The session keeps its own copy of the plan, so the price shown and the credits granted stay
  // those of this moment even if the plan is edited before the customer pays.
  m_checkouts.insert(id, CheckoutSession{*uid, *plan, yearly,
                                         QDateTime::currentDateTimeUtc().addSecs(kSessionSeconds)});
  QUrl url = m_backend.siteBaseUrl().resolved(QUrl(QStringLiteral("checkout")));
  url.setQuery(QStringLiteral("session=") + id);
  reply(QVariantMap{{QStringLiteral("url"), url.toString()}, {QStringLiteral("sessionId"), id}},
        std::nullopt);
}

// A GET shows the offer and leaves the session alone, so the page can be reloaded; a POST ends the
// session whichever button was pressed.
WebResponse LocalPayments::checkoutPage(const WebRequest& request) {
  dropExpiredSessions();
  const QUrlQuery form = webpage::fields(request);
  const QString id = webpage::field(form, QStringLiteral("session"));
  auto it = m_checkouts.find(id);
  if (id.isEmpty() || it == m_checkouts.end()) return expiredPage();
  // A copy, since the erase below makes the iterator invalid while the uid and plan are still
  // needed.
  const CheckoutSession session = it.value();

  if (request.isPost()) {
    // Removed before the subscription is changed, so a second click on Pay finds no session and
    // can't subscribe twice. A failed payment uses the session up as well.
    m_checkouts.erase(it);  // one use only
    // Any action other than "pay", a missing one included, counts as cancelling.
    if (webpage::field(form, QStringLiteral("action")) != QLatin1String("pay"))
      return WebResponse::redirect(QUrl(kCancelled));
    if (auto error = subscribe(session.uid, session.plan, session.yearly)) {
      pictavo::logLine(QStringLiteral("❌ Checkout could not change the subscription: ") +
                       error->localizedDescription());
      return failurePage(QStringLiteral("Payment failed"),
                         QStringLiteral("The payment could not be completed. Try again later."));
    }
    return WebResponse::redirect(QUrl(kSuccess));
  }

  // Both prices go into the same "per month" sentence, so yearlyPrice has to hold the monthly
  // amount under yearly billing, not the total for a year.
  const qint64 price = session.yearly ? session.plan.yearlyPrice : session.plan.monthlyPrice;
  const QString body =
      QStringLiteral(
          "<h1>Subscribe to %1</h1><p>$%2 per month, billed %3. %4 credits a month.</p>"
          "<form method=\"post\" action=\"/checkout\">%5"
          "<button type=\"submit\" name=\"action\" value=\"pay\">Pay</button>"
          "<button type=\"submit\" name=\"action\" value=\"cancel\">Cancel</button></form>")
          .arg(webpage::escaped(session.plan.name), QString::number(price),
               session.yearly ? QStringLiteral("yearly") : QStringLiteral("monthly"),
               QString::number(session.plan.monthlyCredits), hiddenSession(id));
  return WebResponse::html(webpage::page(QStringLiteral("Checkout"), body));
}

// A POST carries out one action and a GET draws the page. Unlike a checkout, the session stays
// after use, so several changes can be made before it runs out.
WebResponse LocalPayments::portalPage(const WebRequest& request) {
  dropExpiredSessions();
  const QUrlQuery form = webpage::fields(request);
  const QString id = webpage::field(form, QStringLiteral("session"));
  // The link that pointConfigAtPortal() stores has no session, so its visitors get directions here
  // rather than the expired page.
  if (id.isEmpty())
    return WebResponse::html(webpage::page(
        QStringLiteral("Customer portal"),
        QStringLiteral("<h1>Customer portal</h1>"
                       "<p>Open Manage Subscription in the Pictavo app's settings.</p>")));
  auto it = m_portals.find(id);
  if (it == m_portals.end()) return expiredPage();
  // A copy, good for reading; the changed flag has to be set through the iterator to be there for
  // the next request.
  const PortalSession session = it.value();

  if (request.isPost()) {
    const QString action = webpage::field(form, QStringLiteral("action"));
    std::optional<backend::Error> error;
    if (action == QLatin1String("cancel-subscription")) {
      error = cancelSubscription(session.uid);
    } else if (action.startsWith(QLatin1String("switch:"))) {
      // "switch:" has seven characters, so "switch:pro" leaves "pro".
      const QString planId = action.mid(7);
      std::optional<Plan> plan;
      for (const Plan& p : activePlans())
        if (p.id == planId) plan = p;
      // The id comes from the form, so it is looked up among the active plans; one withdrawn since
      // the page was drawn is refused here.
      if (!plan) return WebResponse::text("Unknown plan", 400);
      // A switch sets monthly billing, whatever the interval was before.
      error = subscribe(session.uid, *plan, false);
    } else {  // "Back to Pictavo"
      return WebResponse::redirect(QUrl(session.changed ? kSuccess : kCancelled));
    }
    if (error) {
      pictavo::logLine(QStringLiteral("❌ Portal could not change the subscription: ") +
                       error->localizedDescription());
      return failurePage(QStringLiteral("Change failed"),
                         QStringLiteral("The change could not be saved. Try again later."));
    }
    // The page shows the subscription as it now is; "Back to Pictavo" reports the change.
    it.value().changed = true;
    // Redirecting to a GET means that reloading the page afterwards only shows it again and
    // doesn't repeat the change.
    QUrl again = m_backend.siteBaseUrl().resolved(QUrl(QStringLiteral("portal")));
    again.setQuery(QStringLiteral("session=") + id);
    return WebResponse::redirect(again);
  }

  std::optional<backend::Error> readError;
  const auto user =
      m_backend.store().getDocument(QStringLiteral("users/") + session.uid, &readError);
  // Without this check a failed read would show "No plan" to someone who has one.
  if (readError) {
    pictavo::logLine(QStringLiteral("❌ Portal could not read the subscription: ") +
                     readError->localizedDescription());
    return failurePage(QStringLiteral("Customer portal"),
                       QStringLiteral("Your subscription could not be read. Try again later."));
  }
  const QVariantMap subscription = user.data.value(QStringLiteral("subscription")).toMap();
  const QString current = text(subscription, QStringLiteral("plan"));
  QString body = QStringLiteral("<h1>Your subscription</h1><p>%1 (%2)</p>")
                     .arg(webpage::escaped(current.isEmpty() ? QStringLiteral("No plan") : current),
                          webpage::escaped(text(subscription, QStringLiteral("status"))));
  if (session.changed)
    body += QStringLiteral("<p role=\"status\">Your subscription has been updated.</p>");
  // One form holds all the buttons. They share the name "action", and the browser sends only the
  // value of the one pressed.
  body += QStringLiteral("<form method=\"post\" action=\"/portal\">") + hiddenSession(id);
  for (const Plan& p : activePlans()) {
    // Compared by name and not by id, because the name is what subscribe() stores as the plan.
    if (p.name == current) continue;
    body += QStringLiteral(
                "<button type=\"submit\" name=\"action\" value=\"switch:%1\">"
                "Switch to %2</button>")
                .arg(webpage::escaped(p.id), webpage::escaped(p.name));
  }
  body += QStringLiteral(
      "<button type=\"submit\" name=\"action\" value=\"cancel-subscription\">Cancel "
      "subscription</button>"
      "<button type=\"submit\" name=\"action\" value=\"return\">Back to Pictavo</button></form>");
  return WebResponse::html(webpage::page(QStringLiteral("Customer portal"), body));
}

// Shared by subscribe() and cancelSubscription(): change edits the subscription map in place and
// returns the new amount of subscription credits. Reading and writing in one transaction ties the
// new values to the user data they were worked out from.
std::optional<backend::Error> LocalPayments::changeSubscription(
    const QString& uid, const std::function<qint64(QVariantMap& subscription)>& change) {
  const QString path = QStringLiteral("users/") + uid;
  return m_backend.store().runTransaction(
      [&](LocalTransaction& tx) -> std::optional<backend::Error> {
        std::optional<backend::Error> error;
        const auto user = tx.get(path, &error);
        if (error) return error;
        // Only an existing user is changed; a missing one gives NotFound and isn't created by the
        // merge.
        if (!user.exists)
          return callError(backend::ErrorCode::NotFound, QStringLiteral("No such user"));
        QVariantMap subscription = user.data.value(QStringLiteral("subscription")).toMap();
        const qint64 subscriptionCredits = change(subscription);
        // Starts from the stored credits so that entries other than "subscription" are carried
        // over. The amount is set, not added: with 40 left, a plan of 500 gives 500 and not 540.
        QVariantMap credits = user.data.value(QStringLiteral("credits")).toMap();
        credits.insert(QStringLiteral("subscription"),
                       QVariantMap{{QStringLiteral("amount"), subscriptionCredits}});
        return tx.merge(path, {{QStringLiteral("subscription"), subscription},
                               {QStringLiteral("credits"), credits}});
      });
}

std::optional<backend::Error> LocalPayments::subscribe(const QString& uid, const Plan& plan,
                                                       bool yearly) {
  // "cus_" and 14 hex digits, made before the transaction and left unused when the account already
  // has a customer id.
  const QString newCustomer = QStringLiteral("cus_") + newSessionId().left(14);
  return changeSubscription(uid, [&](QVariantMap& subscription) {
    QString customer = text(subscription, QStringLiteral("stripeCustomerId"));
    if (customer.isEmpty()) customer = newCustomer;  // the first purchase makes the customer
    // One reading of the clock in UTC. addMonths() keeps to the length of the month, so a period
    // begun on 31 January ends on the last day of February.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The assignment replaces the whole map, which is why the customer id had to be read out
    // first.
    subscription = QVariantMap{
        {QStringLiteral("plan"), plan.name},
        {QStringLiteral("status"), QStringLiteral("active")},
        {QStringLiteral("stripeCustomerId"), customer},
        {QStringLiteral("interval"), yearly ? QStringLiteral("yearly") : QStringLiteral("monthly")},
        {QStringLiteral("currentPeriodEnd"),
         backend::timestampValue(yearly ? now.addYears(1) : now.addMonths(1))}};
    // A yearly subscription is also given one month's credits here.
    return plan.monthlyCredits;
  });
}

// Only the status changes, so the plan name, customer id and period end stay readable. The
// subscription credits drop to 0 at once, not at the end of the period.
std::optional<backend::Error> LocalPayments::cancelSubscription(const QString& uid) {
  return changeSubscription(uid, [](QVariantMap& subscription) {
    subscription.insert(QStringLiteral("status"), QStringLiteral("canceled"));
    return qint64(0);
  });
}

// No timer clears sessions, so this runs before a new one is made and before a page looks one up.
// Both pages rely on it: a session they find after this call has not run out. One that ends
// exactly now counts as expired.
void LocalPayments::dropExpiredSessions() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  m_checkouts.removeIf([&](const auto& it) { return it.value().expiresAt <= now; });
  m_portals.removeIf([&](const auto& it) { return it.value().expiresAt <= now; });
}

QString LocalPayments::newSessionId() const {
  // 128 random bits: the session id is what lets a page change the account.
  quint32 words[4];
  // system() draws from the operating system's secure source, not from a seeded sequence that
  // could be worked out. Four 32-bit words make 16 bytes, or 32 hex digits.
  QRandomGenerator::system()->fillRange(words);
  QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
  return QString::fromLatin1(bytes.toHex());
}

}  // namespace localbackend
