/*
 * Finds out who may read a key file and words the refusal when that is too many. key_file_access()
 * reads the owner and access list of an open file through the Windows security calls into a
 * KeyFileAccess; key_file_access_problem() judges that plain value and calls no system function,
 * so it builds on every platform. An empty text from it means no objection.
 */
#include "cli/key_file_access.h"

#include <QFile>
#include <QStringList>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#include <io.h>
#endif

QString key_file_access_problem(const QString &native_path, const KeyFileAccess &access)
{
    // Without a known owner the suggested command carries %USERNAME%, which the Windows command
    // prompt replaces with the user who runs it.
    const QString owner = access.owner.isEmpty() ? QStringLiteral("%USERNAME%") : access.owner;
    if (!access.file_system_keeps_lists)
        return QStringLiteral("Key file %1 is on a drive whose file system keeps no access lists "
                              "(FAT or exFAT, as on most USB sticks): anyone who can reach the "
                              "drive may read it. Keep key files on an NTFS drive, readable by "
                              "their owner only")
            .arg(native_path);
    // /inheritance:r drops the inherited entries and /grant:r replaces the owner's explicit ones
    // with full access.
    const QString fix =
        QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%2:F\"").arg(native_path, owner);
    if (!access.has_list)
        return QStringLiteral("Key file %1 has no access list, so everyone may read it: a key file "
                              "must be readable by its owner only. Run %2")
            .arg(native_path, fix);
    // An account can have several entries in one list; it is named once. Owner, SYSTEM and
    // Administrators never count as readers here.
    QStringList readers;
    for (const AccessGrant &grant : access.grants) {
        if (grant.read && grant.kind == AccountKind::Other && !readers.contains(grant.account))
            readers << grant.account;
    }
    if (readers.isEmpty())
        return QString();
    // Each name brings its own leading space, since the text follows /remove directly: Everyone
    // and BUILTIN\Users give /remove "Everyone" "BUILTIN\Users".
    QString remove;
    for (const QString &reader : readers)
        remove += QStringLiteral(" \"%1\"").arg(reader);
    return QStringLiteral("Key file %1 may be read by %2: a key file must be readable by its "
                          "owner, SYSTEM and Administrators only. Run %3 /remove%4")
        .arg(native_path, readers.join(QStringLiteral(", ")), fix, remove);
}

#if defined(_WIN32)
namespace {

// The name icacls and the user know the account by: DOMAIN\name, or the bare name where the domain
// is empty, as for Everyone. A SID that no longer resolves, such as a deleted account's, is given
// in its S-1-... form.
QString account_of(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        // On success the sizes hold the lengths without the terminating null.
        const QString user = QString::fromWCharArray(name, int(name_size));
        return domain_size > 0 ? QString::fromWCharArray(domain, int(domain_size)) + '\\' + user
                               : user;
    }
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        const QString sid_text = QString::fromWCharArray(text);
        LocalFree(text);
        return sid_text;
    }
    return QStringLiteral("an unknown account");
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != FALSE;
}

} // namespace
#endif

// Returns nothing in two cases: a failed query on Windows, which sets *reason, and any other
// system, which leaves *reason as it was.
std::optional<KeyFileAccess> key_file_access(QFile &file, QString *reason)
{
#if defined(_WIN32)
    // Asking by handle describes the very file that is open, even if its path has since come to
    // name another.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    KeyFileAccess access;
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)
        && (flags & FILE_PERSISTENT_ACLS) == 0) {
        access.file_system_keeps_lists = false;
        return access;
    }
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &list, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        *reason = qt_error_string(int(status));
        return std::nullopt;
    }
    access.owner = owner ? account_of(owner) : QString();
    // A null list grants everyone access, while a list with no entries grants it to nobody; only
    // the first clears has_list.
    access.has_list = list != nullptr;
    for (DWORD i = 0; list && i < list->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(list, i, &entry))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // Inherit-only entries apply to children, not to this object.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        AccessGrant grant;
        // Any one of these bits lets the account read the contents; a right to read only
        // attributes does not count.
        grant.read = (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
        // The owner is compared first, so a file owned by Administrators has that entry marked
        // Owner.
        if (owner && EqualSid(sid, owner))
            grant.kind = AccountKind::Owner;
        else if (is_well_known(sid, WinLocalSystemSid))
            grant.kind = AccountKind::System;
        else if (is_well_known(sid, WinBuiltinAdministratorsSid))
            grant.kind = AccountKind::Administrators;
        grant.account = account_of(sid);
        access.grants << grant;
    }
    // owner, list and each entry point into this one block, so it is freed only after the last of
    // them is used.
    LocalFree(descriptor);
    return access;
#else
    Q_UNUSED(file);
    Q_UNUSED(reason);
    return std::nullopt;
#endif
}
