// Shows a thumbnail view (TImage32) on the screen inside a 1-pixel black
// frame: paints its buffer, repaints when the view asks for it (at once in
// rmDirect), reports clicks, and marks itself when it has the keyboard focus.
// The frame is painted by the widget itself, after the image, so that it
// stays whole at any scale factor of the screen.
#pragma once

#include <QWidget>

#include "raster/Image32.h"

namespace vorlo {

class TImage32Widget : public QWidget {
  Q_OBJECT

 public:
  // The view is borrowed and must outlive the widget. The widget is the view's
  // size plus the frame's pixel on each side.
  TImage32Widget(TImage32& view, QWidget* parent);
  ~TImage32Widget() override;
  TImage32& View() const { return FView; }
  // Where the view's client area lies in the widget (inside the frame).
  QRect ImageRect() const { return QRect(1, 1, FView.Width(), FView.Height()); }

 signals:
  // A click, or Space while it has the focus.
  void Clicked();
  // A double click, or Enter while it has the focus.
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TImage32& FView;
  bool FInDoubleClick = false;
};

}  // namespace vorlo
