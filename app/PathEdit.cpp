#include "app/PathEdit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vorlo {

namespace {
// The room a line edit keeps between its frame's contents and its text.
const int kHorizontalMargin = 2;
const int kVerticalMargin = 1;
}  // namespace

QRect TPathEdit::TextArea() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  return contents.marginsRemoved(textMargins())
      .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
}

QString TPathEdit::DisplayedText() const {
  if (hasFocus() || text().isEmpty() || echoMode() != QLineEdit::Normal) return text();
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextArea().width());
}

void TPathEdit::paintEvent(QPaintEvent* event) {
  const QString shown = DisplayedText();
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  // The frame as the style draws it, then the shortened text in the place and
  // colour of the field's own.
  QPainter painter(this);
  QStyleOptionFrame option;
  initStyleOption(&option);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(TextArea(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
}

}  // namespace vorlo
