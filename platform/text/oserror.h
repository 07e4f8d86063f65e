#pragma once

// The text of an operating-system error as the user is shown it.

#include <QString>

namespace text {

// The text of an operating-system error for the user, in Chinese
// ("磁盘空间不足"); an error without a text of its own is given with its
// number ("系统错误（错误号 71）").
QString systemErrorText(int err);
// The same for an error text the system gave (a file object's errorString):
// recognised by comparison with the system's texts of every error number;
// any other text is returned as it is.
QString describeSystemError(const QString &systemText);
// The Chinese explanation alone of a text made that way, where a message
// gives the reason in Chinese only: a trailing parenthesis without Chinese
// after Chinese text is taken off ("磁盘空间不足（No space left on
// device）" becomes "磁盘空间不足").  A text without a Chinese explanation
// is returned as it is.
QString withoutSystemWords(const QString &text);

} // namespace text
