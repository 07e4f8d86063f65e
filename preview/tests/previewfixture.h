#pragma once

// The fixture of the preview tests: a set database with a dictionary view, a
// scripted prompter and window helpers.

#include "ado/connection.h"
#include "ui/scriptedprompter.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// A set database with the dictionary view ufield over two tables:
//   A01 "单位信息": A0101 单位名称, A0105 性别 (code table), A0107 人数, A0108 工资
//   B01 "补充信息": A0107 职工人数
// and the rows of A01 with their code texts in CODE.
class PreviewFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString path(const QString &name) const { return dir.filePath(name); }
    // The statement of the usual result: codes and their texts side by side.
    static QString resultSql();

    QTemporaryDir dir;
    ado::Connection db;
    ui::ScriptedPrompter prompter;
    std::unique_ptr<ui::ScopedPrompter> scope;
};

// Runs action on the first visible top-level widget of that object name as
// soon as it shows (polling, so it also works while a modal loop runs).
void onWindow(const QString &objectName, std::function<void(QWidget *)> action);
// The visible top-level widgets of that object name.
QList<QWidget *> visibleWindows(const QString &objectName);
// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &file);
// One entry of a zip file (an .xlsx part); empty when it is missing.
QByteArray zipEntry(const QString &file, const char *name);
// Writes a picture of the widget into the test artefacts.
void grab(QWidget *w, const QString &name);
