/*
 * Paints toolbar backgrounds and non-transient scroll bars once into a pixmap and copies that
 * pixmap on later paints. The two overrides pick these elements, list the option fields that
 * change their look, and give drawKept a lambda that draws a copy of the option moved to the
 * origin. One key and one picture serve both overrides, so each instance keeps a single picture at
 * a time.
 */
#include "quillon/paintguards.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace workbook {

template <typename Draw>
void KeptPictureStyle::drawKept(const QStyleOption *option, QPainter *painter, std::initializer_list<qint64> own,
                                const Draw &draw) const
{
    // The picture keeps only the painter's translation, through topLeft. Scaling, rotation, an
    // empty rect or a painter without a device fall back to drawing directly.
    if (!painter->device() || option->rect.isEmpty() || painter->transform().type() > QTransform::TxTranslate) {
        draw(painter, option->rect);
        return;
    }
    const qreal dpr = painter->device()->devicePixelRatio();
    // The ratio is kept to thousandths so that fractional ratios stay apart: 1.25 gives 1250 and
    // 1.5 gives 1500.
    QList<qint64> key{option->rect.width(), option->rect.height(), qint64(dpr * 1000), int(option->state),
                      option->direction, option->palette.cacheKey()};
    for (qint64 part : own)
        key.append(part);
    if (key != m_key || m_picture.isNull()) {
        // The pixmap is sized in device pixels: a 200×30 rect at ratio 1.5 gives a 300×45 pixmap,
        // which setDevicePixelRatio draws back at 200×30.
        QPixmap picture((QSizeF(option->rect.size()) * dpr).toSize());
        picture.setDevicePixelRatio(dpr);
        // The pixmap is cleared first so that the style's translucent parts blend over the widget,
        // not over stale pixels.
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        draw(&p, QRect(QPoint(0, 0), option->rect.size()));
        p.end();
        m_picture = picture;
        m_key = key;
    }
    painter->drawPixmap(option->rect.topLeft(), m_picture);
}

// A fresh instance of the current style, made by name, becomes the base, and this proxy owns it.
KeptPictureStyle::KeptPictureStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void KeptPictureStyle::apply(QWidget *widget)
{
    auto *style = new KeptPictureStyle;
    style->setParent(widget);
    widget->setStyle(style);
}

void KeptPictureStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionToolBar *>(option);
    if (element != CE_ToolBar || !bar) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    drawKept(option, painter,
             {bar->toolBarArea, bar->positionOfLine, bar->positionWithinLine, int(bar->features), bar->lineWidth,
              bar->midLineWidth},
             [&](QPainter *p, const QRect &rect) {
                 QStyleOptionToolBar moved(*bar);
                 moved.rect = rect;
                 QProxyStyle::drawControl(element, &moved, p, widget);
             });
}

void KeptPictureStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                          QPainter *painter, const QWidget *widget) const
{
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // A scroll bar that fades in and out is animated: drawn as it is.
    if (control != CC_ScrollBar || !slider || styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    drawKept(option, painter,
             {int(slider->subControls), int(slider->activeSubControls), slider->orientation, slider->minimum,
              slider->maximum, slider->sliderPosition, slider->sliderValue, slider->singleStep, slider->pageStep,
              slider->upsideDown},
             [&](QPainter *p, const QRect &rect) {
                 QStyleOptionSlider moved(*slider);
                 moved.rect = rect;
                 QProxyStyle::drawComplexControl(control, &moved, p, widget);
             });
}

} // namespace workbook
