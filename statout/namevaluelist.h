#pragma once

// The name=value texts of the layout protocol and the chart settings, and
// the checked whole numbers read from them.

#include <QString>
#include <QStringList>

#include <stdexcept>

// A value that is not a whole number where one is required (the settings
// texts of the layout protocol, the chart settings).
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(const QString &Message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The whole number of a text, or EConvertError.
int StrToIntChecked(const QString &Text);

// A text of name=value lines as the layout protocol carries it.  A name is
// matched without regard to case against the part of a line before its
// first "="; the value is the rest of that line.
class TNameValueList
{
public:
    void SetText(const QString &Text);
    QString Text() const { return m_lines.join(QStringLiteral("\r\n")); }
    int Count() const { return int(m_lines.size()); }
    bool HasName(const QString &Name) const { return indexOf(Name) >= 0; }
    QString Value(const QString &Name) const;
    // Replaces the value of the first line of that name, or appends a line.
    void SetValue(const QString &Name, const QString &Value);
    // Value(Name) as a whole number; EConvertError when it is not one.
    int IntValue(const QString &Name) const { return StrToIntChecked(Value(Name)); }

private:
    int indexOf(const QString &Name) const;
    QStringList m_lines;
};
