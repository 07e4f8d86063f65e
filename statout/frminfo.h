#pragma once

// The output text window ("输出保存"), which shows a text (the SQL behind a
// statistics cell) for editing, saving and printing, and the debug-mode
// hub: one program-wide flag whose changes are told to registered
// callbacks.

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QPrinter;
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
    ~TfrmInfo() override;

    QTextEdit *Editor = nullptr;
    QAction *actSave = nullptr;
    QAction *actLeft = nullptr;
    QAction *actRight = nullptr;
    QAction *actCenter = nullptr;
    QAction *actWrap = nullptr;

    // Saves through the save dialog; false when it was cancelled.
    bool Save();
    // 打印: the print dialog, or a PDF file on a machine without printers;
    // false when cancelled or nothing could be printed.
    bool Print();
    // The window's printer, set up by 打印设置 and used by 打印.
    QPrinter &printer();
    void SetAlignment(Qt::Alignment Alignment);
    void ToggleWordWrap();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<QPrinter> m_printer;
};

// The document as rich text (RTF): paragraphs, their alignment and the
// document's font.
QByteArray RichText(const class QTextDocument &Document);

// Shows Text modally in a new text window and returns the editor's text
// when it closes (lines ended by CR LF, with a final CR LF).
QString ShowTextEditor(const QString &Text);
