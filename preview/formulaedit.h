#pragma once

// The expression editor of computed columns and the dialog naming a kept
// expression.

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace preview {

class DataSet;

// Asks for the name under which an expression is kept.
class TfrmBDSName : public QDialog
{
    Q_OBJECT
public:
    TfrmBDSName(const QStringList &existing, QWidget *parent = nullptr);
    QLineEdit *edtBDSName;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QString name() const;
    void btnOKClick();

private:
    QStringList m_existing;
};

// The formula editor: builds an arithmetic expression from the current
// record's numeric fields, digits and operators; the database of the data
// set's connection computes it.  Expressions can be kept by name in an INI file.
class TfrmformulaEdit : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmformulaEdit(QWidget *parent = nullptr);

    void SetIniFileName(const QString &FileName) { m_iniFile = FileName; }
    QString iniFileName() const { return m_iniFile; }
    void SetSectionSuffix(const QString &Suffix) { m_suffix = Suffix; }
    void SetCaptions(const QStringList &captions) { m_captions = captions; }
    void LoadFields(DataSet *ds);
    QString GetTargetFieldName() const;
    void GetResult(QString &Value) const { Value = m_lastResult; }

    // The statement and its values for the current tokens (for the
    // connection's dialect); empty when there are no tokens.
    QString statement(QList<QVariant> *values = nullptr) const;
    // The same in T-SQL (variables declared per operand) or with parameters.
    QString statementText(bool tsql, QList<QVariant> *values = nullptr) const;
    bool Evaluate(QString &result);

    // Token editing as the keypad and the operand list do it.
    void addToken(const QString &text);
    void addOperand(int index);   // index into the operand list
    void removeLastToken();
    void clearAll();
    QStringList tokens() const { return m_tokens; }
    QString sectionName() const;
    QStringList expressionNames() const;
    // Loads a named expression (as a double-click on the list does).
    bool loadExpression(const QString &name);
    // The INI value of the current expression.
    QString iniValue() const;

    QComboBox *cbFieldList;
    QLineEdit *edtResult;
    QPlainTextEdit *moDBS;
    QListWidget *lbXXX;
    QListWidget *lbBDSList;
    QPushButton *btnClearAll;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnGJ;
    QPushButton *btnAdd;
    QPushButton *btnModify;
    QPushButton *btnDelete;
    QWidget *plControl;

    void btnOKClick();
    void btnGJClick();
    void btnAddClick();
    void btnModifyClick();
    void btnDeleteClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString operandItem(int index) const;
    int operandIndexOfItem(const QString &item) const;
    int operandIndexOfName(const QString &name) const;
    void recompute();
    void reloadNames();
    bool writeExpression(const QString &name);

    QPointer<DataSet> m_ds;
    QStringList m_captions;
    QStringList m_operandNames;
    QStringList m_operandValues;
    QStringList m_operandLabels;   // captions by operand
    QStringList m_tokens;
    QStringList m_values;
    QString m_iniFile;
    QString m_suffix;
    QString m_loadedName;
    QString m_lastResult;
    int m_narrowWidth = 0;
};

} // namespace preview
