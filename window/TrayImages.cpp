#include "window/TrayImages.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

const int kSizes[] = {16, 22, 24, 32, 48, 64};

// Both pictures are drawn on a 16 x 16 grid and scaled, so each size stays sharp.
QPixmap draw(int size, void (*paint)(QPainter&)) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    paint(p);
    p.end();
    return QPixmap::fromImage(image);
}

void paintParcel(QPainter& p) {
    const QColor outline(0x5C, 0x3A, 0x12);
    p.setPen(QPen(outline, 1.0));
    p.setBrush(QColor(0xD4, 0xA2, 0x5A));
    p.drawRect(QRectF(1.5, 4.5, 13, 10));
    // the lid
    p.setBrush(QColor(0xE6, 0xBA, 0x78));
    p.drawRect(QRectF(1.5, 2.5, 13, 3));
    // the tape across lid and front
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF6, 0xEB, 0xC8));
    p.drawRect(QRectF(7, 3, 2, 11));
    p.setPen(QPen(outline, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(1.5, 2.5, 13, 12));
}

// Working: a slate-blue disc with a clock face; a colour that
// says nothing about success or failure.
void paintBusy(QPainter& p) {
    p.setPen(QPen(QColor(0x1F, 0x3B, 0x5C), 1.0));
    p.setBrush(QColor(0x3A, 0x6E, 0xA5));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3, 3, 10, 10));
    p.setPen(QPen(QColor(0x1F, 0x3B, 0x5C), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(8, 4.6));     // minutes
    p.drawLine(QPointF(8, 8), QPointF(10.6, 6.5));  // hours
    p.setBrush(QColor(0x1F, 0x3B, 0x5C));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(7.2, 7.2, 1.6, 1.6));
}

}  // namespace

std::array<QIcon, 2> MakeTrayImages() {
    std::array<QIcon, 2> images;
    for (int size : kSizes) {
        images[0].addPixmap(draw(size, paintParcel));
        images[1].addPixmap(draw(size, paintBusy));
    }
    return images;
}
