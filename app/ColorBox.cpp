#include "app/ColorBox.h"

#include <QPainter>
#include <QPixmap>

namespace vorlo {

const std::vector<TNamedColor>& NamedColors() {
  static const std::vector<TNamedColor> colors = {
      {"Black", clBlack},       {"Maroon", clMaroon},           {"Green", clGreen},    {"Olive", clOlive},
      {"Navy", clNavy},         {"Purple", clPurple},           {"Teal", clTeal},      {"Gray", clGray},
      {"Silver", clSilver},     {"Red", clRed},                 {"Lime", clLime},      {"Yellow", clYellow},
      {"Blue", clBlue},         {"Fuchsia", clFuchsia},         {"Aqua", clAqua},      {"White", clWhite},
      {"Money Green", clMoneyGreen}, {"Sky Blue", clSkyBlue},   {"Cream", clCream},    {"Medium Gray", clMedGray}};
  return colors;
}

std::optional<TColor> ParseColorName(const std::string& text) {
  auto squash = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '-' && c != '_') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (text.size() == 7 && text[0] == '#') {
    unsigned v = 0;
    for (size_t i = 1; i < 7; ++i) {
      const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
      if (c >= '0' && c <= '9')
        v = v * 16 + unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + unsigned(c - 'a' + 10);
      else
        return std::nullopt;
    }
    return TColor(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
  }
  const std::string wanted = squash(text);
  for (const TNamedColor& c : NamedColors())
    if (squash(c.Name) == wanted) return c.Color;
  return std::nullopt;
}

namespace {

QIcon Swatch(TColor c) {
  QPixmap pixmap(16, 12);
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
  const bool changed = index != currentIndex() || index == 0;
  setCurrentIndex(index);
  FPrevious = index;
  if (changed) emit ColorChanged();
}

void TColorBox::OnActivated(int index) {
  if (index == 0) {
    const std::optional<TColor> c = ChooseCustom ? ChooseCustom(TColor(itemData(0).toInt())) : std::nullopt;
    if (!c) {
      setCurrentIndex(FPrevious);
      return;
    }
    SetCustom(*c);
  }
  FPrevious = index;
  emit ColorChanged();
}

}  // namespace vorlo
