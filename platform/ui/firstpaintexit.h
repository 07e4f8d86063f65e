#pragma once

// Start-up timing of a program: when QUILLON_FIRST_PAINT_EXIT holds the
// monotonic clock reading (std::chrono::steady_clock, in nanoseconds) taken
// as the process was started, the program prints "first paint <ms> ms", the
// time from then to the end of the first paint of the watched widget, and
// ends.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <memory>

namespace ui {

class FirstPaintExit : public QObject
{
public:
    // The watcher of `widget` when the variable is set, else null.
    static std::unique_ptr<FirstPaintExit> install(QWidget *widget)
    {
        if (!widget || !qEnvironmentVariableIsSet("QUILLON_FIRST_PAINT_EXIT"))
            return nullptr;
        auto watcher = std::unique_ptr<FirstPaintExit>(
            new FirstPaintExit(qgetenv("QUILLON_FIRST_PAINT_EXIT").toLongLong()));
        widget->installEventFilter(watcher.get());
        return watcher;
    }

    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // Queued: runs once this paint is over.
            QTimer::singleShot(0, this, [this] {
                std::printf("first paint %.3f ms\n", double(nowNs() - m_startNs) / 1e6);
                std::fflush(stdout);
                m_done = true;
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }
    // The time was printed: the program may end (an exit asked for before
    // the message loop runs is lost).
    bool done() const { return m_done; }

private:
    explicit FirstPaintExit(qint64 startNs) : m_startNs(startNs) {}
    qint64 m_startNs;
    bool m_seen = false;
    bool m_done = false;
};

} // namespace ui
