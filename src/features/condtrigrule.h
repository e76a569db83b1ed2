#ifndef CONDTRIGRULE_H
#define CONDTRIGRULE_H

#include "features/condtrigmatcher.h"
#include "features/condtrigstore.h"

#include <QMetaType>
#include <QVector>

// One armed condition of the trigger feature: the identifier and data pattern to watch for and the
// frames of its trigger file, read when the condition was armed (not for every match).
struct CondTrigRule {
    int number = 0;        // 1 to 4
    quint32 canid = 0;
    QString pattern;       // blanks removed
    QString trigPath;
    QList<CondTrigFrame> frames;
    QString readError;     // why the trigger file could not be read; empty when it was

    // A condition without an identifier watches nothing and gives no rule.
    static bool isArmed(const CondTrigCondition &condition);
    // Arms a condition: parses identifier and pattern and reads the trigger file.
    static CondTrigRule arm(int number, const CondTrigCondition &condition);
};

Q_DECLARE_METATYPE(CondTrigRule)

#endif // CONDTRIGRULE_H
