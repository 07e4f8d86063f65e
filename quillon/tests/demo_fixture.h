#pragma once

// The main window on a copy of the demo installation, with a scripted
// prompter, and a helper that inspects and closes the next modal window.

#include "quillon/formmain.h"
#include "workbook/globalsettings.h"

#include "testsupport.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace demotest {

inline const QString kSet = QStringLiteral("2024年度工资统计");

using testsupport::copyTree;

// Polls for a window that find returns (within the timeout), then runs
// inspect on it and closes it with close, also when inspect failed an
// assertion, so that a modal loop waiting for it always ends; *seen tells
// whether one came.  The returned timer may be deleted to stop waiting.
template <class W>
QTimer *onceShown(const std::function<W *()> &find, const std::function<void(W *)> &inspect,
                  const std::function<void(W *)> &close, bool *seen = nullptr, int timeoutMs = 20000)
{
    if (seen)
        *seen = false;
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, find, inspect, close, seen, clock, timeoutMs]() {
        W *window = find();
        if (!window && clock->elapsed() < timeoutMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (!window)
            return;
        if (seen)
            *seen = true;
        if (inspect)
            inspect(window);
        if (window->isVisible())
            close(window);
    });
    timer->start(20);
    return timer;
}

// Runs inspect on the next modal dialog that opens (within the timeout) and
// then closes it; *seen tells whether one came.
inline QTimer *onNextModal(const std::function<void(QDialog *)> &inspect, bool *seen = nullptr, int timeoutMs = 20000)
{
    return onceShown<QDialog>([]() { return qobject_cast<QDialog *>(QApplication::activeModalWidget()); }, inspect,
                              [](QDialog *dialog) { dialog->done(QDialog::Rejected); }, seen, timeoutMs);
}

// The modal windows a command opened while it ran.
struct ModalsSeen {
    int count = 0;
    QString firstClass;   // class name of the first one
    QString firstTitle;
    bool timedOut = false;
};

// Runs trigger and watches for modal windows until it returns: each one that
// comes is handed to inspect (which may answer it) and is then closed when
// still open.  The watch ends with the command, not after a fixed time, so a
// loaded machine only makes it longer; a modal still open after timeoutMs is
// closed all the same (timedOut), so that the test fails rather than hangs.
// ready, when given, holds a modal window back until it says the window can
// be driven (one that still loads while events run); one never ready within
// timeoutMs is closed as well.
inline ModalsSeen runCommand(const std::function<void()> &trigger,
                             const std::function<void(QWidget *)> &inspect = {}, int timeoutMs = 180000,
                             const std::function<bool(QWidget *)> &ready = {})
{
    ModalsSeen seen;
    QElapsedTimer clock;
    clock.start();
    QPointer<QWidget> handled;
    bool inspecting = false;
    const auto close = [](QWidget *w) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->done(QDialog::Rejected);
        else
            w->close();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (inspecting || modal == handled) {
            if (clock.elapsed() > timeoutMs) {
                seen.timedOut = true;
                close(modal);
            }
            return;
        }
        if (ready && !ready(modal)) {
            if (clock.elapsed() > timeoutMs) {
                seen.timedOut = true;
                close(modal);
            }
            return;
        }
        handled = modal;
        if (++seen.count == 1) {
            seen.firstClass = QString::fromLatin1(modal->metaObject()->className());
            seen.firstTitle = modal->windowTitle();
        }
        if (inspect) {
            inspecting = true;
            inspect(modal);
            inspecting = false;
        }
        if (handled && handled->isVisible())
            close(handled);
    });
    poll.start(20);
    trigger();
    return seen;
}

// A modal window waiting in an event loop of its own: one opened from a test
// body (which runs outside any loop) that has done setting itself up.
inline bool inOwnEventLoop(QWidget *)
{
    return QThread::currentThread()->loopLevel() > 0;
}

class DemoWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString demo = testsupport::programDir();
        ASSERT_TRUE(QFile::exists(demo + QStringLiteral("/zorazud.ini"))) << "demo installation not built";
        ASSERT_TRUE(copyTree(demo, dir.path()));
        paths::setProgramDir(dir.path());
        workbook::ResetGlobalSettings();
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
    }
    void TearDown() override
    {
        window.reset();
        ui::Prompter::setInstance(nullptr);
        paths::setProgramDir(QString());
        workbook::ResetGlobalSettings();
    }
    void start()
    {
        window = std::make_unique<workbook::TFormMain>(nullptr, false);
        window->NoYearDialog = true;
        window->show();
    }
    QString setFile(const QString &name) const
    {
        return dir.path() + QStringLiteral("/报表/") + kSet + QLatin1Char('/') + name;
    }
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    ui::ScriptedPrompter prompter;
    std::unique_ptr<workbook::TFormMain> window;
};

} // namespace demotest
