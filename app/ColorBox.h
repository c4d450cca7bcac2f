// The background colour box: "Custom..." (opens the colour chooser), then the
// sixteen standard and four extended named colours, each with its swatch.
#pragma once

#include <QComboBox>
#include <functional>
#include <optional>

#include "convert/ColorNames.h"
#include "core/Types.h"

namespace vorlo {

class TColorBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TColorBox(QWidget* parent = nullptr);

  TColor Selected() const;
  // Selects the named entry of that colour, or makes it the custom colour.
  void SelectColor(TColor color);

  // Asked for a colour when "Custom..." is chosen, with the colour selected
  // before; nothing means cancelled.
  std::function<std::optional<TColor>(TColor current)> ChooseCustom;

 signals:
  // The selected colour changed (by the user or by SelectColor).
  void ColorChanged();

 private:
  void SetCustom(TColor color);
  void OnActivated(int index);
  int FPrevious = 0;
};

}  // namespace vorlo
