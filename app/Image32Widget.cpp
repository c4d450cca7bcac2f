#include "app/Image32Widget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace vorlo {

TImage32Widget::TImage32Widget(TImage32& view, QWidget* parent) : QWidget(parent), FView(view) {
  setFixedSize(view.Width(), view.Height());
  setAttribute(Qt::WA_OpaquePaintEvent);
  FView.OnInvalidate = [this] { update(); };
  FView.OnDirectPaint = [this](const TRect& r) { repaint(QRect(r.Left, r.Top, r.Width(), r.Height())); };
}

TImage32Widget::~TImage32Widget() {
  FView.OnInvalidate = nullptr;
  FView.OnDirectPaint = nullptr;
}

void TImage32Widget::paintEvent(QPaintEvent* event) {
  FView.Paint();
  const TBitmap32& buffer = FView.Buffer();
  if (buffer.Empty()) return;
  // The buffer's pixels are shown as they are (alpha ignored), without a copy.
  const QImage image(reinterpret_cast<const uchar*>(buffer.Bits()), buffer.Width(), buffer.Height(),
                     qsizetype(buffer.Width()) * 4, QImage::Format_RGB32);
  QPainter painter(this);
  painter.drawImage(event->rect(), image, event->rect());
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

}  // namespace vorlo
