// The message texts of the archive component in its eight languages, and how
// message patterns are filled.

#include "archive/messages.h"

#include <QLocale>

#include <atomic>
#include <cmath>

namespace archive {

// ------------------------------------------------------------ formatting

QString formatMessage(const QString &pattern, const QVariantList &args)
{
    // Walks the pattern once and fills directives from args left to right. A missing argument
    // becomes a null QVariant, so "%s" then adds nothing and "%d" adds 0. Arguments beyond the
    // last directive are ignored.
    QString out;
    out.reserve(pattern.size() + 32);
    int next = 0;
    // next is shared by every directive, so the order of directives in the pattern decides which
    // argument each one takes.
    auto arg = [&]() -> QVariant { return next < args.size() ? args.at(next++) : QVariant(); };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A '%' in the last position has no directive after it and is copied as is.
        if (c != u'%' || i + 1 >= pattern.size()) {
            out.append(c);
            continue;
        }
        // A view of the text after '%', used only to match the directive without copying.
        const QStringView rest = QStringView(pattern).mid(i + 1);
        if (rest.startsWith(u's')) {
            out.append(arg().toString());
            i += 1;
        } else if (rest.startsWith(u'd')) {
            // The argument goes through toLongLong, so a value that is not numeric prints as 0.
            out.append(QString::number(arg().toLongLong()));
            i += 1;
        } else if (rest.startsWith(u".0n")) {
            QLocale grouped(QLocale::English, QLocale::UnitedStates);
            out.append(grouped.toString(qint64(std::llround(arg().toDouble()))));
            i += 3;
        } else if (rest.startsWith(u'%')) {
            out.append(u'%');
            i += 1;
        } else {
            // An unknown directive keeps the '%', and the next character is handled on the next
            // pass. Example: "%x" stays "%x" and takes no argument.
            out.append(c);
        }
    }
    return out;
}

// ------------------------------------------------------------ languages

namespace {
// -1 means no override. Values of 0 or more replace the fixed default; the atomic lets a test set
// it while other threads read it.
std::atomic<int> g_langIdOverride{-1};
}

// Only the low 10 bits, the primary language, are used. Example: 0x0804 & 0x3FF = 4 gives Chinese,
// and 0x0C0A & 0x3FF = 10 gives Spanish. Any id not listed falls back to English.
TLanguage languageFromLangId(int langId)
{
    switch (langId & 0x3FF) {
    case 4: return TLanguage::lgChinese;
    case 7: return TLanguage::lgGerman;
    case 10: return TLanguage::lgSpanish;
    case 12: return TLanguage::lgFrench;
    case 16: return TLanguage::lgItalian;
    case 22: return TLanguage::lgPortuguese;
    case 25: return TLanguage::lgRussian;
    default: return TLanguage::lgEnglish;
    }
}

// Without an override this always answers 0x0804, which languageFromLangId maps to lgChinese.
int userDefaultLangId()
{
    const int forced = g_langIdOverride.load();
    if (forced >= 0)
        return forced;
    // Every window of the system speaks Chinese whatever the machine's
    // locale, so the archive's messages do too: a box with an English error
    // inside a Chinese window helps nobody.
    return 0x0804;
}

// A negative value removes the override, since userDefaultLangId honours only values of 0 or more.
void setUserDefaultLangIdForTesting(int langId) { g_langIdOverride.store(langId); }

// Resolved on every call, so a later override changes what the next lgAutomatic load picks.
TLanguage GetAutomaticLanguage() { return languageFromLangId(userDefaultLangId()); }

// A function-local static gives one set of dialog captions and button texts for the whole process,
// built on first use. Every UpdateDialogTexts overwrites it, so the last messages object to load a
// language or be assigned decides what dialogs show.
DialogTexts &dialogTexts()
{
    static DialogTexts texts;
    return texts;
}

// ------------------------------------------------------------ tables

namespace {

// One row per text: English, French, Chinese, Portuguese, German, Italian,
// Russian, Spanish (the order of TLanguage after lgAutomatic).  A null
// entry leaves the text as it was.
template <class C>
struct Row
{
    // Pointer to the QString member of the messages object that this row fills, so one loop can
    // serve any table.
    QString C::*field;
    // Indexed by int(TLanguage) - 1, so lgAutomatic must be resolved before a row is read.
    const char *texts[8];
};

// Texts shared by every messages class and loaded first. The '&' in the button texts marks the
// keyboard accelerator. "%s" and "%d" are filled in order by formatMessage.
const Row<TMessages> kRootRows[] = {
    {&TMessages::BadSignature,
     {"Bad signature: file \"%s\" is not a valid archive",
      "Signature incorrecte : le fichier \"%s\" n'est pas une archive valide",
      "无法识别： 文件 \"%s\" 不是一个有效的压缩文件。",
      "Assinatura inválida: o arquivo \"%s\" não é um arquivo compactado válido",
      "Ungültige Signatur: Datei \"%s\" ist kein gültiges Archiv",
      "Firma non valida: il file \"%s\" non è un archivio valido",
      "Неверная сигнатура: файл \"%s\" не является архивом",
      "Firma incorrecta: el fichero \"%s\" no es un archivo válido"}},
    {&TMessages::FileNameNeeded,
     {"\"Archiver\" needs property \"FileName\"",
      "\"Archiver\" a besoin de la propriété \"FileName\"",
      "\"Archiver\" 需要设定 \"FileName\" 属性。",
      "\"Archiver\" precisa da propriedade \"FileName\"",
      "\"Archiver\" benötigt die Eigenschaft \"FileName\"",
      "\"Archiver\" richiede la proprietà \"FileName\"",
      "Для \"Archiver\" нужно задать свойство \"FileName\"",
      "\"Archiver\" necesita la propiedad \"FileName\""}},
    {&TMessages::SystemMessage,
     {"System Message", "Message système", "系统信息", "Mensagem do sistema", "Systemmeldung",
      "Messaggio di sistema", "Системное сообщение", "Mensaje del sistema"}},
    {&TMessages::AcceptArchiveFailed,
     {"This archive can not be used", "Cette archive ne peut pas être utilisée", "这个压缩文件无法使用。",
      "Este arquivo compactado não pode ser usado", "Dieses Archiv kann nicht verwendet werden",
      "Questo archivio non può essere usato", "Этот архив не может быть использован",
      "Este archivo no puede usarse"}},
    {&TMessages::EnterCryptKey,
     {"Enter the encrypt key:", "Entrez la clé de cryptage :", "输入加密口令：",
      "Digite a chave de criptografia:", "Verschlüsselungsschlüssel eingeben:",
      "Inserire la chiave di cifratura:", "Введите ключ шифрования:", "Introduzca la clave de cifrado:"}},
    {&TMessages::EnterDecryptKey,
     {"Enter the decrypt key:", "Entrez la clé de décryptage :", "输入解密口令：",
      "Digite a chave de descriptografia:", "Entschlüsselungsschlüssel eingeben:",
      "Inserire la chiave di decifratura:", "Введите ключ расшифровки:",
      "Introduzca la clave de descifrado:"}},
    {&TMessages::ArchiveIsReadOnly,
     {"Archive is ReadOnly", "L'archive est en lecture seule", "压缩文件为只读。",
      "O arquivo compactado é somente leitura", "Das Archiv ist schreibgeschützt",
      "L'archivio è di sola lettura", "Архив доступен только для чтения", "El archivo es de sólo lectura"}},
    {&TMessages::KeyTooShort,
     {"The key is too short. It must contain %d chars at least.",
      "La clé est trop courte. Elle doit contenir au moins %d caractères.",
      "口令的长度至少要有 %d 个字符。",
      "A chave é curta demais. Deve conter pelo menos %d caracteres.",
      "Der Schlüssel ist zu kurz. Er muss mindestens %d Zeichen enthalten.",
      "La chiave è troppo corta. Deve contenere almeno %d caratteri.",
      "Ключ слишком короткий. Он должен содержать не менее %d символов.",
      "La clave es demasiado corta. Debe contener al menos %d caracteres."}},
    {&TMessages::ConfirmCryptKey,
     {"Confirm the encrypt key:", "Confirmez la clé de cryptage :", "确认加密口令：",
      "Confirme a chave de criptografia:", "Verschlüsselungsschlüssel bestätigen:",
      "Confermare la chiave di cifratura:", "Подтвердите ключ шифрования:",
      "Confirme la clave de cifrado:"}},
    {&TMessages::KeyNotConfirmed,
     {"The key could not be confirmed. Enter it again.",
      "La clé n'a pas pu être confirmée. Entrez-la à nouveau.",
      "输入的口令和确认的口令不同, 请重新输入。",
      "A chave não pôde ser confirmada. Digite-a novamente.",
      "Der Schlüssel konnte nicht bestätigt werden. Bitte erneut eingeben.",
      "La chiave non è stata confermata. Inserirla di nuovo.",
      "Ключ не подтверждён. Введите его ещё раз.",
      "La clave no pudo confirmarse. Introdúzcala de nuevo."}},
    {&TMessages::CanNotCreateArchive,
     {"This component can not create an archive", "Ce composant ne peut pas créer d'archive",
      "无法建立压缩文件", "Este componente não pode criar um arquivo compactado",
      "Diese Komponente kann kein Archiv erstellen", "Questo componente non può creare un archivio",
      "Этот компонент не может создать архив", "Este componente no puede crear un archivo"}},
    {&TMessages::CannotCreateDir,
     {"Can not create directory", "Impossible de créer le répertoire", "无法建立文件夹",
      "Não é possível criar a pasta", "Verzeichnis kann nicht erstellt werden",
      "Impossibile creare la cartella", "Невозможно создать папку", "No se puede crear la carpeta"}},
    {&TMessages::SelectADirectory,
     {"Select a directory:", "Sélectionnez un répertoire :", "选择文件夹：", "Selecione uma pasta:",
      "Verzeichnis auswählen:", "Selezionare una cartella:", "Выберите папку:", "Seleccione una carpeta:"}},
    {&TMessages::Ok, {"OK", "OK", "确定", "OK", "OK", "OK", "ОК", "Aceptar"}},
    {&TMessages::Cancel,
     {"Cancel", "Annuler", "取消", "Cancelar", "Abbrechen", "Annulla", "Отмена", "Cancelar"}},
    {&TMessages::Information,
     {"Information", "Information", "信息", "Informação", "Information", "Informazione",
      "Информация", "Información"}},
    {&TMessages::Warning,
     {"Warning", "Avertissement", "警告", "Aviso", "Warnung", "Avviso", "Предупреждение", "Aviso"}},
    {&TMessages::Confirmation,
     {"Confirmation", "Confirmation", "确认", "Confirmação", "Bestätigung", "Conferma",
      "Подтверждение", "Confirmación"}},
    {&TMessages::Error, {"Error", "Erreur", "错误", "Erro", "Fehler", "Errore", "Ошибка", "Error"}},
    {&TMessages::CanNotBuildTempFileName,
     {"Can not build a temporary FileName", "Impossible de créer un nom de fichier temporaire",
      "无法建立暂存盘名", "Não é possível criar um nome de arquivo temporário",
      "Temporärer Dateiname kann nicht erzeugt werden", "Impossibile creare un nome di file temporaneo",
      "Невозможно создать имя временного файла", "No se puede crear un nombre de fichero temporal"}},
    {&TMessages::Yes, {"&Yes", "&Oui", "是(&Y)", "&Sim", "&Ja", "&Sì", "&Да", "&Sí"}},
    {&TMessages::YesToAll,
     {"Yes to &All", "Oui pour &tous", "全部都是(&A)", "Sim para &todos", "Ja für &alle",
      "Sì a &tutti", "Да для &всех", "Sí a &todo"}},
    {&TMessages::No, {"&No", "&Non", "否(&N)", "&Não", "&Nein", "&No", "&Нет", "&No"}},
    {&TMessages::AFile, {"File", "Fichier", "文件", "Arquivo", "Datei", "File", "Файл", "Fichero"}},
    {&TMessages::CanContinue,
     {"Do you want to continue ?", "Voulez-vous continuer ?", "您是否要继续？", "Deseja continuar ?",
      "Möchten Sie fortfahren ?", "Continuare ?", "Продолжить ?", "¿Desea continuar ?"}},
    {&TMessages::UnknownVersion,
     {"Unknown version", "Version inconnue", "无法得知版本号码", "Versão desconhecida",
      "Unbekannte Version", "Versione sconosciuta", "Неизвестная версия", "Versión desconocida"}},
    {&TMessages::KeyTooLong,
     {"The key is too long. It may contain %d chars at most.",
      "La clé est trop longue. Elle peut contenir au plus %d caractères.",
      "口令的长度不能超过 %d 个字符。",
      "A chave é longa demais. Pode conter no máximo %d caracteres.",
      "Der Schlüssel ist zu lang. Er darf höchstens %d Zeichen enthalten.",
      "La chiave è troppo lunga. Può contenere al massimo %d caratteri.",
      "Ключ слишком длинный. Он может содержать не более %d символов.",
      "La clave es demasiado larga. Puede contener como máximo %d caracteres."}},
};

// Extraction texts, loaded over the root rows. Directive order matters: in InsertDisk the segment
// number (%d) comes before the drive (%s), in every language.
const Row<TExtrMessages> kExtrRows[] = {
    {&TExtrMessages::CouldNotUncompressBlock,
     {"Could not uncompress Block", "Impossible de décompresser le bloc", "无法解压缩区块。",
      "Não foi possível descompactar o bloco", "Block konnte nicht entpackt werden",
      "Impossibile decomprimere il blocco", "Невозможно распаковать блок",
      "No se pudo descomprimir el bloque"}},
    {&TExtrMessages::NeedExtractPath,
     {"I need a path for the extraction (property ExtractPath)",
      "Un chemin d'extraction est nécessaire (propriété ExtractPath)",
      "请提供解压缩路径 (属性 ExtractPath)。",
      "É necessário um caminho para a extração (propriedade ExtractPath)",
      "Ein Pfad für das Entpacken wird benötigt (Eigenschaft ExtractPath)",
      "Serve un percorso per l'estrazione (proprietà ExtractPath)",
      "Нужен путь для распаковки (свойство ExtractPath)",
      "Se necesita una ruta para la extracción (propiedad ExtractPath)"}},
    {&TExtrMessages::InsertDisk,
     {"Insert disk for segment #%d in drive %s",
      "Insérez le disque du segment n°%d dans le lecteur %s",
      "请插入第 %d 片至 %s 磁盘驱动器中。",
      "Insira o disco do segmento nº%d na unidade %s",
      "Legen Sie den Datenträger für Segment Nr. %d in Laufwerk %s ein",
      "Inserire il disco del segmento n.%d nell'unità %s",
      "Вставьте диск с сегментом №%d в дисковод %s",
      "Inserte el disco del segmento n.º%d en la unidad %s"}},
    {&TExtrMessages::LocateSegment,
     {"Locate segment #%d of Archive %s", "Localisez le segment n°%d de l'archive %s",
      "指定第 %d 个分割文件 (压缩文件为 %s) 的位置", "Localize o segmento nº%d do arquivo %s",
      "Segment Nr. %d des Archivs %s suchen", "Individuare il segmento n.%d dell'archivio %s",
      "Укажите сегмент №%d архива %s", "Localice el segmento n.º%d del archivo %s"}},
    {&TExtrMessages::WrongSegment,
     {"This was not the segment #%d of Archive %s !",
      "Ce n'était pas le segment n°%d de l'archive %s !",
      "这不是第 %d 个分割文件 (压缩文件为 %s)",
      "Este não era o segmento nº%d do arquivo %s !",
      "Das war nicht Segment Nr. %d des Archivs %s !",
      "Questo non era il segmento n.%d dell'archivio %s !",
      "Это не сегмент №%d архива %s !",
      "¡Este no era el segmento n.º%d del archivo %s !"}},
    {&TExtrMessages::InsertLastSegment,
     {"Insert disk containing the last segment in drive %s",
      "Insérez le disque contenant le dernier segment dans le lecteur %s",
      "请插入最后一片至 %s 磁盘驱动器中。",
      "Insira o disco que contém o último segmento na unidade %s",
      "Legen Sie den Datenträger mit dem letzten Segment in Laufwerk %s ein",
      "Inserire il disco con l'ultimo segmento nell'unità %s",
      "Вставьте диск с последним сегментом в дисковод %s",
      "Inserte el disco con el último segmento en la unidad %s"}},
    {&TExtrMessages::LocateLastSegment,
     {"Locate last segment of Archive %s", "Localisez le dernier segment de l'archive %s",
      "指定最后一片分割文件 (压缩文件为 %s) 的位置", "Localize o último segmento do arquivo %s",
      "Letztes Segment des Archivs %s suchen", "Individuare l'ultimo segmento dell'archivio %s",
      "Укажите последний сегмент архива %s", "Localice el último segmento del archivo %s"}},
    {&TExtrMessages::WrongLastSegment,
     {"This is not the last segment !", "Ce n'est pas le dernier segment !", "这不是最后的分割文件!",
      "Este não é o último segmento !", "Das ist nicht das letzte Segment !",
      "Questo non è l'ultimo segmento !", "Это не последний сегмент !", "¡Este no es el último segmento !"}},
    {&TExtrMessages::WrongNextSegment,
     {"This segment is not the next in the sequence",
      "Ce segment n'est pas le suivant dans la séquence",
      "此分割文件无法与上一个分割文件连接。",
      "Este segmento não é o próximo da sequência",
      "Dieses Segment ist nicht das nächste in der Folge",
      "Questo segmento non è il successivo nella sequenza",
      "Этот сегмент не является следующим по порядку",
      "Este segmento no es el siguiente de la secuencia"}},
    {&TExtrMessages::BadCRC,
     {"Bad CRC: data stored in the archive is corrupted",
      "CRC incorrect : les données de l'archive sont endommagées",
      "CRC 错误: 压缩文件损坏。",
      "CRC inválido: os dados do arquivo compactado estão corrompidos",
      "CRC-Fehler: die Daten im Archiv sind beschädigt",
      "CRC errato: i dati dell'archivio sono danneggiati",
      "Ошибка CRC: данные архива повреждены",
      "CRC incorrecto: los datos del archivo están dañados"}},
    {&TExtrMessages::BadKey,
     {"The file could not be decrypted. You entered a bad key",
      "Le fichier n'a pas pu être décrypté. La clé est incorrecte",
      "您输入的解密口令不正确, 文件无法解密。",
      "O arquivo não pôde ser descriptografado. A chave está incorreta",
      "Die Datei konnte nicht entschlüsselt werden. Der Schlüssel ist falsch",
      "Impossibile decifrare il file. La chiave è errata",
      "Файл не удалось расшифровать. Введён неверный ключ",
      "No se pudo descifrar el fichero. La clave es incorrecta"}},
    {&TExtrMessages::ReplaceFile,
     {"Replace File :", "Remplacer le fichier :", "把目前这个文件：", "Substituir o arquivo :",
      "Datei ersetzen :", "Sostituire il file :", "Заменить файл :", "Reemplazar el fichero :"}},
    {&TExtrMessages::WithFile,
     {"With File :", "Par le fichier :", "以这个文件取代：", "Pelo arquivo :", "Durch Datei :",
      "Con il file :", "Файлом :", "Por el fichero :"}},
    {&TExtrMessages::ConfirmFileOverwrite,
     {"Confirm File Overwrite", "Confirmer le remplacement", "确认文件覆盖", "Confirmar substituição",
      "Überschreiben bestätigen", "Conferma sovrascrittura", "Подтверждение замены",
      "Confirmar sobrescritura"}},
    {&TExtrMessages::ExtractingFile,
     {"Extracting %s (%d)", "Extraction de %s (%d)", "解压缩 %s (%d)", "Extraindo %s (%d)",
      "Entpacke %s (%d)", "Estrazione di %s (%d)", "Распаковка %s (%d)", "Extrayendo %s (%d)"}},
    {&TExtrMessages::LoadingArchiveContnent,
     {"Loading archive content...", "Chargement du contenu de l'archive...", "读取压缩文件内容...",
      "Carregando o conteúdo do arquivo...", "Archivinhalt wird geladen...",
      "Caricamento del contenuto dell'archivio...", "Загрузка содержимого архива...",
      "Cargando el contenido del archivo..."}},
    {&TExtrMessages::UncompressingSolidArchive,
     {"Uncompressing solid archive...", "Décompression de l'archive solide...", "正在解压缩...",
      "Descompactando arquivo sólido...", "Solid-Archiv wird entpackt...",
      "Decompressione dell'archivio solido...", "Распаковка непрерывного архива...",
      "Descomprimiendo archivo sólido..."}},
    {&TExtrMessages::CheckingFile,
     {"Checking %s (%d)", "Vérification de %s (%d)", "检查 %s (%d)", "Verificando %s (%d)",
      "Prüfe %s (%d)", "Verifica di %s (%d)", "Проверка %s (%d)", "Comprobando %s (%d)"}},
    {&TExtrMessages::UnsafeFileName,
     {"Unsafe file name in the archive, not extracted: %s",
      "Nom de fichier dangereux dans l'archive, non extrait : %s",
      "压缩文件中的文件名不安全，未解压缩：%s",
      "Nome de arquivo inseguro no arquivo compactado, não extraído: %s",
      "Unsicherer Dateiname im Archiv, nicht entpackt: %s",
      "Nome di file non sicuro nell'archivio, non estratto: %s",
      "Небезопасное имя файла в архиве, файл не распакован: %s",
      "Nombre de fichero inseguro en el archivo, no extraído: %s"}},
    {&TExtrMessages::DamagedEntry,
     {"Damaged file in the archive, its sizes disagree with its data: %s",
      "Fichier endommagé dans l'archive, ses tailles ne correspondent pas à ses données : %s",
      "压缩文件中的文件已损坏，记录的大小与数据不符：%s",
      "Arquivo danificado no arquivo compactado, os tamanhos não correspondem aos dados: %s",
      "Beschädigte Datei im Archiv, die Größen passen nicht zu den Daten: %s",
      "File danneggiato nell'archivio, le dimensioni non corrispondono ai dati: %s",
      "Повреждённый файл в архиве, размеры не совпадают с данными: %s",
      "Fichero dañado en el archivo, los tamaños no coinciden con los datos: %s"}},
    {&TExtrMessages::NameTooLong,
     {"File name in the archive too long for the system, not extracted: %s",
      "Nom de fichier de l'archive trop long pour le système, non extrait : %s",
      "压缩文件中的文件路径太长，系统无法保存：%s",
      "Nome de arquivo no arquivo compactado longo demais para o sistema, não extraído: %s",
      "Dateiname im Archiv zu lang für das System, nicht entpackt: %s",
      "Nome di file nell'archivio troppo lungo per il sistema, non estratto: %s",
      "Имя файла в архиве слишком длинное для системы, файл не распакован: %s",
      "Nombre de fichero del archivo demasiado largo para el sistema, no extraído: %s"}},
};

// Archiving texts, loaded after the extraction rows. Entries with "%.0n" receive a size that
// formatMessage rounds and groups. CouldNotRenameArchive takes two strings, old name then new, in
// every language.
const Row<TArchMessages> kArchRows[] = {
    {&TArchMessages::CouldNotCompressBlock,
     {"Could not compress Block", "Impossible de compresser le bloc", "无法压缩区块。",
      "Não foi possível compactar o bloco", "Block konnte nicht gepackt werden",
      "Impossibile comprimere il blocco", "Невозможно сжать блок", "No se pudo comprimir el bloque"}},
    {&TArchMessages::DeleteFileEventNeeded,
     {"You must define the event OnDeleteFile in order to filter the files that must be deleted.",
      "Vous devez définir l'événement OnDeleteFile pour filtrer les fichiers à supprimer.",
      "您必须定义 OnDeleteFile 事件以筛选出要删除的档案。",
      "Você deve definir o evento OnDeleteFile para filtrar os arquivos a excluir.",
      "Sie müssen das Ereignis OnDeleteFile definieren, um die zu löschenden Dateien auszuwählen.",
      "È necessario definire l'evento OnDeleteFile per filtrare i file da eliminare.",
      "Необходимо задать событие OnDeleteFile для отбора удаляемых файлов.",
      "Debe definir el evento OnDeleteFile para filtrar los ficheros que se deben borrar."}},
    {&TArchMessages::CouldNotRenameArchive,
     {"Could not rename archive from \"%s\" to \"%s\"",
      "Impossible de renommer l'archive \"%s\" en \"%s\"",
      "无法将文件名称由 \"%s\" 更改为 \"%s\"。",
      "Não foi possível renomear o arquivo de \"%s\" para \"%s\"",
      "Archiv konnte nicht von \"%s\" in \"%s\" umbenannt werden",
      "Impossibile rinominare l'archivio da \"%s\" a \"%s\"",
      "Невозможно переименовать архив \"%s\" в \"%s\"",
      "No se pudo renombrar el archivo de \"%s\" a \"%s\""}},
    {&TArchMessages::InsertNewDisk,
     {"Insert new disk for segment #%d in drive %s",
      "Insérez un nouveau disque pour le segment n°%d dans le lecteur %s",
      "请插入空白磁盘(第 %d 片)至 %s 磁盘驱动器中。",
      "Insira um novo disco para o segmento nº%d na unidade %s",
      "Legen Sie einen neuen Datenträger für Segment Nr. %d in Laufwerk %s ein",
      "Inserire un nuovo disco per il segmento n.%d nell'unità %s",
      "Вставьте новый диск для сегмента №%d в дисковод %s",
      "Inserte un disco nuevo para el segmento n.º%d en la unidad %s"}},
    {&TArchMessages::SelectNewPlace,
     {"Select a new place for storing the segment #%d of Archive %s",
      "Choisissez un emplacement pour le segment n°%d de l'archive %s",
      "请指定一个位置以储存压缩文件的第 %d 片分割檔。\n\r(分割自压缩档 %s)...",
      "Selecione um novo local para o segmento nº%d do arquivo %s",
      "Wählen Sie einen neuen Ort für Segment Nr. %d des Archivs %s",
      "Scegliere una nuova posizione per il segmento n.%d dell'archivio %s",
      "Выберите новое место для сегмента №%d архива %s",
      "Seleccione un lugar nuevo para el segmento n.º%d del archivo %s"}},
    {&TArchMessages::NotEnoughFreeSpaceOn,
     {"There's not enough free space on drive %s", "Espace libre insuffisant sur le lecteur %s",
      "磁盘空间不足: 磁盘驱动器 %s", "Não há espaço livre suficiente na unidade %s",
      "Nicht genügend freier Speicher auf Laufwerk %s", "Spazio libero insufficiente sull'unità %s",
      "Недостаточно свободного места на диске %s", "No hay espacio libre suficiente en la unidad %s"}},
    {&TArchMessages::UnableToDeleteFiles,
     {"Unable to delete files from a segmented archive",
      "Impossible de supprimer des fichiers d'une archive segmentée",
      "无法从一个分割的压缩档案中删除其中的档案。",
      "Não é possível excluir arquivos de um arquivo segmentado",
      "Aus einem segmentierten Archiv können keine Dateien gelöscht werden",
      "Impossibile eliminare file da un archivio segmentato",
      "Невозможно удалить файлы из многотомного архива",
      "No se pueden borrar ficheros de un archivo segmentado"}},
    {&TArchMessages::ConfirmFileDeletion,
     {"Drive %s contains files. Do you want to delete them ?",
      "Le lecteur %s contient des fichiers. Voulez-vous les supprimer ?",
      "磁盘驱动器 %s 里面有档案存在, 是否要删除它们?",
      "A unidade %s contém arquivos. Deseja excluí-los ?",
      "Laufwerk %s enthält Dateien. Möchten Sie sie löschen ?",
      "L'unità %s contiene file. Eliminarli ?",
      "На диске %s есть файлы. Удалить их ?",
      "La unidad %s contiene ficheros. ¿Desea borrarlos ?"}},
    {&TArchMessages::MaxSegmentSizeTooSmall,
     {"Maximum size of a Segment is too small (property MaxSegmentSize)",
      "La taille maximale d'un segment est trop petite (propriété MaxSegmentSize)",
      "属性 MaxSegmentSize 数值太小。",
      "O tamanho máximo de um segmento é pequeno demais (propriedade MaxSegmentSize)",
      "Die maximale Segmentgröße ist zu klein (Eigenschaft MaxSegmentSize)",
      "La dimensione massima di un segmento è troppo piccola (proprietà MaxSegmentSize)",
      "Максимальный размер сегмента слишком мал (свойство MaxSegmentSize)",
      "El tamaño máximo de un segmento es demasiado pequeño (propiedad MaxSegmentSize)"}},
    {&TArchMessages::CantPerformThisOp,
     {"Can't perform this operation on a segmented archive",
      "Opération impossible sur une archive segmentée",
      "无法对一个分割的压缩档执行此动作",
      "Não é possível executar esta operação num arquivo segmentado",
      "Diese Operation ist bei einem segmentierten Archiv nicht möglich",
      "Operazione non possibile su un archivio segmentato",
      "Операция невозможна для многотомного архива",
      "No se puede realizar esta operación en un archivo segmentado"}},
    {&TArchMessages::AddingFile,
     {"Adding %s (%.0n)", "Ajout de %s (%.0n)", "加入档案 %s (%.0n)", "Adicionando %s (%.0n)",
      "Füge %s hinzu (%.0n)", "Aggiunta di %s (%.0n)", "Добавление %s (%.0n)", "Añadiendo %s (%.0n)"}},
    {&TArchMessages::DeletingFiles,
     {"Deleting files...", "Suppression des fichiers...", "正在删除档案...", "Excluindo arquivos...",
      "Dateien werden gelöscht...", "Eliminazione dei file...", "Удаление файлов...",
      "Borrando ficheros..."}},
    {&TArchMessages::DeleteFile,
     {"Delete file %s", "Supprimer le fichier %s", "删除档案 %s", "Excluir o arquivo %s",
      "Datei %s löschen", "Eliminare il file %s", "Удалить файл %s", "Borrar el fichero %s"}},
    {&TArchMessages::MakingSFXArchive,
     {"Making a SFX archive...", "Création d'une archive auto-extractible...", "建立自我解压缩档案...",
      "Criando um arquivo auto-extraível...", "Selbstentpackendes Archiv wird erstellt...",
      "Creazione di un archivio autoestraente...", "Создание самораспаковывающегося архива...",
      "Creando un archivo autoextraíble..."}},
    {&TArchMessages::CompressingSolidArchive,
     {"Compressing solid archive", "Compression de l'archive solide", "压缩档案",
      "Compactando arquivo sólido", "Solid-Archiv wird gepackt", "Compressione dell'archivio solido",
      "Сжатие непрерывного архива", "Comprimiendo archivo sólido"}},
    {&TArchMessages::CopyingArchive,
     {"Copying archive...", "Copie de l'archive...", "复制压缩档...", "Copiando o arquivo...",
      "Archiv wird kopiert...", "Copia dell'archivio...", "Копирование архива...",
      "Copiando el archivo..."}},
    {&TArchMessages::CouldNotCopyArchive,
     {"Could not copy archive", "Impossible de copier l'archive", "无法复制压缩档",
      "Não foi possível copiar o arquivo", "Archiv konnte nicht kopiert werden",
      "Impossibile copiare l'archivio", "Невозможно скопировать архив", "No se pudo copiar el archivo"}},
    {&TArchMessages::UpdatingFile,
     {"Updating %s (%.0n)", "Mise à jour de %s (%.0n)", "更新 %s (%.0n)", "Atualizando %s (%.0n)",
      "Aktualisiere %s (%.0n)", "Aggiornamento di %s (%.0n)", "Обновление %s (%.0n)",
      "Actualizando %s (%.0n)"}},
    {&TArchMessages::ReplacingFile,
     {"Replacing %s (%.0n)", "Remplacement de %s (%.0n)", "置换 %s (%.0n)", "Substituindo %s (%.0n)",
      "Ersetze %s (%.0n)", "Sostituzione di %s (%.0n)", "Замена %s (%.0n)", "Reemplazando %s (%.0n)"}},
    {&TArchMessages::NameNotEncodable,
     {"The file name \"%s\" contains the character \"%s\", which an archive cannot store",
      "Le nom de fichier \"%s\" contient le caractère \"%s\", qu'une archive ne peut pas enregistrer",
      "文件名 \"%s\" 含有压缩文件无法保存的字符 \"%s\"。",
      "O nome de arquivo \"%s\" contém o caractere \"%s\", que o arquivo compactado não pode guardar",
      "Der Dateiname \"%s\" enthält das Zeichen \"%s\", das ein Archiv nicht speichern kann",
      "Il nome di file \"%s\" contiene il carattere \"%s\", che un archivio non può memorizzare",
      "Имя файла \"%s\" содержит символ \"%s\", который нельзя сохранить в архиве",
      "El nombre de fichero \"%s\" contiene el carácter \"%s\", que un archivo no puede guardar"}},
    {&TArchMessages::FileTooLarge,
     {"The file \"%s\" is too large for an archive (2 GB or more)",
      "Le fichier \"%s\" est trop grand pour une archive (2 Go ou plus)",
      "文件 \"%s\" 太大 (2 GB 或以上)，无法存入压缩文件。",
      "O arquivo \"%s\" é grande demais para um arquivo compactado (2 GB ou mais)",
      "Die Datei \"%s\" ist zu groß für ein Archiv (2 GB oder mehr)",
      "Il file \"%s\" è troppo grande per un archivio (2 GB o più)",
      "Файл \"%s\" слишком велик для архива (2 ГБ и более)",
      "El fichero \"%s\" es demasiado grande para un archivo (2 GB o más)"}},
};

template <class C, std::size_t N>
void loadRows(C &target, const Row<C> (&rows)[N], TLanguage language)
{
    // The callers always pass an already resolved language, giving indexes 0 to 7 into each row's
    // texts.
    const int index = int(language) - 1;
    for (const auto &row : rows) {
        const char *text = row.texts[index];
        if (text)
            target.*(row.field) = QString::fromUtf8(text);
    }
}

// Copies every field a table lists, whether or not its text is null. The destination then holds
// exactly the source's current texts, including ones changed after loading.
template <class C, std::size_t N>
void copyRows(const C &from, C &to, const Row<C> (&rows)[N])
{
    for (const auto &row : rows)
        to.*(row.field) = from.*(row.field);
}

} // namespace

// ------------------------------------------------------------ TMessages

TMessages::TMessages() { SetLanguage(TLanguage::lgAutomatic); }

TMessages::~TMessages() = default;

// lgAutomatic is resolved at each load, so m_language can keep lgAutomatic while the loaded texts
// follow the current default language.
TLanguage TMessages::resolve(TLanguage language)
{
    return language == TLanguage::lgAutomatic ? GetAutomaticLanguage() : language;
}

// Loading comes before publishing because UpdateDialogTexts reads the fields just loaded.
// Reversed, dialogs would show the previous language. Each class's constructor calls this again
// for its own level.
void TMessages::SetLanguage(TLanguage language)
{
    LoadLanguage(language);
    UpdateDialogTexts();
}

// Stores the requested language, possibly lgAutomatic, but loads texts for the resolved one.
void TMessages::LoadLanguage(TLanguage language)
{
    m_language = language;
    loadRows(*this, kRootRows, resolve(language));
}

void TMessages::UpdateDialogTexts()
{
    // Publishes only the general captions and buttons. The overwrite prompt texts are added by
    // TExtrMessages.
    DialogTexts &t = dialogTexts();
    t.Ok = Ok;
    t.Cancel = Cancel;
    t.Information = Information;
    t.Warning = Warning;
    t.Confirmation = Confirmation;
    t.Error = Error;
    t.Yes = Yes;
    t.YesToAll = YesToAll;
    t.No = No;
    t.AFile = AFile;
    t.CanContinue = CanContinue;
}

// Copies the root texts and language, then republishes the shared dialog texts from dest. After
// this call dest's captions and buttons are what dialogs show.
void TMessages::AssignTo(TMessages &dest) const
{
    copyRows(*this, dest, kRootRows);
    dest.m_language = m_language;
    dest.UpdateDialogTexts();
}

// ------------------------------------------------------------ TExtrMessages

TExtrMessages::TExtrMessages() { SetLanguage(TLanguage::lgAutomatic); }

// The base rows come first, then the extraction rows, both for the same resolved language.
void TExtrMessages::LoadLanguage(TLanguage language)
{
    TMessages::LoadLanguage(language);
    loadRows(*this, kExtrRows, resolve(language));
}

// The base texts come first, then the three overwrite-confirmation texts only this level carries.
void TExtrMessages::UpdateDialogTexts()
{
    TMessages::UpdateDialogTexts();
    DialogTexts &t = dialogTexts();
    t.ReplaceFile = ReplaceFile;
    t.WithFile = WithFile;
    t.ConfirmFileOverwrite = ConfirmFileOverwrite;
}

// The extraction rows are copied only when dest is a TExtrMessages or derived from it. A plain
// TMessages dest receives only the root texts.
void TExtrMessages::AssignTo(TMessages &dest) const
{
    if (auto *extr = dynamic_cast<TExtrMessages *>(&dest))
        copyRows(*this, *extr, kExtrRows);
    // Called last, so the extraction fields are already copied when dest's dialog texts are
    // republished.
    TMessages::AssignTo(dest);
}

// ------------------------------------------------------------ TArchMessages

TArchMessages::TArchMessages() { SetLanguage(TLanguage::lgAutomatic); }

// Chains root, then extraction, then archiving rows, so a TArchMessages ends up holding all three
// tables in one language.
void TArchMessages::LoadLanguage(TLanguage language)
{
    TExtrMessages::LoadLanguage(language);
    loadRows(*this, kArchRows, resolve(language));
}

// The same pattern one level down. Archiving rows are copied only into a TArchMessages, then the
// extraction and root levels follow.
void TArchMessages::AssignTo(TMessages &dest) const
{
    if (auto *arch = dynamic_cast<TArchMessages *>(&dest))
        copyRows(*this, *arch, kArchRows);
    TExtrMessages::AssignTo(dest);
}

} // namespace archive
