#include "app/Image32Widget.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vorlo {

TImage32Widget::TImage32Widget(TImage32& view, QWidget* parent) : QWidget(parent), FView(view) {
  setFixedSize(view.Width() + 2, view.Height() + 2);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  FView.OnInvalidate = [this] { update(); };
  // A direct paint covers the changed area and the frame around it, which a
  // fractional scale factor may have touched.
  FView.OnDirectPaint = [this](const TRect& r) { repaint(QRect(r.Left, r.Top, r.Width() + 2, r.Height() + 2)); };
}

TImage32Widget::~TImage32Widget() {
  FView.OnInvalidate = nullptr;
  FView.OnDirectPaint = nullptr;
}

void TImage32Widget::paintEvent(QPaintEvent*) {
  FView.Paint();
  QPainter painter(this);
  const QRect inside = ImageRect();
  const TBitmap32& buffer = FView.Buffer();
  if (!buffer.Empty()) {
    // The buffer's pixels are shown as they are (alpha ignored), without a copy.
    const QImage image(reinterpret_cast<const uchar*>(buffer.Bits()), buffer.Width(), buffer.Height(),
                       qsizetype(buffer.Width()) * 4, QImage::Format_RGB32);
    painter.drawImage(inside.topLeft(), image);
  } else {
    painter.fillRect(inside, Qt::white);
  }
  if (hasFocus()) {
    // The focus mark: a dotted rectangle just inside the image, black on white
    // so that it shows on any picture. Only the screen shows it: a conversion
    // captures the view itself.
    const QRect mark = inside.adjusted(1, 1, -2, -2);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(mark);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(mark);
  }
  // The frame: one black pixel around the image, painted last, as filled
  // rectangles, which cover exactly their pixels at any scale factor (a line
  // would be centred on a pixel's edge).
  const int w = width(), h = height();
  for (const QRect& side : {QRect(0, 0, w, 1), QRect(0, h - 1, w, 1), QRect(0, 0, 1, h), QRect(w - 1, 0, 1, h)})
    painter.fillRect(side, Qt::black);
}

void TImage32Widget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The release that ends a double click is not a click of its own.
  if (FInDoubleClick) {
    FInDoubleClick = false;
    return;
  }
  if (rect().contains(event->position().toPoint())) emit Clicked();
}

void TImage32Widget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FInDoubleClick = true;
  emit DoubleClicked();
}

void TImage32Widget::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      emit Clicked();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit DoubleClicked();
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TImage32Widget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TImage32Widget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace vorlo
