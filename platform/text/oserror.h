#pragma once

// The text of an operating-system error as the user is shown it.

#include <QString>

namespace text {

// The text of an operating-system error for the user: a Chinese explanation
// of the common causes followed by the system's own text in parentheses
// ("磁盘空间不足（No space left on device）"); the system's text alone for
// the rest.
QString systemErrorText(int err);
// The same for an error text the system gave (a file object's errorString):
// recognised by comparison with the system's texts of the common causes.
QString describeSystemError(const QString &systemText);
// The Chinese explanation alone of a text made that way, where a message
// gives the reason in Chinese only: a trailing parenthesis without Chinese
// after Chinese text is taken off ("磁盘空间不足（No space left on
// device）" becomes "磁盘空间不足").  A text without a Chinese explanation
// is returned as it is.
QString withoutSystemWords(const QString &text);

} // namespace text
