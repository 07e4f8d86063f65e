// The hourglass cursor guard.

#include "ui/waitcursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {

WaitCursor::WaitCursor()
{
    // Without a QGuiApplication no cursor is pushed and m_active stays false, so release() never
    // pops a cursor that this guard did not push.
    if (qGuiApp) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        m_active = true;
    }
}

WaitCursor::~WaitCursor()
{
    release();
}

void WaitCursor::release()
{
    if (m_active && qGuiApp)
        QGuiApplication::restoreOverrideCursor();
    m_active = false;
}

} // namespace ui
