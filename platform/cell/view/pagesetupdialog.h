#pragma once

// The page set-up dialog of one sheet's print settings.

#include "cell/sheet.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace cell {

// Page set-up of one sheet: paper, orientation, margins, scale or fit to
// pages, centring, grid lines, header and footer ("left|centre|right") and
// the title rows repeated on every page.
class PageSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PageSetupDialog(const PrintSettings &settings, QWidget *parent = nullptr);
    PrintSettings settings() const;

    QComboBox *Paper = nullptr;
    QRadioButton *Portrait = nullptr;
    QRadioButton *Landscape = nullptr;
    QDoubleSpinBox *MarginLeft = nullptr, *MarginTop = nullptr, *MarginRight = nullptr, *MarginBottom = nullptr;
    QDoubleSpinBox *HeaderMargin = nullptr, *FooterMargin = nullptr;
    QSpinBox *Scale = nullptr;
    QSpinBox *FitWide = nullptr, *FitTall = nullptr;
    QCheckBox *CenterH = nullptr, *CenterV = nullptr, *GridLines = nullptr;
    QLineEdit *Header[3] = {};
    QLineEdit *Footer[3] = {};
    QSpinBox *TitleFirst = nullptr, *TitleLast = nullptr;

private:
    PrintSettings m_settings;
};

} // namespace cell
