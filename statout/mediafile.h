#pragma once

// The media library binding.  The outside media library "Sarnet" finds
// picture files for the image field of a statistics query.  It is loaded on
// first use from the program directory as lib<Name>.so ("Sarnet.dll" ->
// libSarnet.so) and stays loaded until the program ends.  Its one function
// has this C interface (texts UTF-8, NUL-terminated):
//
//   extern "C" int GetOneMediaFilePath(char *fileName, int capacity,
//                                      const char *iniFile,
//                                      const char *fieldValues,
//                                      const char *kind);
//
// It writes the file path (possibly followed by "," and more) into fileName,
// at most capacity bytes with the terminating NUL, and returns the length of
// the whole path (more than capacity - 1 when it did not fit, in which case
// it is called again with room enough); a negative result means none.

#include <QString>

// FileName receives the library's answer; it keeps its value when the
// library or its function is missing (loading is tried again next time).
void GetMediaFilePath(const QString &IniFile, const QString &FieldValues, const QString &Kind,
                      QString &FileName, const QString &DllName = QStringLiteral("Sarnet.dll"));
