#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <string>
#include <vector>
#endif

namespace test_files {

// Writes bytes to path, replacing whatever was there; false when any byte
// did not reach the file.
inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The system's words for a file that is not there, as QFile gives them: on
// Windows the text of ERROR_FILE_NOT_FOUND in the system's language (Wine
// words it its own way).
inline QString missing_file_reason()
{
#ifdef Q_OS_WIN
    return qt_error_string(2); // ERROR_FILE_NOT_FOUND
#else
    return QStringLiteral("No such file or directory");
#endif
}

// The whole of the file at path; empty when it cannot be read, which is
// also told as a warning, so that a failed comparison with what the file
// should hold says why.
inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return QByteArray();
    }
    return file.readAll();
}

#ifdef Q_OS_WIN
// Gives the file an access list of its own, inheriting nothing: this process's
// user may do everything, and with everyone_reads Everyone may read too.
// Wine keeps no list but the Unix mode bits it makes of one, and makes a list
// without an entry for Everyone into a mode that others may read; under Wine
// a private file therefore also denies Everyone, which Wine makes into no
// rights for others (on Windows that entry would shut the owner out too).
inline bool set_access_list(const QString &path, bool everyone_reads)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!known)
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return false;
    const bool under_wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    EXPLICIT_ACCESSW entries[2] {};
    entries[0].grfAccessPermissions = FILE_ALL_ACCESS;
    entries[0].grfAccessMode = SET_ACCESS;
    entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[0].Trustee.TrusteeType = TRUSTEE_IS_USER;
    entries[0].Trustee.ptstrName =
        static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
    entries[1].grfAccessPermissions = everyone_reads ? FILE_GENERIC_READ : FILE_ALL_ACCESS;
    entries[1].grfAccessMode = everyone_reads ? SET_ACCESS : DENY_ACCESS;
    entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[1].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    const ULONG count = everyone_reads || under_wine ? 2 : 1;
    PACL list = nullptr;
    const bool made = SetEntriesInAclW(count, entries, nullptr, &list) == ERROR_SUCCESS;
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const bool set = made
        && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, list, nullptr)
            == ERROR_SUCCESS;
    LocalFree(list);
    FreeSid(everyone);
    return set;
}
#endif

// write_file for a key file, which tolvik-cli reads only while no one but its
// owner may read or write it (on Windows: read it, by its access list).
inline bool write_key_file(const QString &path, const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return write_file(path, bytes) && set_access_list(path, false);
#else
    return write_file(path, bytes)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

} // namespace test_files
