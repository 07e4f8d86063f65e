#pragma once

// The message texts of the archive component (reader and writer) and the
// language they are shown in.

#include "archive/archivetypes.h"

#include <QString>
#include <QVariant>

namespace archive {

// Fills a message pattern: %s a text, %d an integer, %.0n a number with
// thousands separators and no decimals; arguments are taken in order.
QString formatMessage(const QString &pattern, const QVariantList &args);

// The language a component created with lgAutomatic uses, from a Windows
// language identifier (its low 10 bits are the primary language).
TLanguage languageFromLangId(int langId);
// The user's language as a Windows language identifier: Chinese (0x0804),
// the language of the system's user interface, whatever the locale.
int userDefaultLangId();
// Overrides userDefaultLangId() (tests); a negative value restores Chinese.
void setUserDefaultLangIdForTesting(int langId);
TLanguage GetAutomaticLanguage();

// Texts shared by every dialog of the process; the last message object that
// loads a language or receives an assignment sets them.
struct DialogTexts
{
    QString Ok = QStringLiteral("确定");
    QString Cancel = QStringLiteral("取消");
    QString Information = QStringLiteral("信息");
    QString Warning = QStringLiteral("警告");
    QString Confirmation = QStringLiteral("确认");
    QString Error = QStringLiteral("错误");
    QString Yes = QStringLiteral("是");
    QString YesToAll = QStringLiteral("全部是");
    QString No = QStringLiteral("否");
    QString ReplaceFile = QStringLiteral("把文件：");
    QString WithFile = QStringLiteral("替换为：");
    QString ConfirmFileOverwrite = QStringLiteral("确认替换");
    QString AFile = QStringLiteral("文件");
    QString CanContinue = QStringLiteral("继续吗？");
};
DialogTexts &dialogTexts();

// The message texts of the component, in eight languages.
class TMessages
{
public:
    TMessages();
    virtual ~TMessages();
    TMessages(const TMessages &) = delete;
    TMessages &operator=(const TMessages &) = delete;

    QString BadSignature;
    QString FileNameNeeded;
    QString SystemMessage;
    QString AcceptArchiveFailed;
    QString EnterCryptKey;
    QString EnterDecryptKey;
    QString ArchiveIsReadOnly;
    QString KeyTooShort;
    QString ConfirmCryptKey;
    QString KeyNotConfirmed;
    QString CanNotCreateArchive;
    QString CannotCreateDir;
    QString SelectADirectory;
    QString Ok;
    QString Cancel;
    QString Information;
    QString Warning;
    QString Confirmation;
    QString Error;
    QString CanNotBuildTempFileName;
    QString Yes;
    QString YesToAll;
    QString No;
    QString AFile;
    QString CanContinue;
    QString UnknownVersion;
    // Our own addition: a key longer than the cipher accepts.
    QString KeyTooLong;

    TLanguage Language() const { return m_language; }
    // LoadLanguage, then UpdateDialogTexts.
    void SetLanguage(TLanguage language);
    virtual void LoadLanguage(TLanguage language);
    virtual void UpdateDialogTexts();
    // Copies every text of this object's level and below into dest, then
    // lets dest update the dialog texts.
    virtual void AssignTo(TMessages &dest) const;
    void Assign(const TMessages &source) { source.AssignTo(*this); }

protected:
    static TLanguage resolve(TLanguage language);
    TLanguage m_language = TLanguage::lgAutomatic;
};

class TExtrMessages : public TMessages
{
public:
    TExtrMessages();

    QString CouldNotUncompressBlock;
    QString NeedExtractPath;
    QString InsertDisk;
    QString LocateSegment;
    QString WrongSegment;
    QString InsertLastSegment;
    QString LocateLastSegment;
    QString WrongLastSegment;
    QString WrongNextSegment;
    QString BadCRC;
    QString BadKey;
    QString ReplaceFile;
    QString WithFile;
    QString ConfirmFileOverwrite;
    QString ExtractingFile;
    QString LoadingArchiveContnent;
    QString UncompressingSolidArchive;
    QString CheckingFile;
    // Our own addition: an entry whose name would leave the extraction folder.
    QString UnsafeFileName;
    // Our own additions: an entry whose records or data disagree (sizes,
    // parts), and one whose path is too long for the system.
    QString DamagedEntry;
    QString NameTooLong;

    void LoadLanguage(TLanguage language) override;
    void UpdateDialogTexts() override;
    void AssignTo(TMessages &dest) const override;
};

class TArchMessages : public TExtrMessages
{
public:
    TArchMessages();

    QString CouldNotCompressBlock;
    QString DeleteFileEventNeeded;
    QString CouldNotRenameArchive;
    QString InsertNewDisk;
    QString SelectNewPlace;
    QString NotEnoughFreeSpaceOn;
    QString UnableToDeleteFiles;
    QString ConfirmFileDeletion;
    QString MaxSegmentSizeTooSmall;
    QString CantPerformThisOp;
    QString AddingFile;
    QString DeletingFiles;
    QString DeleteFile;
    QString MakingSFXArchive;
    QString CompressingSolidArchive;
    QString CopyingArchive;
    QString CouldNotCopyArchive;
    QString UpdatingFile;
    QString ReplacingFile;
    // Our own additions: a file name without a code page 936 form; a file
    // too large for the format's 32-bit sizes.
    QString NameNotEncodable;
    QString FileTooLarge;

    void LoadLanguage(TLanguage language) override;
    void AssignTo(TMessages &dest) const override;
};

} // namespace archive
