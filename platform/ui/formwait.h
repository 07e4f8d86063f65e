#pragma once

// The wait window shown during long operations: a message and a progress bar.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

// The wait window shown during long operations: a message and a progress
// bar.  Callers show and hide it themselves and drive it with SetProgress.
class TFormWait : public QDialog
{
    Q_OBJECT
public:
    explicit TFormWait(QWidget *parent = nullptr);

    // Makes the bar visible and sets position, then maximum, then step
    // (negative values count as 0), then lets pending events run, at most
    // once per kFrameMs: a long job reports far more steps than can be
    // shown, and each round of events repaints the windows.  The position
    // is set before the maximum, so a position above the previous maximum
    // is held at that maximum until a later call.  A maximum of 0 shows an
    // empty bar.
    void SetProgress(int Position, int Max, int Step);
    static constexpr qint64 kFrameMs = 50;

    int position() const { return m_position; }
    int maximum() const { return m_max; }
    int step() const { return m_step; }

    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPushButton *btnOK = nullptr;

private:
    void applyToBar();

    int m_position = 0;
    int m_max = 100;
    int m_step = 10;
    QElapsedTimer m_frame;   // since events last ran in SetProgress
};

// The one wait window of the program (none until created).
extern QPointer<TFormWait> FormWait;

// Creates FormWait when it does not exist, owned by `owner` (the main
// window; with none it lives until the application quits), and returns it.
TFormWait *EnsureFormWait(QWidget *owner = nullptr);

} // namespace ui
