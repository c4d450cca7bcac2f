/*
 * Keeps a colour in each entry's item data, entry 0 being the rewritable custom slot. Code selects
 * through SelectColor, the user through OnActivated. Both record the entry in FPrevious before
 * emitting ColorChanged, so a cancelled chooser can return to it.
 */
#include "app/ColorBox.h"

#include <QPainter>
#include <QPixmap>

namespace vorlo {

namespace {

QIcon Swatch(TColor c) {
  QPixmap pixmap(16, 12);
  // The lowest byte is red: 0x0000FF gives a pure red swatch.
  pixmap.fill(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 15, 11);
  return QIcon(pixmap);
}

}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(16, 12));
  addItem(Swatch(clBlack), "Custom...", QVariant(int(clBlack)));
  for (const TNamedColor& c : NamedColors()) addItem(Swatch(c.Color), c.Name, QVariant(int(c.Color)));
  SelectColor(clWhite);
  connect(this, QOverload<int>::of(&QComboBox::activated), this, &TColorBox::OnActivated);
}

TColor TColorBox::Selected() const { return TColor(currentData().toInt()); }

void TColorBox::SetCustom(TColor color) {
  setItemData(0, QVariant(int(color)));
  setItemIcon(0, Swatch(color));
}

void TColorBox::SelectColor(TColor color) {
  int index = -1;
  for (int i = 1; i < count(); ++i)
    if (TColor(itemData(i).toInt()) == color) index = i;
  if (index < 0) {
    SetCustom(color);
    index = 0;
  }
  // Entry 0 may have just taken another colour while the index stays 0, so it always counts as
  // changed.
  const bool changed = index != currentIndex() || index == 0;
  setCurrentIndex(index);
  FPrevious = index;
  if (changed) emit ColorChanged();
}

void TColorBox::OnActivated(int index) {
  if (index == 0) {
    // The chooser starts at the colour in use until now.
    const std::optional<TColor> c = ChooseCustom ? ChooseCustom(TColor(itemData(FPrevious).toInt())) : std::nullopt;
    if (!c) {
      // The box already shows entry 0 here; setCurrentIndex does not emit activated, so this
      // handler is not re-entered.
      setCurrentIndex(FPrevious);
      return;
    }
    SetCustom(*c);
  }
  FPrevious = index;
  emit ColorChanged();
}

}  // namespace vorlo
