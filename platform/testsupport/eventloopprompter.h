#pragma once

// A scripted prompter whose save dialog runs the event loop a moment before it
// answers.

#include "ui/scriptedprompter.h"

#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// A scripted prompter whose save dialog lets the event loop run for a
// moment before it answers, as a real file dialog does while it is open.
struct EventLoopPrompter : ui::ScriptedPrompter
{
    QString saveFile(const ui::FileDialogOptions &options) override
    {
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
        return ScriptedPrompter::saveFile(options);
    }
};

} // namespace testsupport
