#pragma once

// The borderless start picture shown while a program starts.

#include <QWidget>

class QLabel;
class QTimer;

namespace ui {

// The borderless start picture: stays on top, sized to its picture and
// centred on the screen.  While shown the hourglass cursor is set, and a
// 500 ms timer keeps bringing the window to the front so that windows
// created behind it do not cover it.  The caller loads the picture into
// Image1 (or calls loadPicture) before showing the window.
class TFormStartImage : public QWidget
{
    Q_OBJECT
public:
    explicit TFormStartImage(QWidget *parent = nullptr);
    ~TFormStartImage() override;

    // Loads a picture file into Image1 and sizes the window to it; false
    // when the file cannot be read.
    bool loadPicture(const QString &fileName);
    void CenterOnScreen();
    // Delphi's Round: halves go to the even neighbour.
    static int roundHalfEven(double value);
    // (screen - window) / 2, rounded as above.
    static int centredOffset(int screenExtent, int windowExtent);

    QLabel *Image1 = nullptr;
    QTimer *Timer1 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void FormShow();
    void FormHide();
    // Each tick of Timer1: keeps the picture on top of windows opened meanwhile.
    void KeepOnTop();

    bool m_cursorSet = false;
};

} // namespace ui
