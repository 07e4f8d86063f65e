// The wait window: a message and a progress bar over long operations, on top
// of everything but questions.

#include "ui/formwait.h"

#include "ui/prompter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

QPointer<TFormWait> FormWait;

TFormWait::TFormWait(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint
                          | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormWait"));
    // Stays on top, but never over a question the user must answer.
    setProperty(ui::kHideDuringPromptProperty, true);
    setWindowTitle(QStringLiteral("信息"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    Label1 = new QLabel(QStringLiteral("正在处理数据，请稍候..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFixedHeight(49);
    layout->addWidget(Label1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    layout->addWidget(ProgressBar1);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addStretch();
    layout->addLayout(buttons);
    resize(294 + 14, 72 + 14); // the layout grows it to fit the button
    applyToBar();
}

void TFormWait::applyToBar()
{
    // QProgressBar treats a range of 0..0 as "busy" and animates; show an
    // empty bar instead.  The bar repaints itself at once on a change; with
    // updates held it is drawn with the rest of the window when events run.
    const bool updates = ProgressBar1->updatesEnabled();
    ProgressBar1->setUpdatesEnabled(false);
    ProgressBar1->setRange(0, std::max(m_max, 1));
    ProgressBar1->setValue(m_max == 0 ? 0 : m_position);
    ProgressBar1->setUpdatesEnabled(updates);
}

void TFormWait::SetProgress(int Position, int Max, int Step)
{
    ProgressBar1->setVisible(true);
    m_position = std::min(std::max(Position, 0), m_max);
    m_max = std::max(Max, 0);
    m_position = std::min(m_position, m_max);
    m_step = std::max(Step, 0);
    applyToBar();
    if (m_frame.isValid() && m_frame.elapsed() < kFrameMs)
        return;
    QCoreApplication::processEvents();
    m_frame.start();
}

TFormWait *EnsureFormWait(QWidget *owner)
{
    if (!FormWait) {
        FormWait = new TFormWait(owner);
        if (!owner && qApp)
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, FormWait.data(),
                             &QObject::deleteLater);
    }
    return FormWait;
}

} // namespace ui
