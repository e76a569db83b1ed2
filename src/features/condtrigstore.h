#ifndef CONDTRIGSTORE_H
#define CONDTRIGSTORE_H

#include <QString>
#include <QStringList>

// One condition of a group: the identifier and data pattern to watch for and the file to play.
struct CondTrigCondition {
    QString condCanid;
    QString condData;
    QString trigPath;
};

// Named groups of four conditions, one INI file per group in "CondTrigs", plus the name of the
// last saved group in "CondTrigs/DefaultConfig.ini". Paths are relative to the working directory.
class CondTrigStore
{
public:
    static constexpr int ConditionCount = 4;

    // "CONDTRIGS_<name>", or the name itself when it already starts with "CONDTRIGS_".
    static QString condTrigFileKey(const QString &groupName);
    // "CondTrigs/<key>.ini".
    static QString groupFilePath(const QString &groupName);
    // A name that can become a file in "CondTrigs" (not empty, no path separators).
    static bool isValidGroupName(const QString &groupName);

    // Group names found in "CondTrigs", in the order of the files' modification times.
    static QStringList listGroups();
    static QString defaultGroup();
    // False when the file could not be written.
    static bool setDefaultGroup(const QString &groupName);

    // Condition n (1 to 4) of a group; missing keys give empty texts.
    static CondTrigCondition loadCondition(const QString &groupName, int n);
    // Writes the non-empty texts of condition n; an empty text keeps what the file had. False when the
    // file could not be written.
    static bool saveCondition(const QString &groupName, int n, const CondTrigCondition &condition);
};

#endif // CONDTRIGSTORE_H
