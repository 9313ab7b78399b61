/*
 * Pins down how raw error texts become sentences for the user. extractMessage() picks the best
 * text out of an error's fields, mapUserMessage() turns such a text into a fixed sentence or lets
 * it through, and errorDescription() adds a refund note where credits came back. The tables hold
 * the edge cases of each step: the order of the checks, upper and lower case, and the exact length
 * limits. None of these tests needs a backend or an event loop.
 */
#include <QtTest>

#include "services/FalAIError.h"

class TestFalAIError : public QObject {
  Q_OBJECT
 private slots:
  void mapUserMessage_data();
  void mapUserMessage();
  void descriptions_data();
  void descriptions();
  void extractMessage_data();
  void extractMessage();
  void backendErrorsAreSeenAsPlatformErrors();
};

void TestFalAIError::mapUserMessage_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");
  const QString wrong = QStringLiteral("Something went wrong. Please try again.");
  QTest::newRow("group 1 in capitals")
      << "DEADLINE_EXCEEDED while waiting"
      << "Generation is taking longer than expected. Please try again.";
  // The text holds both "timeout" and "credit". The timeout check comes first, so reordering the
  // groups would change what the user reads.
  QTest::newRow("first group wins") << "timeout after credit check"
                                    << "Request timed out. Please try again.";
  QTest::newRow("unsupported option passes as received")
      << "Model X does NOT SUPPORTED-ish: Not Supported option seed"
      << "Model X does NOT SUPPORTED-ish: Not Supported option seed";
  // Far longer than 60 characters, so it survives only because the check for unsupported options
  // comes before the length limit.
  QTest::newRow("does not support, long text with bar words")
      << "fal API Error: this endpoint does not support num_images above four, sorry about that"
      << "fal API Error: this endpoint does not support num_images above four, sorry about that";
  QTest::newRow("safety substring") << "prompt violates rules"
                                    << "Content blocked by safety filters";
  // Words are matched anywhere in the text, not whole: "author" contains "auth" and so counts as a
  // session problem.
  QTest::newRow("auth inside author") << "the author is unknown"
                                      << "Session expired. Please restart the app.";
  QTest::newRow("403") << "HTTP 403"
                       << "Session expired. Please restart the app.";
  QTest::newRow("quota") << "Quota reached"
                         << "Too many requests. Please wait a moment.";
  QTest::newRow("insufficient") << "insufficient"
                                << "Not enough credits";
  QTest::newRow("too large") << "Payload Too Large"
                             << "Image too large. Please use smaller images.";
  QTest::newRow("format") << "bad FORMAT"
                          << "Unsupported image format";
  QTest::newRow("network") << "Network down"
                           << "Network error. Please check your connection.";
  QTest::newRow("404") << "got 404"
                       << "Service temporarily unavailable";
  // Short enough to pass by length, yet replaced, because the word tells a user nothing.
  QTest::newRow("internal") << "INTERNAL" << wrong;
  QTest::newRow("502") << "bad gateway 502" << wrong;
  // Together with the next row: "api" bars a text only in lower case, unlike the group words
  // above, where case does not matter.
  QTest::newRow("short with API in capitals") << "The API said no"
                                              << "The API said no";
  QTest::newRow("short with api in lower case") << "the api said no" << wrong;
  QTest::newRow("bar word Exception") << "Exception thrown" << wrong;
  QTest::newRow("bar word firebase") << "firebase says no" << wrong;
  // The limit is inclusive: 60 characters pass as received, 61 give the general sentence.
  QTest::newRow("60 characters pass")
      << QString(60, QLatin1Char('x')) << QString(60, QLatin1Char('x'));
  QTest::newRow("61 characters do not") << QString(61, QLatin1Char('x')) << wrong;
  // Counted as user-perceived characters: 60 flags are 240 UTF-16 units.
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
  // Each flag is two code points, so counting code points would give 120 and fail just as counting
  // UTF-16 units would.
  QTest::newRow("60 flags pass") << flag.repeated(60) << flag.repeated(60);
  // Empty stays empty; the general sentence is not put in its place.
  QTest::newRow("empty") << ""
                         << "";
}

// The second comparison also limits how sentences may be worded: one that holds another group's
// word would turn into that group's sentence when mapped again. The sentence about taking longer
// than expected is exactly 60 characters long, right at the length limit.
void TestFalAIError::mapUserMessage() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QCOMPARE(FalAIError::mapUserMessage(text), expected);
  // A mapped sentence maps to itself, so stored messages keep their description.
  QCOMPARE(FalAIError::mapUserMessage(expected), expected);
}

void TestFalAIError::descriptions_data() {
  QTest::addColumn<int>("which");
  QTest::addColumn<QString>("expected");
  // The number is an index into the array in descriptions(), so rows and array entries must keep
  // the same order.
  QTest::newRow("failed, no refund") << 0 << "Generation failed";
  // A refund of zero adds no note. Any other amount is put in as a plain number, with the same
  // plural wording for 1.
  QTest::newRow("failed, refund 1") << 1 << "Not enough credits (1 credits refunded)";
  QTest::newRow("failed, refund 5") << 2 << "Not enough credits (5 credits refunded)";
  QTest::newRow("invalidPrompt") << 3 << "Please enter a prompt";
  QTest::newRow("noImages") << 4 << "No images were generated";
  QTest::newRow("notAuthenticated") << 5 << "Please sign in to continue";
  QTest::newRow("uploadFailed") << 6 << "Failed to upload image. Please try again.";
  QTest::newRow("imagesNotLoaded")
      << 7 << "The images could not be loaded. They are kept in your History.";
}

void TestFalAIError::descriptions() {
  QFETCH(int, which);
  QFETCH(QString, expected);
  // Entry 2 goes the whole way: "insufficient balance" is mapped to "Not enough credits", and the
  // refund of 5 is then added to it.
  const FalAIError errors[] = {
      FalAIError::generationFailed(QStringLiteral("Generation failed"), 0),
      FalAIError::generationFailed(QStringLiteral("Not enough credits"), 1),
      FalAIError::generationFailed(FalAIError::mapUserMessage("insufficient balance"), 5),
      FalAIError::invalidPrompt(),
      FalAIError::noImages(),
      FalAIError::notAuthenticated(),
      FalAIError::uploadFailed(),
      FalAIError::imagesNotLoaded(),
  };
  QCOMPARE(errors[which].errorDescription(), expected);
  // Only a completed generation whose images did not arrive is headed otherwise.
  QCOMPARE(FalAIError::failureTitle(expected),
           which == 7 ? "Generation completed" : "Generation failed");
}

void TestFalAIError::extractMessage_data() {
  QTest::addColumn<QVariantMap>("userInfo");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("expected");
  const QString key = FalAIError::kLocalizedDescriptionKey;
  const QString fallback = QStringLiteral("Generation failed. Please try again.");
  QTest::newRow("message first") << QVariantMap{{"message", "m"}, {"details", "d"}} << ""
                                 << "m";
  // An empty string counts as absent, so the search goes on to the next field.
  QTest::newRow("empty message falls to details")
      << QVariantMap{{"message", ""}, {"details", "d"}} << ""
      << "d";
  // QVariant would gladly convert 3 to "3", so the type itself has to be checked before the value
  // is used.
  QTest::newRow("message not a string") << QVariantMap{{"message", 3}, {"details", "d"}} << ""
                                        << "d";
  QTest::newRow("localized entry") << QVariantMap{{key, "Quota hit"}} << ""
                                   << "Quota hit";
  // The bare status word is skipped in the localized entry, in either spelling, and the
  // description is tried next. It counts here because it is longer than 20 characters.
  QTest::newRow("INTERNAL passed over")
      << QVariantMap{{key, "INTERNAL"}} << "a description longer than twenty"
      << "a description longer than twenty";
  QTest::newRow("Internal passed over") << QVariantMap{{key, "Internal"}} << "" << fallback;
  // A description must have more than 20 characters to be used: 20 give the fallback, 21 are
  // shown.
  QTest::newRow("description of 20 characters") << QVariantMap{} << QString(20, 'a') << fallback;
  QTest::newRow("description of 21 characters")
      << QVariantMap{} << QString(21, 'a') << QString(21, 'a');
  // Long enough, but "Code=" marks it as technical text, so the user gets the fallback.
  QTest::newRow("description with Code=")
      << QVariantMap{} << "The operation failed (Code=13 something)" << fallback;
}

void TestFalAIError::extractMessage() {
  QFETCH(QVariantMap, userInfo);
  QFETCH(QString, description);
  QFETCH(QString, expected);
  QCOMPARE(FalAIError::extractMessage(FalAIError::ErrorInfo{userInfo, description}), expected);
}

void TestFalAIError::backendErrorsAreSeenAsPlatformErrors() {
  // A callable's "INTERNAL" with the real text in its details.
  backend::Error callable{"internal", "INTERNAL", QStringLiteral("Insufficient credits: need 4")};
  QCOMPARE(FalAIError::extractMessage(callable), QStringLiteral("Insufficient credits: need 4"));
  // Details may also be a map, whose "message" entry is then used, again in preference to the bare
  // "INTERNAL".
  backend::Error withMap{"internal", "INTERNAL", QVariantMap{{"message", "Rate limit hit"}}};
  QCOMPARE(FalAIError::extractMessage(withMap), QStringLiteral("Rate limit hit"));
  // Neither a message nor details: the status code alone is not shown, and the fallback is used.
  backend::Error plain{"unavailable", "", {}};
  QCOMPARE(FalAIError::extractMessage(plain),
           QStringLiteral("Generation failed. Please try again."));
}

QTEST_GUILESS_MAIN(TestFalAIError)
#include "tst_falaierror.moc"
