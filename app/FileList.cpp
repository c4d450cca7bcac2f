#include "app/FileList.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>

namespace vorlo {

TFileList::TFileList(QWidget* parent) : QComboBox(parent) {
  // The size asked for is that of a few characters, whatever the entries.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(8);
  view()->setTextElideMode(Qt::ElideMiddle);
}

int TFileList::TextWidth() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  QRect area = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  if (!option.currentIcon.isNull()) area.setLeft(area.left() + option.iconSize.width() + 4);
  // The label keeps a few pixels from the edit field's edges.
  return std::max(0, area.width() - 4);
}

bool TFileList::ShowsPlaceholder() const { return currentIndex() < 0 && !placeholderText().isEmpty(); }

QString TFileList::DisplayedText() const {
  const QString text = ShowsPlaceholder() ? placeholderText() : currentText();
  return fontMetrics().elidedText(text, Qt::ElideMiddle, TextWidth());
}

QString TFileList::ShownToolTip() const {
  if (currentIndex() >= 0) return currentText();
  if (ShowsPlaceholder()) return placeholderText();
  return toolTip();
}

bool TFileList::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), ShownToolTip(), this);
    return true;
  }
  return QComboBox::event(e);
}

void TFileList::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  // The placeholder in its own colour, as the box draws it.
  if (ShowsPlaceholder()) option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
  option.currentText = DisplayedText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace vorlo
