// The borderless start picture, kept on top and centred while the program
// starts.

#include "ui/formstartimage.h"

#include "ui/prompter.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace ui {

// The window flags make it a separate top-level window with no frame that stays above other
// windows; it is not a dialog, so it takes no part in modality.
TFormStartImage::TFormStartImage(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormStartImage"));
    // Stays on top, but never over a question the user must answer.
    setProperty(ui::kHideDuringPromptProperty, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    layout->addWidget(Image1);
    // With a fixed size constraint the window always takes its layout's size hint, so after
    // loadPicture fixes the label's size the window is exactly the picture's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    // The timer only runs between FormShow and FormHide, so nothing is raised while the window is
    // hidden.
    connect(Timer1, &QTimer::timeout, this, &TFormStartImage::KeepOnTop);
}

TFormStartImage::~TFormStartImage()
{
    // Restores the override cursor if the window is destroyed while still shown; m_cursorSet keeps
    // a second FormHide from restoring it twice.
    FormHide();
}

bool TFormStartImage::loadPicture(const QString &fileName)
{
    QPixmap picture;
    // On failure the label keeps its old picture and the window keeps its size.
    if (!picture.load(fileName))
        return false;
    Image1->setPixmap(picture);
    Image1->setFixedSize(picture.size());
    adjustSize();
    return true;
}

int TFormStartImage::roundHalfEven(double value)
{
    // Ties go to the even integer: 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0.
    return int(std::nearbyint(value)); // default rounding mode: to nearest, ties to even
}

int TFormStartImage::centredOffset(int screenExtent, int windowExtent)
{
    // For example, a screen 1920 wide and a window 601 wide give 1319 / 2 = 659.5, which rounds to
    // 660, while a window 603 wide gives 658.5, which rounds to 658. A window wider than the
    // screen gives a negative offset.
    return roundHalfEven((screenExtent - windowExtent) / 2.0);
}

void TFormStartImage::CenterOnScreen()
{
    // A widget not yet on a screen falls back to the primary screen; with no screen at all the
    // window stays where it is.
    QScreen *scr = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!scr)
        return;
    const QRect area = scr->geometry();
    const QSize size = frameGeometry().size();
    // The offsets are added to the screen's top-left corner, so the window is centred on a second
    // screen whose origin is not 0,0. The full screen geometry is used, not the available area.
    move(area.left() + centredOffset(area.width(), size.width()),
         area.top() + centredOffset(area.height(), size.height()));
}

void TFormStartImage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TFormStartImage::hideEvent(QHideEvent *event)
{
    FormHide();
    QWidget::hideEvent(event);
}

void TFormStartImage::FormShow()
{
    // Qt keeps override cursors on a stack that needs one restore per set, so repeated show events
    // without a hide must not push the cursor again.
    if (!m_cursorSet) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursorSet = true;
    }
    Timer1->start();
    raise();
}

void TFormStartImage::FormHide()
{
    if (Timer1)
        Timer1->stop();
    if (m_cursorSet) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
}

void TFormStartImage::KeepOnTop()
{
    raise();
    // repaint draws at once instead of waiting for the event loop, which may be busy while the
    // program starts.
    repaint();
}

} // namespace ui
