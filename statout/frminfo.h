#pragma once

// The output text window ("输出保存"), which shows a text (the SQL behind a
// statistics cell) for editing, saving and printing, and the debug-mode
// hub: one program-wide flag whose changes are told to registered
// callbacks.

#include <QMainWindow>
#include <QString>

#include <functional>

class QAction;
class QTextEdit;

// A callback with the object it belongs to; two callbacks are the same when
// both the object and the key match.
struct TDebugModeEvent
{
    const void *Object = nullptr;
    int Key = 0;
    std::function<void(bool)> Handler;
};

void SetDebugMode(bool Value);
bool GetDebugMode();
// Adds the callback and calls it at once with the current flag.
void RegisterDebugModeHandler(const TDebugModeEvent &Handler);
// Removes the first callback of that object and key; false when none.
bool UnregisterDebugModeHandler(const TDebugModeEvent &Handler);

class TfrmInfo : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmInfo(QWidget *parent = nullptr);

    QTextEdit *Editor = nullptr;
    QAction *actSave = nullptr;
    QAction *actLeft = nullptr;
    QAction *actRight = nullptr;
    QAction *actCenter = nullptr;
    QAction *actWrap = nullptr;

    // Saves through the save dialog; false when it was cancelled.
    bool Save();
    void SetAlignment(Qt::Alignment Alignment);
    void ToggleWordWrap();

protected:
    void closeEvent(QCloseEvent *event) override;
};

// The document as rich text (RTF): paragraphs, their alignment and the
// document's font.
QByteArray RichText(const class QTextDocument &Document);

// Shows Text modally in a new text window and returns the editor's text
// when it closes (lines ended by CR LF, with a final CR LF).
QString ShowTextEditor(const QString &Text);
