// Shows a thumbnail view (TImage32) on the screen: paints its buffer, repaints
// when the view asks for it (at once in rmDirect), and reports clicks.
#pragma once

#include <QWidget>

#include "raster/Image32.h"

namespace vorlo {

class TImage32Widget : public QWidget {
  Q_OBJECT

 public:
  // The view is borrowed and must outlive the widget.
  TImage32Widget(TImage32& view, QWidget* parent);
  ~TImage32Widget() override;
  TImage32& View() const { return FView; }

 signals:
  void Clicked();
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TImage32& FView;
  bool FInDoubleClick = false;
};

}  // namespace vorlo
