#ifndef EOLSEQUENCE_H
#define EOLSEQUENCE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSettings;

// Entries of an EOL run, one text line each, and their storage.
//
//   service entry  "<n> NAME|SID|part|part..."  e.g. "<1> 会话控制|10|03"
//   custom entry   "<n> name|data"              the data's first byte is the SID
//
// A part "FOP_R_<path>" sends the bytes of that file in its place; "FOP_W_<path>" saves the data of
// the answer (after the positive-response SID and the two DID bytes) to that file.
namespace EolSequence
{

constexpr const char *ReadFilePrefix = "FOP_R_";
constexpr const char *WriteFilePrefix = "FOP_W_";
constexpr int FilePrefixLength = 6;
// A request travels with the 12-bit ISO-TP length of a first frame.
constexpr int MaxRequestLength = 0xFFF;

// Stored form of the list.
constexpr const char *ConfigPath = "Configs/EOLConfigTable.ini";
constexpr const char *ConfigGroup = "SequConfig";
constexpr const char *SequencesKey = "Sequences";

// The name a row contributes: its text up to, not including, the first "(".
QString serviceName(const QString &rowText);
// Text with every white-space character removed.
QString withoutWhiteSpace(const QString &text);

// "<number> name|SID" in upper case, then "|" and each non-empty part. Data parts lose all white
// space; file parts ("FOP_R_"/"FOP_W_" + path) are only trimmed, so paths may contain blanks.
QString buildEntry(int number, const QString &name, quint8 sid, const QStringList &parts);
// "<number> name|data" with the data's white space removed, no case change.
QString buildCustomEntry(int number, const QString &name, const QString &data);

// Not empty and matching ^(0x)?[0-9A-Fa-f]+$.
bool isHexSection(const QString &section);
// Bytes of a hexadecimal section; an odd digit count reads as a leading zero nibble ("1" is 01).
QByteArray hexSectionBytes(const QString &section);

// The request of one entry, built from its sections after the head.
struct Request {
    QByteArray payload;
    QString writePath;        // the last "FOP_W_" path, empty when the answer is not saved
    QString error;            // why the entry cannot be sent; empty when it can
    QStringList ignoredParts; // sections that are neither hexadecimal nor a file part
    bool ok() const { return error.isEmpty(); }
};
// Reads "FOP_R_" files (up to the request limit); does not touch "FOP_W_" files.
Request buildRequest(const QString &entry);
// The head (section 0) of an entry, "<n> name".
QString entryHead(const QString &entry);

// The entries up to the first empty one.
QStringList entriesToSave(const QStringList &entries);
// "Sequences" of group "SequConfig"; empty when missing.
QStringList loadSequences(QSettings &settings);
// Writes the entries up to the first empty one and syncs; false with a reason when it failed.
bool saveSequences(QSettings &settings, const QStringList &entries, QString *error = nullptr);

} // namespace EolSequence

#endif // EOLSEQUENCE_H
