// The output text window (editing, saving and printing a statement) and the
// program-wide debug-mode flag.

#include "statout/frminfo.h"

#include "cell/view/sheetprinter.h"
#include "text/savefile.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontDialog>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <vector>

namespace {

// The program-wide flag that GetDebugMode returns. SetDebugMode writes it only when the new value
// differs, so callbacks hear about each real change once.
bool g_debugMode = false;
// The list is a function-local static, so it is built on first use and exists even when
// registration happens during static initialisation.
std::vector<TDebugModeEvent> &handlers()
{
    static std::vector<TDebugModeEvent> list;
    return list;
}

} // namespace

// Setting the flag to the value it already holds returns before any callback runs. Callbacks run
// in registration order over the snapshot, so a callback added or removed during the loop only
// affects the next change.
void SetDebugMode(bool Value)
{
    if (Value == g_debugMode)
        return;
    g_debugMode = Value;
    // A copy, so that a callback may unregister itself.
    const std::vector<TDebugModeEvent> list = handlers();
    for (const TDebugModeEvent &h : list) {
        try {
            // An entry with an empty std::function stays in the list but is skipped, both here and
            // in RegisterDebugModeHandler.
            if (h.Handler)
                h.Handler(Value);
        } catch (...) {
            // One failing callback does not keep the others from the news.
        }
    }
}

bool GetDebugMode()
{
    return g_debugMode;
}

void RegisterDebugModeHandler(const TDebugModeEvent &Handler)
{
    // The entry is stored before its first call, so it stays registered even when that call
    // throws.
    handlers().push_back(Handler);
    try {
        if (Handler.Handler)
            Handler.Handler(g_debugMode);
    } catch (...) {
        // As with every change: a failing callback is not the caller's error.
    }
}

// Entries are matched on Object and Key only; the function itself is never compared. Only the
// first match is erased, so a pair registered twice needs two calls. Returning straight after
// erase keeps the invalidated iterator from being used again.
bool UnregisterDebugModeHandler(const TDebugModeEvent &Handler)
{
    try {
        auto &list = handlers();
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->Object == Handler.Object && it->Key == Handler.Key) {
                list.erase(it);
                return true;
            }
    } catch (...) {
    }
    return false;
}

// The rich-text editor fills the window. The File menu leads to Save, Print and page set-up, the
// Edit menu acts on the editor, and the character menu leads to SetAlignment, ToggleWordWrap and
// the font dialog.
TfrmInfo::TfrmInfo(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("输出保存"));
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    resize(640, 480);
    Editor = new QTextEdit(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setAcceptRichText(true);
    Editor->setFrameShape(QFrame::NoFrame);
    Editor->setLineWrapMode(QTextEdit::WidgetWidth);
    setCentralWidget(Editor);

    QMenu *file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    actSave = file->addAction(QStringLiteral("保存"), this, [this] { Save(); });
    actSave->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    QAction *print = file->addAction(QStringLiteral("打印"), this, [this] { Print(); });
    print->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    // Page set-up edits the same QPrinter that Print uses later, so its choices carry over to
    // every following print from this window.
    file->addAction(QStringLiteral("打印设置"), this, [this] { QPageSetupDialog(&printer(), this).exec(); });
    file->addSeparator();
    file->addAction(QStringLiteral("退出"), this, &QWidget::close);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("编辑(&E)"));
    QAction *cut = edit->addAction(QStringLiteral("剪切"), Editor, &QTextEdit::cut);
    cut->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    QAction *copy = edit->addAction(QStringLiteral("拷贝"), Editor, &QTextEdit::copy);
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    QAction *paste = edit->addAction(QStringLiteral("粘贴"), Editor, &QTextEdit::paste);
    paste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    QAction *del = edit->addAction(QStringLiteral("删除"), this, [this] { Editor->textCursor().removeSelectedText(); });
    del->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    edit->addSeparator();
    QAction *all = edit->addAction(QStringLiteral("全选"), Editor, &QTextEdit::selectAll);
    all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    // Edit items are re-enabled each time the menu opens: paste only when the clipboard holds
    // text, and cut, copy and delete only while there is a selection.
    connect(edit, &QMenu::aboutToShow, this, [this, paste, cut, copy, del] {
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        paste->setEnabled(mime && mime->hasText());
        const bool selection = Editor->textCursor().hasSelection();
        cut->setEnabled(selection);
        copy->setEnabled(selection);
        del->setEnabled(selection);
    });

    QMenu *chars = menuBar()->addMenu(QStringLiteral("字符(&C)"));
    actLeft = chars->addAction(QStringLiteral("左对齐"), this, [this] { SetAlignment(Qt::AlignLeft); });
    actRight = chars->addAction(QStringLiteral("右对齐"), this, [this] { SetAlignment(Qt::AlignRight); });
    actCenter = chars->addAction(QStringLiteral("居中"), this, [this] { SetAlignment(Qt::AlignHCenter); });
    for (QAction *a : {actLeft, actRight, actCenter})
        a->setCheckable(true);
    actLeft->setChecked(true);
    chars->addSeparator();
    // Checked from the start because the editor was put into WidgetWidth wrapping above.
    actWrap = chars->addAction(QStringLiteral("字符回转"), this, [this] { ToggleWordWrap(); });
    actWrap->setCheckable(true);
    actWrap->setChecked(true);
    chars->addSeparator();
    chars->addAction(QStringLiteral("字体"), this, [this] {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, Editor->currentFont(), this);
        if (ok)
            Editor->setCurrentFont(font);
    });
}

QByteArray RichText(const QTextDocument &Document)
{
    // Rich text with the paragraphs, their alignment and the editor's font;
    // characters beyond ASCII as \uN with "?" for readers without Unicode.
    const QFont font = Document.defaultFont();
    // The header declares code page 936 and a single font, \f0, whose name is the document's
    // default font family.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0 ";
    for (const QChar c : font.family())
        rtf += c.unicode() < 128 ? QByteArray(1, char(c.unicode())) : "\\u" + QByteArray::number(qint16(c.unicode())) + "?";
    // Point size if set, otherwise pixels × 0.75. \fs counts half points, so 12 px gives 9 pt and
    // \fs18; the value is never below 2.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    rtf += ";}}\\f0\\fs" + QByteArray::number(std::max(2, int(points * 2))) + "\r\n";
    for (QTextBlock block = Document.begin(); block.isValid(); block = block.next()) {
        const Qt::Alignment a = block.blockFormat().alignment();
        // Right is tested before centre, and anything else becomes \ql, justified paragraphs
        // included.
        rtf += (a & Qt::AlignRight) ? "\\qr " : (a & Qt::AlignHCenter) ? "\\qc " : "\\ql ";
        for (const QChar c : block.text()) {
            const ushort u = c.unicode();
            // Backslash and braces are RTF control characters, so each one is written with a
            // preceding backslash.
            if (u == '\\' || u == '{' || u == '}')
                rtf += '\\', rtf += char(u);
            else if (u == '\t')
                rtf += "\\tab ";
            else if (u < 128)
                rtf += char(u);
            else
                rtf += "\\u" + QByteArray::number(qint16(u)) + "?";
        }
        rtf += "\\par\r\n";
    }
    rtf += "}";
    return rtf;
}

TfrmInfo::~TfrmInfo() = default;

QPrinter &TfrmInfo::printer()
{
    // One printer for the window, so that the page set-up holds for the
    // prints that follow it.
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Created on first use in high resolution and owned by the window, so it lives as long as the
    // window does.
    return *m_printer;
}

bool TfrmInfo::Print()
{
    QPrinter &target = printer();
    target.setDocName(windowFilePath());
    // Without a printer on this machine the text goes to a PDF file the
    // user names; no file named ends the command, as a cancelled print
    // dialog does.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ui::FileDialogOptions options;
        options.caption = QStringLiteral("打印到PDF文件");
        options.fileName = (windowFilePath().isEmpty() ? QStringLiteral("输出保存")
                                                      : QFileInfo(windowFilePath()).completeBaseName())
                           + QStringLiteral(".pdf");
        options.filter = QStringLiteral("PDF文件 (*.pdf)");
        options.defaultSuffix = QStringLiteral("pdf");
        const QString path = ui::prompter().saveFile(options);
        if (path.isEmpty())
            return false;
        target.setOutputFormat(QPrinter::PdfFormat);
        target.setOutputFileName(path);
    } else {
        QPrintDialog dialog(&target, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    // A PDF file is written whole and carries the characters drawn, not the
    // radicals of the font.
    cell::PdfFileOutput output(target);
    QString error;
    // Editor->print runs only when the output is ready. finish then also receives the plain text.
    if (output.ready(&error))
        Editor->print(&target);
    // ready() is asked again, so a failure before printing also reaches the warning, which shows
    // the PDF file name and the error text.
    if (!output.ready() || !output.finish(Editor->toPlainText(), &error)) {
        ui::prompter().warning(QStringLiteral("文件“%1”无法保存。\r\n%2").arg(target.outputFileName(), error));
        return false;
    }
    return true;
}

bool TfrmInfo::Save()
{
    ui::FileDialogOptions options;
    options.caption = QStringLiteral("保存");
    options.filter = QStringLiteral("Rich 文件 (*.rtf);;文本文件(*.txt) (*.txt);;所有文件 (*)");
    const QString name = ui::prompter().saveFile(options);
    if (name.isEmpty())
        return false;
    // Title and file path change before the write, so a failed write still leaves the window named
    // after the chosen file.
    setWindowTitle(QStringLiteral("输出保存  - ") + name);
    setWindowFilePath(name);
    QString error;
    // Whatever filter was picked, including the .txt one, the bytes written are RichText's RTF.
    if (!text::writeFileWhole(name, RichText(*Editor->document()), &error)) {
        ui::prompter().message(QStringLiteral("文件“%1”无法保存。\r\n%2").arg(name, error), QStringLiteral("错误"),
                               ui::Icon::Warning);
        return false;
    }
    // Saved, but the folder could not be synced.
    if (!error.isEmpty())
        ui::prompter().message(error, QStringLiteral("提示"), ui::Icon::Warning);
    // The modified flag is cleared only after a successful write, so closeEvent asks again after a
    // failed or cancelled save.
    Editor->document()->setModified(false);
    return true;
}

void TfrmInfo::SetAlignment(Qt::Alignment Alignment)
{
    // Exactly one of the three actions ends up checked when Alignment is one of them; any other
    // value unchecks all three.
    actLeft->setChecked(Alignment == Qt::AlignLeft);
    actRight->setChecked(Alignment == Qt::AlignRight);
    actCenter->setChecked(Alignment == Qt::AlignHCenter);
    Editor->setAlignment(Alignment);
}

void TfrmInfo::ToggleWordWrap()
{
    // wrap is true when the editor is currently NoWrap, so each call flips the mode. The
    // horizontal scroll bar is needed only without wrapping.
    const bool wrap = Editor->lineWrapMode() == QTextEdit::NoWrap;
    Editor->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    Editor->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    actWrap->setChecked(wrap);
}

void TfrmInfo::closeEvent(QCloseEvent *event)
{
    if (Editor->document()->isModified()) {
        const ui::Button answer = ui::prompter().message(
            QStringLiteral("文本内容有变更，但没有保存，是否保存？"), QStringLiteral("提示"), ui::Icon::Question,
            ui::Button::Yes | ui::Button::No | ui::Button::Cancel);
        if (answer == ui::Button::Cancel) {
            event->ignore();
            return;
        }
        // After Yes the window closes even if Save was cancelled or failed, because its result is
        // not checked.
        if (answer == ui::Button::Yes)
            Save();
    }
    event->accept();
}

QString ShowTextEditor(const QString &Text)
{
    // The window lives on the stack, and WA_DeleteOnClose is turned off, so closing only hides it
    // and the editor can still be read afterwards.
    TfrmInfo window(QApplication::activeWindow());
    window.setWindowModality(Qt::ApplicationModal);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.Editor->setPlainText(Text);
    window.Editor->document()->setModified(false);
    QEventLoop loop;
    window.show();
    // A local loop that waits for events until the window is hidden. Application modality keeps
    // input away from the other windows meanwhile.
    while (window.isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    QString text = window.Editor->toPlainText();
    // Splitting on LF and joining with CR LF: "a\nb" gives "a\r\nb\r\n", and an empty text gives
    // "\r\n".
    QStringList lines = text.split(QLatin1Char('\n'));
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}
