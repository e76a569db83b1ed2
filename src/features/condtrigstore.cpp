/*
 * Keeps named condition groups as INI files in the CondTrigs folder of the working directory, and
 * the default group's name in a separate INI file. Every method opens its own QSettings and sets
 * the UTF-8 codec before reading or writing; writers sync and report the status, so nothing is
 * cached between calls. A group name maps to a file by adding the CONDTRIGS_ prefix, and
 * listGroups maps file names back by taking the text after the last prefix. Each condition lives
 * in an INI group named CondTrigs followed by its number.
 */
#include "features/condtrigstore.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcCondTrigStore, "kestrel.condtrig.store")

namespace
{
const char *const CondTrigDir = "CondTrigs";
const char *const FileKeyPrefix = "CONDTRIGS_";
const char *const DefaultConfigPath = "CondTrigs/DefaultConfig.ini";
const char *const ParametersGroup = "Parameters";
const char *const KeyNameKey = "KeyName";
const char *const ConditionGroupPrefix = "CondTrigs";
const char *const CondCanidKey = "condCanid";
const char *const CondDataKey = "condData";
const char *const TrigPathKey = "trigPath";
const char *const IniCodec = "UTF-8";

// Example: n = 3 gives "CondTrigs3".
QString conditionGroup(int n)
{
    return QStringLiteral("%1%2").arg(QLatin1String(ConditionGroupPrefix)).arg(n);
}
} // namespace

QString CondTrigStore::condTrigFileKey(const QString &groupName)
{
    // Keeps the prefix from doubling: "CONDTRIGS_A" and "A" name the same file,
    // CondTrigs/CONDTRIGS_A.ini.
    if (groupName.startsWith(QLatin1String(FileKeyPrefix)))
        return groupName;
    return QStringLiteral("%1%2").arg(QLatin1String(FileKeyPrefix), groupName);
}

QString CondTrigStore::groupFilePath(const QString &groupName)
{
    return QStringLiteral("%1/%2.ini").arg(QLatin1String(CondTrigDir), condTrigFileKey(groupName));
}

bool CondTrigStore::isValidGroupName(const QString &groupName)
{
    // Refusing separators means groupFilePath always names a file directly inside CondTrigs. A
    // name of only blanks is refused, but one with surrounding blanks is accepted as written.
    return !groupName.trimmed().isEmpty() && !groupName.contains(QLatin1Char('/')) &&
           !groupName.contains(QLatin1Char('\\'));
}

QStringList CondTrigStore::listGroups()
{
    QStringList groups;
    // Sorted by modification time. Hidden admits dot files and NoSymLinks skips links. A missing
    // folder yields an empty list.
    const QFileInfoList files = QDir(QLatin1String(CondTrigDir))
                                    .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo &info : files) {
        const QString baseName = info.baseName();
        if (info.suffix() != QLatin1String("ini") || !baseName.contains(QLatin1String(FileKeyPrefix)))
            continue;
        // The text after the last prefix is taken, so both "CONDTRIGS_X" and "old_CONDTRIGS_X"
        // give "X". A duplicate keeps only the entry from the first file in sort order.
        const QString keyName =
            baseName.mid(baseName.lastIndexOf(QLatin1String(FileKeyPrefix)) + int(qstrlen(FileKeyPrefix)));
        qCDebug(lcCondTrigStore) << "baseName" << baseName << "keyName" << keyName;
        if (!keyName.isEmpty() && !groups.contains(keyName))
            groups << keyName;
    }
    return groups;
}

QString CondTrigStore::defaultGroup()
{
    // A missing file or key gives an empty string.
    QSettings settings(QLatin1String(DefaultConfigPath), QSettings::IniFormat);
    settings.setIniCodec(IniCodec);
    settings.beginGroup(QLatin1String(ParametersGroup));
    return settings.value(QLatin1String(KeyNameKey)).toString();
}

bool CondTrigStore::setDefaultGroup(const QString &groupName)
{
    QSettings settings(QLatin1String(DefaultConfigPath), QSettings::IniFormat);
    settings.setIniCodec(IniCodec);
    settings.beginGroup(QLatin1String(ParametersGroup));
    settings.setValue(QLatin1String(KeyNameKey), groupName);
    settings.endGroup();
    settings.sync();
    // status() reflects the sync just above, so a file that cannot be written gives false.
    return settings.status() == QSettings::NoError;
}

CondTrigCondition CondTrigStore::loadCondition(const QString &groupName, int n)
{
    // A group with no file reads as empty texts rather than failing.
    QSettings settings(groupFilePath(groupName), QSettings::IniFormat);
    settings.setIniCodec(IniCodec);
    settings.beginGroup(conditionGroup(n));
    CondTrigCondition condition;
    condition.condCanid = settings.value(QLatin1String(CondCanidKey)).toString();
    condition.condData = settings.value(QLatin1String(CondDataKey)).toString();
    condition.trigPath = settings.value(QLatin1String(TrigPathKey)).toString();
    return condition;
}

bool CondTrigStore::saveCondition(const QString &groupName, int n, const CondTrigCondition &condition)
{
    QSettings settings(groupFilePath(groupName), QSettings::IniFormat);
    settings.setIniCodec(IniCodec);
    settings.beginGroup(conditionGroup(n));
    // Empty texts are skipped rather than written. Clearing a field therefore cannot erase a
    // stored value; only non-empty texts overwrite.
    if (!condition.condCanid.isEmpty())
        settings.setValue(QLatin1String(CondCanidKey), condition.condCanid);
    if (!condition.condData.isEmpty())
        settings.setValue(QLatin1String(CondDataKey), condition.condData);
    if (!condition.trigPath.isEmpty())
        settings.setValue(QLatin1String(TrigPathKey), condition.trigPath);
    settings.endGroup();
    settings.sync();
    return settings.status() == QSettings::NoError;
}
