#pragma once

// Distribution files (.EXR): how a report set travels to the units that
// receive it with 接收报表.

#include <QString>
#include <QStringList>

namespace demo {

// The memo file a distribution file carries beside the set's files.
inline constexpr char kDistributionMemo[] = "memo_vnqpls.txt";

// The memo's bytes: the set's directory name followed by a backslash, then
// the description's lines, joined by CR LF, in code page 936 (what every
// receiving program reads).  Throws std::runtime_error for a character that
// code page 936 lacks.
QByteArray distributionMemo(const QString &setName, const QString &description);

// Packs a report-set directory into a distribution file: every file at the
// top of the directory except data.mdf (the receiving installation builds
// its own from its unit list) and hidden files, each stored under its bare
// name, plus the memo.  Sub-directories are left out, since a receipt does
// not take them over.  The set's name is the directory's name; Reports.cel
// is required.  An existing file of that name is replaced only once the new
// one is complete.  Returns the stored names; throws std::runtime_error.
QStringList packDistribution(const QString &setDirectory, const QString &description, const QString &exrFile);

} // namespace demo
