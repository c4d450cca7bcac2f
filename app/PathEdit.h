// A path field that never asks for more room than it has: while it does not
// have the keyboard focus, a path too long for it shows with "..." in the
// middle, so that both the start of the path and the file name stay readable;
// with the focus it shows and edits the whole text. text() is always whole.
#pragma once

#include <QLineEdit>

namespace vorlo {

class TPathEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TPathEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

  // The text as the field shows it now: whole, or shortened in the middle.
  QString DisplayedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the text is drawn.
  QRect TextArea() const;
};

}  // namespace vorlo
