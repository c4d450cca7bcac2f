// The folder's file list: a drop-down list whose width never follows its
// entries. The chosen entry shows with "..." in the middle when it is too long
// for the box, and so do the entries of the open list; each entry's tooltip is
// its whole name. While the list is empty it can show a line of its own in
// the entry's place (the placeholder text).
#pragma once

#include <QComboBox>

namespace vorlo {

class TFileList : public QComboBox {
  Q_OBJECT

 public:
  explicit TFileList(QWidget* parent = nullptr);

  // The text the box shows now: the chosen entry (or the placeholder when
  // nothing is chosen), shortened in the middle when it does not fit.
  QString DisplayedText() const;
  // The tooltip the box shows: the chosen entry's whole name, else the
  // placeholder while it shows, else the list's own tooltip.
  QString ShownToolTip() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Whether nothing is chosen and the placeholder text shows.
  bool ShowsPlaceholder() const;
  // The room for the text inside the box.
  int TextWidth() const;
};

}  // namespace vorlo
