#pragma once

// Painting helpers of the main window: a guard that holds a widget's
// painting back while work runs, and a style that draws toolbar
// backgrounds and scroll bars from kept pictures.

#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>

#include <initializer_list>

namespace workbook {

// Keeps a widget from painting while it is alive; the widget paints once
// afterwards.  Nested guards leave the outermost one to do that.
class FreezePainting
{
public:
    explicit FreezePainting(QWidget *widget) : m_widget(widget), m_was(widget && widget->updatesEnabled())
    {
        if (m_was)
            m_widget->setUpdatesEnabled(false);
    }
    ~FreezePainting()
    {
        if (m_was && m_widget)
            m_widget->setUpdatesEnabled(true);
    }
    FreezePainting(const FreezePainting &) = delete;
    FreezePainting &operator=(const FreezePainting &) = delete;

private:
    QPointer<QWidget> m_widget;
    bool m_was;
};

// Draws a widget's toolbar background or scroll bar from a picture of it
// kept between paints, drawn again only when what it shows changes.  Styles
// draw both with gradients and translucent lines, which the raster engine
// blends line by line through its thread pool at every repaint of the
// window.  One style per widget: each keeps the picture of its own widget.
class KeptPictureStyle : public QProxyStyle
{
public:
    KeptPictureStyle();

    // Gives widget this style; the style goes with the widget.  Its
    // children keep theirs: a widget's style is not passed on.
    static void apply(QWidget *widget);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;

private:
    // draw(painter, rect) draws the element into rect of painter.
    template <typename Draw>
    void drawKept(const QStyleOption *option, QPainter *painter, std::initializer_list<qint64> own,
                  const Draw &draw) const;

    mutable QList<qint64> m_key;
    mutable QPixmap m_picture;
};

} // namespace workbook
