#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <functional>

class QMenu;

// A menu of the panel's column: a chrome-less trigger whose label is drawn here on the rounded
// material fill, and a plain pop-up menu (no mark on the current entry). Entries are outside
// text (model names, catalog labels) and show verbatim. Choosing one reports its position
// among the entries; separators do not count.
class FloatingMenuButton : public QToolButton {
  Q_OBJECT
 public:
  enum class Look {
    // The option row's menus: an optional picture and the text, centred in the given width.
    compact,
    // The advanced rows' menus: the text at the leading edge, an up-and-down chevron at the
    // trailing one, as wide as the column.
    advanced,
  };

  struct Entry {
    QString text;
    QIcon icon{};
    bool separatorBefore = false;
    bool operator==(const Entry& other) const {
      return text == other.text && separatorBefore == other.separatorBefore &&
             icon.cacheKey() == other.icon.cacheKey();
    }
  };

  static constexpr qreal kCornerRadius = 5;

  FloatingMenuButton(Look look, qreal textPoints, QWidget* parent = nullptr);

  void setEntries(const QList<Entry>& entries);
  const QList<Entry>& entries() const { return m_entries; }
  QStringList entryTexts() const;
  // The menu's own items, separators included (what a user sees when it opens).
  QMenu* popup() const { return m_menu; }

  void setLabelText(const QString& text);
  const QString& labelText() const { return m_label; }
  // The label's picture before the text, drawn at paint time in the label's colour.
  using LeadingPicture = std::function<QPixmap(const QColor& color, qreal devicePixelRatio)>;
  void setLeadingPicture(LeadingPicture picture, int size, int spacing);

  void choose(int index);
  std::function<void(int index)> onChoose;
  // Runs before the menu opens, so the entries can follow what changed meanwhile.
  std::function<void()> onAboutToShow;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int paddingV() const;

  Look m_look;
  QMenu* m_menu;
  QList<Entry> m_entries;
  QString m_label;
  LeadingPicture m_picture;
  int m_pictureSize = 0;
  int m_pictureSpacing = 0;
};
