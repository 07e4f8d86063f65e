#pragma once

#include "ui/scriptedprompter.h"

#include <gtest/gtest.h>

namespace testsupport {

// Makes every prompter call the test did not queue fail the running test
// (with the prompter's description of the call) rather than throw, so one
// unexpected dialog is reported and the test goes on to its checks.
inline void failOnUnexpectedCalls(ui::ScriptedPrompter &prompter)
{
    prompter.setFailureHandler([](const QString &message) { ADD_FAILURE() << message.toStdString(); });
}

} // namespace testsupport
