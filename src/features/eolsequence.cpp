/*
 * Builds, parses and stores EOL request entries. buildEntry and buildCustomEntry write the "<n>
 * name|..." text. buildRequest reads an entry back: it joins hexadecimal sections into the
 * payload, appends the bytes of FOP_R_ files and notes the FOP_W_ path. saveSequences and
 * loadSequences keep the list as one string-list value in a QSettings group. Failures come back as
 * translated text, in Request.error or the error argument.
 */
#include "features/eolsequence.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

Q_LOGGING_CATEGORY(lcEolSequence, "kestrel.eol.sequence")

namespace
{
const char *const EntryHeadFormat = "<%1> %2|%3";
const QChar SectionSeparator = QLatin1Char('|');
const char *const FileOpenErrorFormat = "无法打开文件 %1：%2";
const char *const FileTooLargeFormat = "文件 %1 有 %2 字节，请求最多 %3 字节";
const char *const FileReadErrorFormat = "读取文件 %1 失败：%2";
const char *const SaveErrorFormat = "无法写入 %1";

// Lets buildEntry recognise file parts before removing white space, so their paths keep inner
// blanks.
bool isFilePart(const QString &part)
{
    return part.startsWith(QLatin1String(EolSequence::ReadFilePrefix)) ||
           part.startsWith(QLatin1String(EolSequence::WriteFilePrefix));
}

// Gives "SequConfig/Sequences", the one key that loadSequences and saveSequences use.
QString settingsKey()
{
    return QStringLiteral("%1/%2").arg(QLatin1String(EolSequence::ConfigGroup),
                                       QLatin1String(EolSequence::SequencesKey));
}
} // namespace

namespace EolSequence
{

QString serviceName(const QString &rowText)
{
    // Example: "会话控制(0x10)" gives "会话控制". A text without "(" is returned whole.
    const int paren = rowText.indexOf(QLatin1Char('('));
    return paren < 0 ? rowText : rowText.left(paren);
}

QString withoutWhiteSpace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (!ch.isSpace())
            out += ch;
    }
    return out;
}

QString buildEntry(int number, const QString &name, quint8 sid, const QStringList &parts)
{
    // toUpper covers the whole head, name included, and runs before the parts are added, so paths
    // keep their case. Example: number 1, name "abc", sid 0x3 gives "<1> ABC|03".
    QString entry =
        QString::fromLatin1(EntryHeadFormat)
            .arg(QString::number(number), name, QStringLiteral("%1").arg(sid, 2, 16, QLatin1Char('0')))
            .toUpper();
    for (const QString &raw : parts) {
        // Trimming before the prefix test lets " FOP_R_a b" count as a file part. A data part such
        // as "01 02" becomes "0102".
        const QString part = isFilePart(raw.trimmed()) ? raw.trimmed() : withoutWhiteSpace(raw);
        if (part.isEmpty())
            continue;
        entry += SectionSeparator;
        entry += part;
    }
    return entry;
}

QString buildCustomEntry(int number, const QString &name, const QString &data)
{
    return QString::fromLatin1(EntryHeadFormat).arg(QString::number(number), name, withoutWhiteSpace(data));
}

bool isHexSection(const QString &section)
{
    // Only a lower-case "0x" is allowed. "0X12" is not hexadecimal here and ends up in
    // ignoredParts.
    static const QRegularExpression hex(QStringLiteral("^(0x)?[0-9A-Fa-f]+$"));
    return !section.isEmpty() && hex.match(section).hasMatch();
}

QByteArray hexSectionBytes(const QString &section)
{
    // Example: "0x123" gives "123", padded to "0123", which is bytes 01 23.
    QString digits = section.startsWith(QLatin1String("0x")) ? section.mid(2) : section;
    if (digits.size() % 2)
        digits.prepend(QLatin1Char('0'));
    return QByteArray::fromHex(digits.toLatin1());
}

QString entryHead(const QString &entry)
{
    return entry.section(SectionSeparator, 0, 0);
}

Request buildRequest(const QString &entry)
{
    Request request;
    // Section 0 is the head and is skipped. For a custom entry, section 1 is the whole data, which
    // must be hexadecimal to be sent.
    const QStringList sections = entry.split(SectionSeparator); // empty sections kept
    for (int i = 1; i < sections.size(); ++i) {
        const QString &section = sections.at(i);
        if (isHexSection(section)) {
            request.payload += hexSectionBytes(section);
            continue;
        }
        if (section.isEmpty())
            continue;
        // Only the file branches below and the log line use name.
        const QString name = section.mid(FilePrefixLength);
        qCWarning(lcEolSequence) << "section" << section << "name" << name;
        if (section.startsWith(QLatin1String(ReadFilePrefix))) {
            QFile file(name);
            if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                request.error =
                    QObject::tr(FileOpenErrorFormat)
                        .arg(name, name.isEmpty() ? QObject::tr("没有文件名") : file.errorString());
                return request;
            }
            // room shrinks with the payload gathered so far. Example: after 0x10 bytes of hex
            // data, room is 0xFFF - 16 = 4079.
            const qint64 room = MaxRequestLength - request.payload.size();
            if (file.size() > room) {
                request.error = QObject::tr(FileTooLargeFormat).arg(name).arg(file.size()).arg(room);
                return request;
            }
            const QByteArray content = file.readAll();
            // A read shorter than the reported size fails the entry instead of sending partial
            // data.
            if (content.size() != file.size()) {
                request.error = QObject::tr(FileReadErrorFormat).arg(name, file.errorString());
                return request;
            }
            qCWarning(lcEolSequence) << "FOP_READ" << name << content.size();
            request.payload += content;
        } else if (section.startsWith(QLatin1String(WriteFilePrefix))) {
            if (name.isEmpty()) {
                request.error = QObject::tr(FileOpenErrorFormat).arg(name, QObject::tr("没有文件名"));
                return request;
            }
            // Only the path is kept here; a later FOP_W_ part replaces an earlier one.
            request.writePath = name;
        } else {
            // Unknown sections do not fail the request; they are collected in ignoredParts for the
            // caller.
            request.ignoredParts << section;
        }
    }
    return request;
}

QStringList entriesToSave(const QStringList &entries)
{
    QStringList kept;
    for (const QString &entry : entries) {
        // break, not continue: ["a", "", "b"] keeps only "a".
        if (entry.isEmpty())
            break;
        kept << entry;
    }
    return kept;
}

QStringList loadSequences(QSettings &settings)
{
    // A missing key gives an invalid QVariant, and so an empty list.
    return settings.value(settingsKey()).toStringList();
}

bool saveSequences(QSettings &settings, const QStringList &entries, QString *error)
{
    settings.setValue(settingsKey(), entriesToSave(entries));
    // sync writes now, so status() reports the outcome of this save.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QObject::tr(SaveErrorFormat).arg(settings.fileName());
    return false;
}

} // namespace EolSequence
