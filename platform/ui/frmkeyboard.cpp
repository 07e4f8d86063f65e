// The on-screen password keyboard: its keys and what they type.

#include "ui/frmkeyboard.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// Button texts treat "&" as a mnemonic marker; a key showing "&" holds "&&".
QString captionFor(const QString &character)
{
    // A key for "&" gets the caption "&&", which the button shows as "&"; keyCharacter undoes the
    // doubling.
    QString caption = character;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

TFrmKeyboard::TFrmKeyboard(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmKeyboard"));
    setWindowTitle(QStringLiteral("密码输入"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(349, 305);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("密码："), this));
    EdtPwd = new QLineEdit(this);
    EdtPwd->setObjectName(QStringLiteral("EdtPwd"));
    // Only the key buttons write to the edit box; it holds one "*" per key pressed and never the
    // typed characters.
    EdtPwd->setReadOnly(true);
    EdtPwd->setEchoMode(QLineEdit::Password);
    top->addWidget(EdtPwd);
    layout->addLayout(top);

    RzPanel1 = new QFrame(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setFrameShape(QFrame::StyledPanel);
    auto *grid = new QGridLayout(RzPanel1);
    grid->setSpacing(2);

    const QString digits = QStringLiteral("1234567890");
    const QString letters = QStringLiteral("qwertyuiopasdfghjklzxcvbnm");
    const QStringList signs = {QStringLiteral("~"), QStringLiteral("!"), QStringLiteral("@"),
                               QStringLiteral("#"), QStringLiteral("$"), QStringLiteral("%"),
                               QStringLiteral("^"), QStringLiteral("&"), QStringLiteral("*"),
                               QStringLiteral("("), QStringLiteral(")")};
    // Keys take no focus and are never auto-default, so Enter still reaches the default OK button.
    // Each key is appended to m_keys, giving 10 digits, 26 letters and 11 signs in that order.
    auto addKey = [&](const QString &character, const QString &name, int row, int col) {
        auto *key = new QPushButton(captionFor(character), RzPanel1);
        key->setObjectName(name);
        key->setAutoDefault(false);
        key->setFocusPolicy(Qt::NoFocus);
        key->setFixedSize(28, 28);
        grid->addWidget(key, row, col);
        m_keys.append(key);
    };
    // Digits go in row 0, columns 0 to 9, so "0" is D10.
    for (int i = 0; i < digits.size(); ++i)
        addKey(digits.mid(i, 1), QStringLiteral("D%1").arg(i + 1), 0, i);
    // Letters in keyboard rows of 10, 9 and 7 keys, named N1 .. N26.
    for (int i = 0; i < letters.size(); ++i) {
        // Example: i = 12 is "d", which lands in row 2, column 2; i = 19 is "z", which starts row
        // 3 at column 0.
        const int row = i < 10 ? 1 : (i < 19 ? 2 : 3);
        const int col = i < 10 ? i : (i < 19 ? i - 10 : i - 19);
        addKey(letters.mid(i, 1), QStringLiteral("N%1").arg(i + 1), row, col);
    }
    for (int i = 0; i < signs.size(); ++i)
        addKey(signs.at(i), QStringLiteral("S%1").arg(i + 1), 4 + i / 10, i % 10);
    Btncase = new QPushButton(QStringLiteral("切换大小写"), RzPanel1);
    Btncase->setObjectName(QStringLiteral("Btncase"));
    Btncase->setAutoDefault(false);
    // The case button sits in row 5 beside ")", spanning columns 2 to 5.
    grid->addWidget(Btncase, 5, 2, 1, 4);
    layout->addWidget(RzPanel1);

    auto *bottom = new QHBoxLayout;
    RzButton48 = new QPushButton(QStringLiteral("确  定"), this);
    RzButton48->setObjectName(QStringLiteral("RzButton48"));
    RzButton48->setDefault(true);
    RzButton49 = new QPushButton(QStringLiteral("关  闭"), this);
    RzButton49->setObjectName(QStringLiteral("RzButton49"));
    RzButton49->setAutoDefault(false);
    RzButton50 = new QPushButton(QStringLiteral("清 空"), this);
    RzButton50->setObjectName(QStringLiteral("RzButton50"));
    RzButton50->setAutoDefault(false);
    bottom->addStretch();
    bottom->addWidget(RzButton48);
    bottom->addWidget(RzButton49);
    bottom->addWidget(RzButton50);
    layout->addLayout(bottom);

    connect(RzButton48, &QPushButton::clicked, this, &QDialog::accept);
    connect(RzButton49, &QPushButton::clicked, this, &QDialog::reject);
    connect(RzButton50, &QPushButton::clicked, this, &TFrmKeyboard::ClearPassword);
    connect(Btncase, &QPushButton::clicked, this, &TFrmKeyboard::BtncaseClick);
    // Must run after every key exists, because FormCreate connects only the keys already in
    // m_keys.
    FormCreate();
}

void TFrmKeyboard::FormCreate()
{
    // True means the next press of Btncase switches the letters to upper case.
    m_caseFlag = true;
    for (QPushButton *key : std::as_const(m_keys))
        connect(key, &QPushButton::clicked, this, [this, key] { KeyClick(key); });
}

QString TFrmKeyboard::keyCharacter(const QPushButton *key)
{
    QString caption = key->text();
    // The character is read from the caption at click time, so letters are typed in whichever case
    // is currently shown.
    return caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QPushButton *TFrmKeyboard::keyFor(const QString &character) const
{
    // Compares against current captions, so after a case switch "a" is not found but "A" is;
    // returns the first match.
    for (QPushButton *key : m_keys)
        if (keyCharacter(key) == character)
            return key;
    return nullptr;
}

void TFrmKeyboard::KeyClick(QPushButton *key)
{
    // One "*" is appended per key regardless of the character, so the mask length equals the
    // length of FPassword.
    EdtPwd->setText(EdtPwd->text() + QLatin1Char('*'));
    FPassword += keyCharacter(key);
}

void TFrmKeyboard::BtncaseClick()
{
    // Letter keys are found by object name (N1 to N26) on the panel; a name that is missing is
    // skipped, and digit and sign keys are never touched.
    for (int i = 1; i <= 26; ++i) {
        auto *key = RzPanel1->findChild<QPushButton *>(QStringLiteral("N%1").arg(i));
        if (!key)
            continue;
        key->setText(m_caseFlag ? key->text().toUpper() : key->text().toLower());
    }
    // The flag flips once per press, so presses alternate between upper and lower case.
    m_caseFlag = !m_caseFlag;
}

void TFrmKeyboard::ClearPassword()
{
    EdtPwd->clear();
    // Clears both together so the mask and the password stay the same length.
    FPassword.clear();
}

} // namespace ui
