// Draws the start picture of the demo installation: a banner with the
// program's name and the set's caption.

#include "startpicture.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <stdexcept>

namespace demo {

// Paints a fixed 520×320 banner: a vertical blue gradient, a thin line at y 150 between the name
// and the subtitle, and a translucent strip along the bottom 64 pixels that holds the caption. The
// result is saved as JPEG at quality 90.
void writeStartPicture(const QString &path, const QString &caption)
{
    const QSize size(520, 320);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient background(0, 0, 0, size.height());
    background.setColorAt(0.0, QColor(22, 72, 128));
    background.setColorAt(1.0, QColor(10, 34, 66));
    p.fillRect(image.rect(), background);
    // The strip is white with alpha 28, so it only lightens the gradient behind the caption.
    p.fillRect(QRect(0, size.height() - 64, size.width(), 64), QColor(255, 255, 255, 28));
    p.setPen(QPen(QColor(255, 255, 255, 90), 2));
    p.drawLine(40, 150, size.width() - 40, 150);

    p.setPen(Qt::white);
    QFont title;
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(40, 50, size.width() - 80, 90), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Tessaro"));

    QFont subtitle;
    subtitle.setPixelSize(24);
    p.setFont(subtitle);
    p.drawText(QRect(40, 165, size.width() - 80, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("人事工资统计报表系统"));

    QFont small;
    small.setPixelSize(16);
    p.setFont(small);
    p.setPen(QColor(220, 230, 245));
    // The caption is drawn in the same bottom 64-pixel band that the strip covers, vertically
    // centred within it.
    p.drawText(QRect(40, size.height() - 64, size.width() - 80, 64), Qt::AlignLeft | Qt::AlignVCenter, caption);
    p.end();

    // save reports failure only as false, so this turns it into an exception naming the path.
    if (!image.save(path, "JPG", 90))
        throw std::runtime_error(("cannot write " + path).toStdString());
}

} // namespace demo
