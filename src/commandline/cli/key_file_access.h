#pragma once

#include <QString>
#include <QVector>

#include <optional>

class QFile;

// Who may read a key file, on Windows, where the file's access control list
// says it and not its mode bits: as ssh refuses a private key that others
// may read, a key file that the list lets anyone but its owner, SYSTEM and
// the Administrators read is refused. The rule is a plain function of the
// list, so that it is tested by table anywhere.

// Whom an entry of the list names.
enum class AccountKind { Owner, System, Administrators, Other };

// One allowing entry of the list, as far as the rule looks at it. Denying
// entries only take rights away and are not listed; an entry that only
// passes on to files made inside (inherit-only) gives nothing here either.
struct AccessGrant
{
    AccountKind kind = AccountKind::Other;
    QString account; // "DOMAIN\\name" or the SID's text, for the message
    bool read = false; // reading the file's data (read, generic read or all)
};

// What the rule is given of the file.
struct KeyFileAccess
{
    // False on a file system without access lists (FAT, exFAT: a USB stick),
    // where whoever reaches the drive reads the file.
    bool file_system_keeps_lists = true;
    // False for a file without a list at all (a "null DACL"), which lets
    // everyone do everything.
    bool has_list = true;
    QVector<AccessGrant> grants;
    QString owner; // the owner's account, for the message
};

// Empty when only the owner, SYSTEM and the Administrators may read the file;
// else the refusal, which names those who may and how to take their rights
// away (icacls).
QString key_file_access_problem(const QString &native_path, const KeyFileAccess &access);

// What Windows says of the open file's list; no value elsewhere, or with
// *reason set when it cannot be read.
std::optional<KeyFileAccess> key_file_access(QFile &file, QString *reason);
