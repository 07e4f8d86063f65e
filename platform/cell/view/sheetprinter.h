#pragma once

// The pages of one sheet as its print settings lay them out, printed,
// previewed or written as PDF.

#include "cell/sheet.h"

#include <QPageLayout>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QPainter;
class QPagedPaintDevice;
class QPrinter;
class QWidget;
class QDialog;

namespace text {
class SaveFilePath;
}

namespace cell {

class Workbook;

// The pages of one sheet as its print settings lay them out: paper,
// orientation, margins, scale (or fit to pages), page breaks, repeated
// title rows and columns, header and footer ("left|centre|right"; "&P" is
// the page number, "&N" the page count, "&D" the date, "&T" the time).
// One renderer serves the printer, the print preview and PDF files.
class SheetPrintLayout
{
public:
    SheetPrintLayout(const Workbook &workbook, int sheet);

    int pageCount() const { return int(m_rowSpans.size() * m_colSpans.size()); }
    // The page layout a device must have (full page, no device margins).
    QPageLayout pageLayout() const;
    double scale() const { return m_scale; }
    // Rows and columns printed on a page (0-based page number).
    QRect pageCells(int page) const;

    // Paints one page; the painter's device has pageLayout() and the given
    // resolution (dots per inch).
    void paintPage(QPainter &p, int page, int dpi) const;

private:
    struct Span { int first; int last; };
    void layoutSpans();
    QVector<Span> spans(bool rows, double available, int titleFirst, int titleLast) const;
    QString expand(const QString &text, int page) const;

    const Workbook &m_workbook;
    int m_sheet;
    PrintSettings m_settings;
    QRect m_area;
    QSizeF m_pagePx;     // page size in logical pixels
    QRectF m_contentPx;  // inside the margins
    double m_scale = 1.0;
    QVector<Span> m_rowSpans, m_colSpans;
};

// Renders pages fromPage..toPage (1-based, 0 = all) of a sheet on a paged
// device that has the layout's page layout.  False (with *error) when the
// device could not be painted on.
bool renderSheet(const Workbook &workbook, int sheet, QPagedPaintDevice &device, int dpi,
                 int fromPage = 0, int toPage = 0, QString *error = nullptr);
// Several sheets in order on one device, each with its own page layout
// (the page range applies to each sheet).
bool renderSheets(const Workbook &workbook, const QList<int> &sheets, QPagedPaintDevice &device, int dpi,
                  int fromPage = 0, int toPage = 0, QString *error = nullptr);
// Writes a sheet as a PDF file (replaced as a whole, never half written).
bool exportSheetPdf(const Workbook &workbook, int sheet, const QString &path,
                    QString *error = nullptr);
// Writes several sheets, in order, as one PDF file.
bool exportSheetsPdf(const Workbook &workbook, const QList<int> &sheets, const QString &path,
                     QString *error = nullptr);

// Prints pages of a sheet on a set-up printer (its page range, when one is
// chosen); a PDF file as the printer's output carries the characters drawn.
bool printSheet(const Workbook &workbook, int sheet, QPrinter &printer, QString *error = nullptr);
// Several sheets in order as one print job.
bool printSheets(const Workbook &workbook, const QList<int> &sheets, QPrinter &printer, QString *error = nullptr);

// Printing to a PDF file, made whole or not at all: while the object lives
// the printer writes to a temporary file beside the file named; finish()
// rewrites the text maps of what Qt's printer wrote, so that copied or
// searched text reads as the ideographs drawn (radicals that drawnText itself
// holds stay radicals), and puts it in place of the file named.  Output to a
// printer passes through untouched.
class PdfFileOutput
{
public:
    explicit PdfFileOutput(QPrinter &printer);
    ~PdfFileOutput();
    PdfFileOutput(const PdfFileOutput &) = delete;
    PdfFileOutput &operator=(const PdfFileOutput &) = delete;

    // False (with *error) when no temporary file could be made.
    bool ready(QString *error = nullptr) const;
    bool finish(const QString &drawnText, QString *error = nullptr);
    bool finish(const Workbook &workbook, const QList<int> &sheets, QString *error = nullptr);

private:
    bool install(const std::function<QByteArray(const QByteArray &)> &fix, QString *error);

    QPrinter &m_printer;
    QString m_target;
    std::unique_ptr<text::SaveFilePath> m_scratch;
};

// Printer set-up from and back into a sheet's print settings.
void applyPrintSettings(QPrinter &printer, const PrintSettings &settings);
void readPrintSettings(const QPrinter &printer, PrintSettings &settings);

// The interactive forms: the print dialog (or the default printer), the
// print preview and the page set-up.  They answer false when cancelled or
// when the output failed (*error says why; empty when cancelled).  On a
// machine without printers the sheets are printed to a PDF file the user
// names (prompter's save dialog).
bool printSheetInteractive(Workbook &workbook, int sheet, bool showDialog, QWidget *parent,
                           QString *error = nullptr);
// Several sheets as one job: one dialog (printer or PDF file), one output.
bool printSheetsInteractive(Workbook &workbook, const QList<int> &sheets, bool showDialog, QWidget *parent,
                            QString *error = nullptr);
bool previewSheet(Workbook &workbook, int sheet, QWidget *parent);
// exec runs the dialog modally (tests replace it); empty: QDialog::exec().
bool pageSetupDialog(Workbook &workbook, int sheet, QWidget *parent,
                     const std::function<int(QDialog &)> &exec = {});

} // namespace cell
