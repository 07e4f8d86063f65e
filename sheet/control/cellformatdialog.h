#pragma once

// The cell-format dialog of the spreadsheet control: number format, alignment,
// font and protection.

#include "cell/cellformat.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QSpinBox;
class QDoubleSpinBox;

// The control's cell-format dialog: number format, alignment and layout,
// font, protection and hidden zeros of the selection.
class CellFormatDialog : public QDialog
{
    Q_OBJECT
public:
    CellFormatDialog(const cell::CellFormat &format, const QString &fontName, QWidget *parent = nullptr);

    // The format shown, with the user's changes.
    cell::CellFormat format() const;
    QString fontName() const;
    // Applies only the fields the user changed to target.
    void applyChanges(cell::CellFormat &target, int fontIndex) const;

    QComboBox *FormatType = nullptr;
    QSpinBox *Decimals = nullptr;
    QComboBox *HAlign = nullptr;
    QComboBox *VAlign = nullptr;
    QComboBox *Layout = nullptr;
    QFontComboBox *Font = nullptr;
    QDoubleSpinBox *FontSize = nullptr;
    QCheckBox *Bold = nullptr;
    QCheckBox *Italic = nullptr;
    QCheckBox *Underline = nullptr;
    QCheckBox *StrikeOut = nullptr;
    QCheckBox *ReadOnly = nullptr;
    QCheckBox *HideZero = nullptr;

private:
    cell::CellFormat m_initial;
    QString m_initialFont;
};
