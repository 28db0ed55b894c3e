#pragma once

#include <QByteArray>

#include <vector>

// The strings as execve takes them: pointers into bytes, then a null. Made
// before fork, as after it only system calls are safe in a process with threads.
inline std::vector<char *> c_strings(std::vector<QByteArray> &bytes)
{
    std::vector<char *> pointers;
    pointers.reserve(bytes.size() + 1);
    for (QByteArray &each : bytes)
        pointers.push_back(each.data());
    pointers.push_back(nullptr);
    return pointers;
}
