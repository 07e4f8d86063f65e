/*
 * Records every text run a QPainter draws on it as a string and drops all other drawing. The
 * device gives QPainter its own engine, whose drawTextItem appends item.text(), and texts()
 * returns that list. metric() reports a 96 dpi, 32-bit, ratio-1 device of the constructed size, so
 * text is laid out the same way on every machine.
 */
#pragma once

// A paint device for tests: it keeps the texts drawn on it and draws
// nothing, so a test reads what a widget or a page painted.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QSize>
#include <QStringList>

class TextRecorder : public QPaintDevice
{
public:
    explicit TextRecorder(const QSize &size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return QPaintDevice::metric(m);
        }
    }

private:
    struct Engine : QPaintEngine {
        QStringList texts;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts.append(item.text()); }
        Type type() const override { return User; }
    };
    QSize m_size;
    // mutable because paintEngine() is const but must hand out a non-const engine that keeps
    // collecting texts.
    mutable Engine m_engine;
};
