#pragma once

// The on-screen password keyboard.

#include <QDialog>
#include <QList>

class QFrame;
class QLineEdit;
class QPushButton;

namespace ui {

// The on-screen password keyboard.  Each key appends its character to the
// password (FPassword) and a "*" to the edit box; the caller shows the
// window modally and reads FPassword on OK.
class TFrmKeyboard : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmKeyboard(QWidget *parent = nullptr);

    QString password() const { return FPassword; }
    // The character a key types: its caption as shown.
    static QString keyCharacter(const QPushButton *key);
    // The key buttons on the panel in creation order (47 keys).
    const QList<QPushButton *> &keys() const { return m_keys; }
    // The key that types `character`, or nullptr.
    QPushButton *keyFor(const QString &character) const;

    QLineEdit *EdtPwd = nullptr;
    QFrame *RzPanel1 = nullptr;
    QPushButton *Btncase = nullptr;
    QPushButton *RzButton48 = nullptr; // 确  定
    QPushButton *RzButton49 = nullptr; // 关  闭
    QPushButton *RzButton50 = nullptr; // 清 空

    QString FPassword;

private:
    void FormCreate();
    void KeyClick(QPushButton *key);
    void BtncaseClick();
    // 清 空 (button RzButton50)
    void ClearPassword();

    QList<QPushButton *> m_keys;
    bool m_caseFlag = true;
};

} // namespace ui
